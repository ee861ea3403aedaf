/*
 * Runs scripts in a Lua context that the engine owns from Initialize to Shutdown. RunFile reads
 * the source and hands it to RunString, which loads and calls it; failures return false and leave
 * their text in m_LastError. The binding state is shared between engines, so it counts the
 * initialized ones.
 */
#include "scripting/ScriptEngine.h"

#include <lua.hpp>

#include "core/Log.h"
#include "core/VirtualFileSystem.h"
#include "scripting/LuaBindings.h"
#include "scripting/private/LuaApi.h"
#include "scripting/private/LuaBindingState.h"
#include "scripting/private/LuaContext.h"

namespace nyra::scripting {

ScriptEngine::ScriptEngine() = default;

ScriptEngine::~ScriptEngine() { Shutdown(); }

bool ScriptEngine::Initialize(const ScriptSandboxSettings& settings) {
    if (m_Initialized) return true;
    m_Impl.reset();
    std::string error;
    m_Impl = LuaContext::Create(settings, error);
    if (!m_Impl) {
        m_LastError = error;
        return false;
    }
    LuaBindingState& bindings = Bindings();
    // The number is new for each state, so a LuaRef from a closed state stays invalid even if this
    // one has the same address.
    bindings.stateGenerations[m_Impl->State()] = ++bindings.nextStateGeneration;
    m_Initialized = true;
    ++bindings.initializedEngines;
    LogScripting.Info("Lua scripting engine initialized");
    return true;
}

void ScriptEngine::Shutdown() {
    if (!m_Initialized) return;
    LuaBindingState& bindings = Bindings();
    // The entry goes before the state closes, so that a LuaRef destroyed from then on skips
    // luaL_unref.
    if (m_Impl && m_Impl->State()) bindings.stateGenerations.erase(m_Impl->State());
    m_Impl.reset();
    m_Initialized = false;
    if (bindings.systemEngine == this) bindings.systemEngine = nullptr;
    // With two engines initialized, the first shutdown stops here at 1; the last one clears what
    // they shared.
    if (--bindings.initializedEngines > 0) return;
    bindings.initializedEngines = 0;
    bindings.world = nullptr;
    bindings.physics = nullptr;
    StopMusic();
    bindings.clipCache.clear();
    bindings.audio = nullptr;
    bindings.input = nullptr;
    SetScriptHost(ScriptHost{});
    bindings.scriptTime = 0.0;
}

void ScriptEngine::BeginFixedStep() {
    if (m_Initialized && m_Impl) m_Impl->BeginStep();
}

void ScriptEngine::EndFixedStep() {
    if (m_Initialized && m_Impl) m_Impl->EndStep();
}

bool ScriptEngine::RunFile(const std::string& path, core::FileOrigin origin) {
    if (!m_Initialized) return false;
    const core::VirtualFileSystem& files = core::VirtualFileSystem::Get();
    const std::optional<std::vector<uint8_t>> data =
        origin == core::FileOrigin::User ? files.ReadUserFile(path) : files.ReadFile(path);
    if (!data) {
        m_LastError = "Failed to read script: " + path;
        LogScripting.Error("{}", m_LastError);
        return false;
    }
    return RunString(std::string(data->begin(), data->end()), path);
}

bool ScriptEngine::RunString(const std::string& source, const std::string& chunkName) {
    if (!m_Initialized) return false;
    lua_State* L = m_Impl->State();
    const int top = lua_gettop(L);
    // The chunk is called only if it loaded. Either failure leaves an error for PopError, and the
    // saved top then restores the stack.
    if (m_Impl->LoadChunk(source.data(), source.size(), chunkName) != 0 || m_Impl->ProtectedCall(0, 0) != 0) {
        m_LastError = m_Impl->PopError();
        LogScripting.Error("Script error in '{}': {}", chunkName, m_LastError);
        lua_settop(L, top);
        return false;
    }
    lua_settop(L, top);
    return true;
}

} // namespace nyra::scripting
