/*
 * Carries out two test commands that break a box apart. The first asks the fracture manager for
 * loose pieces and spawns them as rigid-body debris, remembering their ids so that the next call
 * can remove them. The second builds a cube, splits it into Voronoi cells, hands the collection to
 * the destructible manager and detonates it. Both clear up before they read their arguments, so
 * "clear" is simply a call that stops there, and both use fixed seeds so that a repeated call
 * gives the same break.
 */
#include "physics/DestructionTestCommands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "physics/DestructibleManager.h"
#include "physics/DestructibleCollection.h"
#include "physics/FractureManager.h"
#include "physics/VoronoiFracture.h"
#include "physics/private/DestructionRandom.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::physics {
namespace {

const glm::quat kIdentity(1.0f, 0.0f, 0.0f, 0.0f);

// As atof, except that "nan", "inf" and overflow read as 0: they would put non-finite values
// into placements and velocities.
float ReadNumber(const std::string& text) {
    const double value = std::strtod(text.c_str(), nullptr);
    // The finite check comes after narrowing because 1e39 is finite as a double and becomes
    // infinite only as a float. Text that is no number reads as 0.
    const float narrowed = static_cast<float>(value);
    return std::isfinite(narrowed) ? narrowed : 0.0f;
}

// As atoi, but a number past the range of long long saturates instead of being undefined.
long long ReadInteger(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// All three coordinates or none: with one or two arguments the fallback is used whole.
glm::vec3 ReadPoint(const std::vector<std::string>& args, const glm::vec3& fallback) {
    if (args.size() < 3) return fallback;
    return {ReadNumber(args[0]), ReadNumber(args[1]), ReadNumber(args[2])};
}

MaterialParams Tinted(const glm::vec4& color) {
    MaterialParams material;
    material.baseColor = color;
    return material;
}

} // namespace

std::string FractureTestCommand::Execute(core::World* world, FractureManager* fracture, const std::vector<std::string>& args) {
    if (!world || !fracture) return "no world / fracture manager";
    unsigned removed = 0;
    for (EntityID id : m_Spawned) {
        // Debris may have been destroyed since it was spawned, so the reply counts just the
        // entities removed here.
        if (!world->IsAlive(id)) continue;
        world->DestroyEntity(id);
        ++removed;
    }
    m_Spawned.clear();
    if (!args.empty() && args[0] == "clear") {
        char reply[64];
        std::snprintf(reply, sizeof(reply), "r.fracture.test cleared (%u removed)", removed);
        return reply;
    }

    const glm::vec3 center = ReadPoint(args, {0.0f, 8.0f, 0.0f});
    uint32_t count = 24;
    bool clamped = false;
    if (args.size() >= 4) {
        // One typed line must not create millions of entities.
        const long long asked = ReadInteger(args[3]);
        clamped = asked > kMaxCount;
        // Asking for 0 or -5 gives 1 piece, 24 gives 24, and a number above kMaxCount gives
        // kMaxCount. The tests run on the long long, so the cast sees only values that fit.
        count = asked < 1 ? 1u : clamped ? kMaxCount : static_cast<uint32_t>(asked);
    }
    const float force = args.size() >= 5 ? ReadNumber(args[4]) : 4.0f;

    // Fracture reseeds from this field, so putting the default back makes equal arguments give
    // equal debris whatever seed was set before.
    fracture->seed = FractureManager::kDefaultSeed;
    FractureSettings settings;
    settings.pattern = FracturePattern::Scatter;
    settings.pieceCount = count;
    settings.pieceMass = 1.0f;
    settings.force = force;
    // The impact at the box centre: every piece flies outward from the middle.
    const FractureResult result = fracture->Fracture(settings, center, {1.0f, 1.0f, 1.0f}, center, {0.0f, 1.0f, 0.0f});

    m_Spawned.reserve(result.pieces.size());
    for (const FracturePiece& piece : result.pieces) {
        Transform transform;
        transform.position = center + piece.position;
        transform.rotation = kIdentity;
        transform.scale = 2.0f * piece.halfExtents;
        RigidBody body;
        body.shapeType = 1;
        body.halfExtents = piece.halfExtents;
        body.mass = piece.mass > 0.0f ? piece.mass : 1.0f;
        body.initialVelocity = piece.velocity;
        // The pending tag gives it its body and velocity in the next physics step.
        m_Spawned.push_back(world->CreateEntityWith(transform, MeshComponent{0, 0, true, true},
                                                    Tinted({0.85f, 0.5f, 0.25f, 1.0f}), body, RigidBodyPending{},
                                                    FractureDebris{0.0f, 0.0f, 0}));
    }

    char reply[128];
    std::snprintf(reply, sizeof(reply), "r.fracture.test spawned %zu debris fragments at (%.1f, %.1f, %.1f)",
                  m_Spawned.size(), static_cast<double>(center.x), static_cast<double>(center.y),
                  static_cast<double>(center.z));
    std::string text = reply;
    if (clamped) text += " (count clamped to 4096)";
    return text;
}

std::string ExecuteDestructTest(core::World* world, gameplay::DestructibleManager* destructible,
                             const std::vector<std::string>& args) {
    using namespace gameplay;
    if (!world || !destructible) return "no world / destructible manager";
    destructible->Clear();
    if (!args.empty() && args[0] == "clear") return "r.destruct.test cleared";

    const glm::vec3 c = ReadPoint(args, {0.0f, 6.0f, 0.0f});
    // Entities go into the manager's own world; the world argument is only checked for null.
    core::World* target = destructible->GetWorld();
    if (!target || !destructible->GetPhysics()) return "r.destruct.test: fracture produced no pieces";

    auto collection = std::make_unique<DestructibleCollection>();
    collection->origin = c;
    const uint32_t triangles = BuildBoxCollection(*collection, c, 1.5f);
    DestructiblePiece root;
    root.id = 0;
    root.level = 0;
    root.center = c;
    root.mass = 1.0f;
    root.damageThreshold = 1.0f;
    root.anchored = true;
    root.triangles.resize(triangles);
    // The root piece names every triangle of the box, so the split has the whole surface to
    // divide.
    for (uint32_t t = 0; t < triangles; ++t) root.triangles[t] = t;
    collection->AddPiece(std::move(root));

    // Seeded sites, uniform over the cube: the same cells at every call.
    std::mt19937 generator(1337u);
    std::vector<glm::vec3> sites(24);
    for (glm::vec3& site : sites) {
        // The draw order z, y, x is part of the result: the generator is one sequence, so swapping
        // the lines would move the sites and change the cells.
        site.z = detail::Draw(generator, -1.5f, 1.5f) + c.z;
        site.y = detail::Draw(generator, -1.5f, 1.5f) + c.y;
        site.x = detail::Draw(generator, -1.5f, 1.5f) + c.x;
    }
    const DestructiblePiece* rootPiece = collection->FindPiece(0);
    if (!rootPiece || rootPiece->triangles.empty() || VoronoiSplit(*collection, 0, sites, 1).empty())
        return "r.destruct.test: fracture produced no pieces";
    UpdateBounds(*collection);
    // Taken after the split, when the cells exist; the loop below and the system that copies body
    // poses both walk this list.
    collection->leafIds = collection->GetLeafIds();

    DestructiblePhysicsProxy& proxy = collection->physicsProxy;
    proxy.RemoveBodies();
    proxy.physics = destructible->GetPhysics();
    // The raw pointer stays valid when the collection is handed over below, since moving a
    // unique_ptr does not move the object it owns.
    proxy.collection = collection.get();

    for (uint32_t id : collection->leafIds) {
        const DestructiblePiece* piece = collection->FindPiece(id);
        if (!piece) continue;
        Transform transform;
        transform.position = piece->center;
        transform.rotation = kIdentity;
        transform.scale = glm::vec3(std::max(0.05f, piece->radius));
        // No RigidBody: a cell's body comes from the physics proxy once it is released.
        collection->entityOfPiece[id] =
            target->CreateEntityWith(transform, MeshComponent{0, 0, true, true}, Tinted({0.62f, 0.62f, 0.68f, 1.0f}));
    }

    // The local pointer is null after this move, so the collection is reached by its index from
    // here on.
    const uint32_t index = destructible->AddCollection(std::move(collection));
    // Every cell within 2.4 m of the centre breaks (5 * (1 - d / 3) reaches the threshold 1).
    const uint32_t released = destructible->Detonate(index, c, 3.0f, 5.0f);
    char reply[160];
    std::snprintf(reply, sizeof(reply), "r.destruct.test detonated box at (%.1f, %.1f, %.1f): %u pieces released",
                  static_cast<double>(c.x), static_cast<double>(c.y), static_cast<double>(c.z), released);
    return reply;
}

} // namespace nyra::physics
