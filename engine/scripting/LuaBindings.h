// The process-wide state every function of the Lua table `nyra` reads: the engine services it
// acts on, the script host's callbacks and the script clock, and the calls into script
// instances that the script systems make. One set per process, shared by every ScriptEngine;
// the last ScriptEngine::Shutdown clears the services, the host and the clock.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "world/EntityID.h"

struct lua_State;

namespace nyra::core {
class InputSystem;
class World;
}
namespace nyra::physics {
class PhysicsWorld;
}
namespace nyra::audio {
class AudioEngine;
}

namespace nyra::scripting {

struct ScriptHost;

// The services, not owned; null allowed (the API then gives neutral results).
void SetWorld(core::World* world);
void SetPhysicsWorld(physics::PhysicsWorld* physics);
void SetInput(core::InputSystem* input);
void SetAudioEngine(audio::AudioEngine* audio);
core::World* GetWorld();
physics::PhysicsWorld* GetPhysicsWorld();
core::InputSystem* GetInput();
audio::AudioEngine* GetAudioEngine();

// Moves every member into the host slot of the same number, destroying what the slot held; the
// source is left empty. Passing the slots' own object does nothing.
void SetScriptHost(ScriptHost&& host);
ScriptHost& GetScriptHost();

// Console commands nyra.exec may run besides the built-in allow-list: exact names, or a prefix
// ending in ".*" ("quest.*"). Commands that are never allowed stay refused.
void SetExecAllowList(std::vector<std::string> extra);

// Seconds of fixed steps the "ScriptUpdate" system has run; what nyra.getTime returns.
double GetScriptTime();
void SetScriptTime(double seconds);

// The hooks of one instance, called in protected mode on the ScriptEngine handed to
// script_system::Register; nothing while there is none, it is not initialised, the id names
// no instance or its chunk returned no table, or the hook is not a function. An error goes to
// the engine's last error and is logged once per distinct message per instance.
void CallOnCreate(uint32_t instance, EntityID entity);
void CallOnUpdate(uint32_t instance, EntityID entity, double dt);
void CallOnDestroy(uint32_t instance, EntityID entity);
// Releases the instance's module table and forgets it; an unknown id does nothing.
void DestroyInstance(uint32_t instance);

// Lua argument 1 as an entity: an entity travels as generation * 2^32 + index. 0 (the null id)
// for a negative, non-finite or out-of-range number, a generation of 0, no world or a dead
// entity. A non-number raises Lua's argument error.
EntityID LuaEntityArg(lua_State* L);
// The Lua number of an entity: generation * 2^32 + index.
double EntityToLuaNumber(EntityID entity);

} // namespace nyra::scripting
