// The process-wide binding state behind LuaBindings.h. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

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

    // The clips the audio functions loaded, by path (0 remembers a failed load), and the one
    // music track. The cache empties when another audio engine is set and at the last shutdown.
    std::unordered_map<std::string, int32_t> clipCache;
    int32_t musicVoice = 0;
    std::string musicPath;

    // Console command patterns nyra.exec runs besides the built-in ones ("name" or "prefix.*").
    std::vector<std::string> execAllowExtra;

    // The engine the script systems and the hook calls act on.
    ScriptEngine* systemEngine = nullptr;
};

LuaBindingState& Bindings();

} // namespace nyra::scripting
