// The process-wide binding state behind LuaBindings.h. Main thread only.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "scripting/ScriptHost.h"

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

class ScriptEngine;

struct LuaBindingState {
    // Open states by their generation, so a LuaRef never calls into a closed state or a new
    // one that happens to reuse an old address.
    std::unordered_map<lua_State*, uint64_t> stateGenerations;
    uint64_t nextStateGeneration = 0;
    int32_t initializedEngines = 0;

    core::World* world = nullptr;
    physics::PhysicsWorld* physics = nullptr;
    audio::AudioEngine* audio = nullptr;
    core::InputSystem* input = nullptr;
    double scriptTime = 0.0;
    ScriptHost host;

    // The engine the script systems and the hook calls act on.
    ScriptEngine* systemEngine = nullptr;
};

LuaBindingState& Bindings();

} // namespace nyra::scripting
