/*
 * Implements the console commands net.reptest and net.profile, each returning its answer as text.
 * The replication test fills a grid with replicated entities and gives the first part of them a
 * mover component. A system added to the world on first need then moves those in circles, so their
 * transforms keep changing from tick to tick.
 */
#include "net/NetCommands.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <unordered_set>

#include "net/NetProfiler.h"
#include "net/NetworkManager.h"
#include "net/ReplicationManager.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::net {
namespace {

// A decimal integer from the start of the text; text that is no number reads as 0.
long long LeadingInteger(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

double LeadingDecimal(const std::string& text) {
    const double value = std::strtod(text.c_str(), nullptr);
    // NaN would pass through std::clamp unchanged, as every comparison with it is false, and could
    // not be rounded to a count.
    return std::isnan(value) ? 0.0 : value;
}

bool HasSystem(const core::World& world, const char* name) {
    for (const core::SystemDescriptor& system : world.Systems()) {
        if (system.name == name) return true;
    }
    return false;
}

} // namespace

core::SystemDescriptor MakeRepTestMoverSystem() {
    // Held by shared_ptr so that copies of the callback advance one common clock.
    auto elapsed = std::make_shared<double>(0.0);
    return core::SystemDescriptor{kRepTestMoverSystemName, core::SystemPhase::PreUpdate, 0,
                                  [elapsed](core::World& world, double dt) {
                                      *elapsed += dt;
                                      const auto time = static_cast<float>(*elapsed);
                                      world.Each<NetRepTestMover, Transform>(
                                          [time](EntityID, NetRepTestMover& mover, Transform& transform) {
                                              // The position comes from total time and the base
                                              // point, not from the last position, so errors do
                                              // not build up. The path is a circle of radius 1 in
                                              // the x-z plane.
                                              const float angle = time + mover.phase;
                                              transform.position.x = mover.baseX + std::sin(angle);
                                              transform.position.y = mover.baseY;
                                              transform.position.z = mover.baseZ + std::cos(angle);
                                          });
                                  }};
}

// Arguments are the entity count (100 if absent) and the fraction that moves (0 if absent). All
// checks come before the first change to the world, so a refused command spawns nothing.
std::string RunRepTestCommand(NetworkManager* network, ReplicationManager* replication, core::World* world,
                              const std::vector<std::string>& args) {
    if (network == nullptr || replication == nullptr || world == nullptr) return "no network session";
    if (network->GetRole() != NetRole::Server) return "net.reptest: server only";

    long long count = args.empty() ? 100 : LeadingInteger(args[0]);
    // Zero, negative and non-numeric counts all end as 0, which reports a spawn of 0 entities.
    if (count < 1) count = 0;
    // A typed slip of a few digits must not stall the server for minutes.
    if (count > kMaxRepTestCount) {
        return "net.reptest: " + std::to_string(count) + " is over the limit of " + std::to_string(kMaxRepTestCount) +
               " entities; nothing spawned";
    }
    double fraction = args.size() < 2 ? 0.0 : LeadingDecimal(args[1]);
    // Keeps `moving` between 0 and count: 100 entities at 0.25 give 25 movers, and 3 at 0.5 round
    // up to 2.
    fraction = std::clamp(fraction, 0.0, 1.0);
    const long long moving = std::llround(static_cast<double>(count) * fraction);

    // A later run reuses the system already present; a second one would write the same transforms
    // from its own clock.
    if (moving > 0 && !HasSystem(*world, kRepTestMoverSystemName)) world->AddSystem(MakeRepTestMoverSystem());

    // Collected once and passed to each TakeNetworkId call, not rebuilt per entity.
    std::unordered_set<uint32_t> inUse = ReplicationManager::NetworkIdsInUse(*world);
    for (long long d = 0; d < count; ++d) {
        // Rows of 32, one unit apart: entity 70 stands at column 6, row 2.
        const auto column = static_cast<float>(d % 32);
        const auto row = static_cast<float>(d / 32);
        const EntityID entity = world->CreateEntity();
        Transform transform;
        transform.position = {column, 0.0f, row};
        world->AddComponent(entity, transform);
        world->AddComponent(entity, Replicated{replication->TakeNetworkId(inUse)});
        if (d < moving) {
            // The grid cell is the circle's centre, and 0.37 radians per index keeps neighbours
            // out of step: entity 10 starts at 3.7.
            world->AddComponent(entity, NetRepTestMover{static_cast<float>(d) * 0.37f, column, 0.0f, row});
        }
    }
    return "spawned " + std::to_string(count) + " replicated entities (" + std::to_string(moving) + " moving)";
}

std::string RunProfileCommand() {
    if (!NetProfiler::IsEnabled()) return "net.profile: start with --net-profile";
    // A negative duration makes Report measure the time since profiling was enabled.
    return NetProfiler::Report(-1.0);
}

} // namespace nyra::net
