// The two world systems that give every entity with an enabled Script component a running Lua
// instance:
//   "ScriptInit" (PreUpdate, order -20): compiles each script file once (a content path read
//     through the virtual file system), creates an instance per entity and calls OnCreate.
//     A script that fails to read, compile or run is tried again only once its path or the
//     file's modification time changes.
//   "ScriptUpdate" (Update, order 50): advances the script clock, retires instances whose
//     entity died, lost its Script or got a new one (OnDestroy), calls OnUpdate(entity, dt),
//     then raises OnTriggerEnter / OnTriggerExit(trigger, other) from box overlaps of its own
//     (RigidBody shape sizes around the Transform position; the physics engine is not asked).
// Main thread only; one process-wide set of system state.
#pragma once

#include <cstdint>
#include <vector>

#include "world/EntityID.h"

namespace nyra::core {
class World;
}

namespace nyra::scripting {

class ScriptEngine;

namespace script_system {

// Stores the engine (not owned; it must outlive the world's ticks or Shutdown must run first),
// resets the clock and the records, adds the two systems and logs "Script system registered
// with ECS world".
void Register(core::World& world, ScriptEngine& engine);

struct ScriptEntity {
    EntityID entity;
    int32_t instance = -1;
};
// Every entity, archetypes in order then rows, whose Script is loaded and enabled with an
// instance.
std::vector<ScriptEntity> CollectScriptEntities(core::World& world);

// Engine shutdown, before the Lua state closes: OnDestroy and release for every instance,
// records emptied, engine pointer cleared. Nothing unless `engine` is the registered one.
void Shutdown(ScriptEngine& engine);

} // namespace script_system
} // namespace nyra::scripting
