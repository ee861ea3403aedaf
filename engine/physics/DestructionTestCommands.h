// The bodies of the console commands that try fracture and destruction in the running world.
// Each call first removes what the previous call of the same command spawned; "clear" only
// removes. Numbers read like the C library's atof / atoi: text that is not a number reads as 0,
// and so does a value that is not finite ("nan", "inf").
//
//   r.fracture.test [x y z] [count] [force] | clear
//     count (default 24) is held to 1..4096; force defaults to 4, the point to (0, 8, 0).
//   r.destruct.test [x y z] | clear
//     a 3 m Voronoi-split box around the point (default (0, 6, 0)), detonated at its centre.
//
// The engine registers them and passes its world and managers at each call; null ones give the
// fixed replies "no world / fracture manager" and "no world / destructible manager". Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "world/EntityID.h"

namespace nyra::core {
class World;
}
namespace nyra::gameplay {
class DestructibleManager;
}

namespace nyra::physics {

class FractureManager;

// r.fracture.test: debris with dynamic box bodies from a Scatter fracture of a 2 m box, pushed
// out from its centre. Keeps the entities of its last call.
class FractureTestCommand {
public:
    static constexpr uint32_t kMaxCount = 4096;

    std::string Execute(core::World* world, FractureManager* fracture, const std::vector<std::string>& args);
    // The debris of the last call (some may have died since).
    const std::vector<EntityID>& Spawned() const { return m_Spawned; }

private:
    std::vector<EntityID> m_Spawned;
};

// r.destruct.test: the destructible manager's destructibles are cleared, then a new box is built, shown as
// one entity per Voronoi cell, added and detonated (radius 3, damage 5).
std::string ExecuteDestructTest(core::World* world, gameplay::DestructibleManager* destructible,
                             const std::vector<std::string>& args);

} // namespace nyra::physics
