// The engine's Lua host: one sandboxed LuaJIT state with the API table `nyra`, the compiled
// script chunks and the script instances (one per entity that runs a script).
//
//   ScriptEngine lua;
//   if (!lua.Initialize()) LogApp.Error("Lua scripting failed to initialize: {}", lua.GetLastError());
//   lua.RunFile("mods/hello.lua", core::FileOrigin::User);
//
// The sandbox: only the base (with coroutine), table, string, math and bit libraries are open;
// os, io, loadfile, dofile, require, package and debug are nil, and module, string.dump,
// newproxy, jit and ffi do not exist. Every chunk is loaded as source text; precompiled
// bytecode is refused. The calls of one fixed step (BeginFixedStep .. EndFixedStep: the
// scripts' hooks and triggers) share one instruction budget, a call outside a step has one of
// its own, and the state runs under a memory cap; a call that exceeds either fails with "script
// exceeded its instruction budget" or "not enough memory". Pattern matching inside string.find,
// match, gmatch and gsub counts against the budget, and Lua that re-enters itself through
// library functions deeper than the C stack allows fails with "C stack overflow". Once a
// step's budget is spent the step's remaining hooks are skipped, and a script that uses up the
// most of it in three steps in a row is paused with one warning. A script that replaces the
// thread's globals (setfenv(0, t)) does so for its own call only.
//
// Main thread only. No Lua error or C++ exception leaves this class.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/VirtualPath.h"

namespace nyra::scripting {

class LuaContext;

struct ScriptSandboxSettings {
    // Lua instructions every call into Lua of one fixed step may run together, or one call
    // outside a step (a console "exec", a menu callback), counted in steps of 1,000 (at least
    // one); pattern matching steps count as instructions.
    uint64_t instructionBudget = 10'000'000;
    // Bytes the whole state may hold while a script runs.
    uint64_t memoryLimitBytes = uint64_t{256} << 20;
    // NOTE: benchmarks only. Compiled traces do not run the instruction count, so with the JIT
    // on the budget no longer holds.
    bool jit = false;
};

class ScriptEngine {
public:
    ScriptEngine();
    ~ScriptEngine(); // runs Shutdown
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    // Opens the sandboxed state and binds `nyra`; logs "Lua scripting engine initialized".
    // True also when already initialised (the settings are then not taken). False with
    // GetLastError set ("Failed to create Lua state") when no state can be made.
    bool Initialize(const ScriptSandboxSettings& settings = {});
    // Closes the state; every instance and compiled chunk goes with it. The last engine to
    // shut down also clears the services, the script host and the script clock. Nothing when
    // not initialised.
    void Shutdown();
    bool IsInitialized() const { return m_Initialized; }

    const std::string& GetLastError() const { return m_LastError; }
    void SetLastError(std::string text) { m_LastError = std::move(text); }

    // Runs a Lua source file in the sandbox once (the console's "exec"): a User path is opened
    // as given, a Content path only inside the content roots. A file that cannot be read, does
    // not compile or raises logs one Scripting line; false then.
    bool RunFile(const std::string& path, core::FileOrigin origin);
    // Runs source text as a chunk named `chunkName`; errors as for RunFile.
    bool RunString(const std::string& source, const std::string& chunkName);

    // Opens and closes the budget every call of a fixed step shares (the engine brackets each
    // step with them). Nothing when not initialised.
    void BeginFixedStep();
    void EndFixedStep();

    // The state's implementation; null when not initialised. For the script systems.
    LuaContext* GetContext() const { return m_Impl.get(); }

private:
    std::unique_ptr<LuaContext> m_Impl;
    std::string m_LastError;
    bool m_Initialized = false;
};

} // namespace nyra::scripting
