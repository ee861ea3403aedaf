// The implementation behind ScriptEngine: the sandboxed state, its allocator and watchdog, the
// compiled chunks and the script instances. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "scripting/ScriptEngine.h"
#include "world/EntityID.h"

struct lua_State;
struct lua_Debug;

namespace nyra::scripting {

struct ScriptInstance {
    std::string path;
    int32_t moduleRef = -2; // registry reference of the module table; -2 when the chunk returned none
    std::string lastError;  // the last message reported, so each distinct one is logged once
    int64_t stepTicks = 0;  // budget its hooks used in the current fixed step
    int32_t budgetStrikes = 0; // fixed steps in a row whose budget it used up the most of
    bool paused = false;       // its hooks no longer run (OnDestroy still does)
};

// Fixed steps in a row a script may use up the step's budget before it is paused.
inline constexpr int32_t kBudgetStrikesToPause = 3;

enum class ScriptHook : uint8_t { OnCreate, OnUpdate, OnDestroy, OnTriggerEnter, OnTriggerExit, Count };
const char* ScriptHookName(ScriptHook hook);

class LuaContext {
public:
    // Opens the sandboxed state and binds `nyra`. Null, with `error` set, when no state can be
    // made.
    static std::unique_ptr<LuaContext> Create(const ScriptSandboxSettings& settings, std::string& error);
    ~LuaContext(); // closes the state
    LuaContext(const LuaContext&) = delete;
    LuaContext& operator=(const LuaContext&) = delete;

    lua_State* State() const { return m_L; }

    // Compiles source text as a function on top of the stack (0), or leaves the message there
    // (non-zero). Precompiled bytecode is refused with its own message.
    int LoadChunk(const char* data, size_t size, const std::string& chunkName);
    // lua_pcall of the function below `argumentCount` arguments under the instruction budget
    // and the memory cap, then the globals put back. Non-zero: the message (always a string)
    // is on top. Calls nested inside a running call share its budget; inside a fixed step an
    // outermost call takes what the step has left (`ownBudget`: a whole budget of its own).
    int ProtectedCall(int argumentCount, int resultCount, bool ownBudget = false);
    // Pops the message on top as text.
    std::string PopError();

    // Runs the chunk of `chunkRef` for a new instance: its id, or -1 with "Script error in
    // '{}': {}" logged and `error` set.
    int32_t CreateInstance(int32_t chunkRef, const std::string& path, std::string& error);
    ScriptInstance* FindInstance(int32_t id);
    void DestroyInstance(int32_t id);
    // Calls hook(entity [, second]) of the instance when it is a function (a raw field of the
    // module table, so a metatable cannot run outside the protected call). `second` is the
    // dt of OnUpdate or the other entity's number of a trigger hook. False when the hook raised;
    // the message is then in `error`. A paused instance's hooks and, once the fixed step's
    // budget is spent, every hook of the step are skipped (true); OnDestroy always runs, on a
    // budget of its own.
    bool CallHook(ScriptInstance& instance, ScriptHook hook, double entity, const double* second, std::string& error);

    // ---- The budget of a fixed step ---------------------------------------------------------
    // Between the two, every call into Lua shares one instruction budget; a call outside a step
    // (a console "exec", a menu callback) has the whole budget to itself.
    void BeginStep();
    // Ends the step. When its budget ran out, the instance that used most of it takes a
    // strike (the others' strikes are cleared); kBudgetStrikesToPause in a row pause it, with
    // one warning.
    void EndStep();
    // Inside a step whose budget is used up.
    bool StepBudgetSpent() const { return m_InStep && m_StepTicksLeft <= 0; }

    // Compiled chunks by script path, one compile per path for the state's life.
    std::unordered_map<std::string, int32_t>& ChunkCache() { return m_ChunkCache; }
    // Stores the function on top of the stack (popped) in the registry: its reference.
    int32_t StoreChunk();

    uint64_t MemoryInUse() const { return m_UsedBytes; }
    bool BudgetExceeded() const { return m_BudgetExceeded; }
    // Charges work a library function does without running Lua instructions (pattern
    // matching, the bytes a string function reads or builds) to the running call's budget, in
    // units of 1,000 instructions. False once the budget is spent: the caller then raises with
    // RaiseBudgetError. Always true outside a call and with the JIT on.
    bool ChargeTicks(int64_t ticks);
    // Time an engine function (the table `nyra`) spends is the engine's, not the script's:
    // the watchdog leaves it out of the work it measures. Nested calls count once.
    void EnterEngine();
    void LeaveEngine();
    // Raises "C stack overflow" (an ordinary, catchable script error) when the running call
    // has taken more than kCStackLimit of the C stack since the host entered it: Lua that
    // re-enters itself through library functions (a gsub replacement calling gsub, nested
    // coroutine.resume, a sort comparator sorting) would otherwise overrun the thread's stack.
    void CheckCStack(lua_State* L) const;
    // C stack a call into Lua may take, counted from where the host entered it.
    static constexpr size_t kCStackLimit = size_t{1} << 20;

    static void* Allocate(void* user, void* block, size_t oldSize, size_t newSize);
    static void CountHook(lua_State* L, lua_Debug* ar);

private:
    explicit LuaContext(const ScriptSandboxSettings& settings) : m_Settings(settings) {}
    bool Open(std::string& error);
    // The whole budget in units of 1,000 instructions; at least one.
    int64_t BudgetTicks() const;
    // From now on every instruction raises the budget error.
    void SpendBudget();
    // The count hook's accounting of the interval that just ended; false once the budget is
    // spent. See the comment at its definition.
    bool ChargeInterval();
    // The interval between count hooks when nothing is slow: shorter the more the state holds,
    // since one instruction can touch every byte of it.
    int QuietInterval() const;
    void SetHookInterval(int instructions);

    ScriptSandboxSettings m_Settings;
    lua_State* m_L = nullptr;
    std::unordered_map<int32_t, ScriptInstance> m_Instances;
    std::unordered_map<std::string, int32_t> m_ChunkCache;
    int32_t m_NextInstanceId = 0;
    int32_t m_GlobalsRef = -1;
    int32_t m_HookNameRefs[static_cast<int>(ScriptHook::Count)] = {-1, -1, -1, -1, -1};

    // Allocator and watchdog; read by the two static callbacks through the allocator's user
    // pointer.
    uint64_t m_UsedBytes = 0;
    bool m_CapActive = false;
    int m_CallDepth = 0;
    int64_t m_TicksLeft = 0;
    int64_t m_InstructionDebt = 0; // charged instructions short of a whole tick
    uint64_t m_ChargedBytes = 0;
    // The count hook's interval and what it measures (see ChargeInterval).
    int m_HookInterval = 0;
    bool m_Measuring = false;
    int64_t m_IntervalStartNs = 0;    // monotonic
    int64_t m_IntervalStartCpuNs = 0; // this thread's processor time, while measuring
    int64_t m_EngineNs = 0;           // spent in engine functions since the interval began
    int64_t m_EngineEnteredNs = 0;
    int m_EngineDepth = 0;
    bool m_BudgetExceeded = false;
    uintptr_t m_StackBase = 0; // a frame address of the outermost call into Lua
    bool m_InStep = false;
    int64_t m_StepTicksLeft = 0;
};

// Raises the budget error ("script exceeded its instruction budget") in the running call.
[[noreturn]] void RaiseBudgetError(lua_State* L);

// Marks the time between its construction and destruction as the engine's (EnterEngine /
// LeaveEngine on the state's context, when it has one).
class EngineTimeScope {
public:
    explicit EngineTimeScope(lua_State* L);
    ~EngineTimeScope();
    EngineTimeScope(const EngineTimeScope&) = delete;
    EngineTimeScope& operator=(const EngineTimeScope&) = delete;

private:
    LuaContext* m_Context;
};

// The context of the state the binding functions run in (the main state's, for coroutines
// too); null when the state was not made by a LuaContext.
LuaContext* ContextOf(lua_State* L);

// Logs "{} error in '{}': {}" (hook, path, message) unless the message equals the instance's
// last reported one.
void ReportScriptError(ScriptInstance& instance, const char* hook, const std::string& message);

// Binds the table `nyra` into the state's globals.
void BindNyraTable(lua_State* L);

// The engine that script_system::Register was given; null when none.
ScriptEngine* RegisteredEngine();
void SetRegisteredEngine(ScriptEngine* engine);

} // namespace nyra::scripting
