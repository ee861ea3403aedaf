#include "scripting/private/LuaContext.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <lua.hpp>

#include "core/Log.h"
#include "scripting/private/LuaBindingState.h"
#include "scripting/private/LuaPatterns.h"
#include "scripting/private/LuaStringCosts.h"

namespace nyra::scripting {
namespace {

// Instructions between two runs of the count hook: the watchdog's granularity, and the unit of
// the budget ("ticks").
constexpr int kHookInterval = 1000;
// A state this large shortens the interval (kQuietIntervalBytes / bytes held, at least one):
// one instruction can copy or compare about as many bytes as the state holds, and an interval
// is what may pass before the watchdog looks at the time.
constexpr uint64_t kQuietIntervalBytes = uint64_t{4} << 30;
// An interval slower than this per instruction is measured: instructions take a few
// nanoseconds each, so such an interval touched bytes no count sees.
constexpr int64_t kSlowNsPerInstruction = 250;
// While measuring, what an interval aims to last, and the processor time that costs as much
// as one instruction.
constexpr int64_t kTargetIntervalNs = 100'000;
constexpr int64_t kWorkNsPerInstruction = 50;
// Bytes a script allocates that cost it as much budget as kHookInterval instructions: a
// library call that builds a large string or table is work the instruction count misses.
constexpr uint64_t kBytesPerTick = 64 * 1024;
constexpr const char* kBudgetMessage = "script exceeded its instruction budget";
constexpr const char* kBinaryChunkMessage = "attempt to load a binary chunk (only Lua source runs)";

// Every load asks for mode "t", so LuaJIT's "wrong mode" always means a binary chunk: say so.
void NameRefusedBytecode(lua_State* L, int status) {
    if (status != LUA_ERRSYNTAX) return;
    const char* message = lua_tostring(L, -1);
    if (!message || !std::strstr(message, "wrong mode")) return;
    lua_pop(L, 1);
    lua_pushstring(L, kBinaryChunkMessage);
}

// The globals no script may reach: the first seven are the host's classic removals; the rest
// are the ways LuaJIT's libraries lead back to them (module and require through package,
// newproxy to finalizers, jit and ffi to the machine).
constexpr const char* kRemovedGlobals[] = {"os",     "io",       "loadfile", "dofile", "require", "package",
                                           "debug",  "module",   "newproxy", "jit",    "ffi"};

// The C functions that catch errors (coroutine.resume, load with a reader) pass the watchdog's
// error on instead of handing it to the script, so no loop around them can outlive the budget.
void RaiseIfOverBudget(lua_State* L) {
    const LuaContext* context = ContextOf(L);
    if (context && context->BudgetExceeded()) lua_error(L);
}

// Before a library function calls back into Lua.
void CheckCStack(lua_State* L) {
    if (const LuaContext* context = ContextOf(L)) context->CheckCStack(L);
}

// Reader of load(function): each call of the function gives the next piece, until nil or "".
const char* ReadPieces(lua_State* L, void*, size_t* size) {
    luaL_checkstack(L, 2, "too many nested functions");
    CheckCStack(L);
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        *size = 0;
        return nullptr;
    }
    if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
    // The piece stays referenced in slot 5 until the next call replaces it.
    lua_replace(L, 5);
    return lua_tolstring(L, 5, size);
}

// What load and loadstring return: the function, or nil and the message. A refused binary
// chunk is logged here, since scripts usually drop the message.
int FinishLoad(lua_State* L, int status, const char* chunkName) {
    if (status == 0) return 1;
    NameRefusedBytecode(L, status);
    const char* message = lua_tostring(L, -1);
    if (message && std::strcmp(message, kBinaryChunkMessage) == 0) {
        LogScripting.Warn("Refused precompiled chunk '{}': only Lua source runs", chunkName ? chunkName : "?");
    }
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

// load(chunk [, chunkname]): source text only, whatever mode the caller asks for.
int SandboxLoad(lua_State* L) {
    size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    const char* chunkName = luaL_optstring(L, 2, text ? text : "=(load)");
    int status;
    if (text) {
        status = luaL_loadbufferx(L, text, length, chunkName, "t");
    } else {
        luaL_checktype(L, 1, LUA_TFUNCTION);
        lua_settop(L, 5); // slot 5 keeps the current piece alive
        status = lua_loadx(L, ReadPieces, nullptr, chunkName, "t");
        if (status != 0) RaiseIfOverBudget(L);
    }
    return FinishLoad(L, status, chunkName);
}

// loadstring(text [, chunkname]): source text only.
int SandboxLoadString(lua_State* L) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    const char* chunkName = luaL_optstring(L, 2, text);
    return FinishLoad(L, luaL_loadbufferx(L, text, length, chunkName, "t"), chunkName);
}

// coroutine.resume(co, ...): LuaJIT's own, whose failure is passed on when it was the watchdog's.
int SandboxResume(lua_State* L) {
    const int count = lua_gettop(L);
    // Every nested resume runs the coroutine on this C stack.
    CheckCStack(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, count, LUA_MULTRET);
    if (!lua_toboolean(L, 1)) {
        lua_settop(L, 2);
        RaiseIfOverBudget(L);
    }
    return lua_gettop(L);
}

void OpenLibrary(lua_State* L, lua_CFunction open, const char* name) {
    lua_pushcfunction(L, open);
    lua_pushstring(L, name);
    lua_call(L, 1, 0);
}

// Builds the sandbox; runs under lua_cpcall, so a failure here is an error, not a panic.
int OpenSandbox(lua_State* L) {
    // Only these libraries: base (which brings coroutine), table, string, math and bit.
    OpenLibrary(L, luaopen_base, "");
    OpenLibrary(L, luaopen_table, LUA_TABLIBNAME);
    OpenLibrary(L, luaopen_string, LUA_STRLIBNAME);
    OpenLibrary(L, luaopen_math, LUA_MATHLIBNAME);
    OpenLibrary(L, luaopen_bit, LUA_BITLIBNAME);

    for (const char* name : kRemovedGlobals) {
        lua_pushnil(L);
        lua_setfield(L, LUA_GLOBALSINDEX, name);
    }
    // string.dump would hand out bytecode; the string metatable's __index is the same table,
    // so s:find() is the bounded find too.
    lua_getfield(L, LUA_GLOBALSINDEX, LUA_STRLIBNAME);
    lua_pushnil(L);
    lua_setfield(L, -2, "dump");
    InstallBoundedPatternFunctions(L);
    InstallChargedStringFunctions(L);
    lua_pop(L, 1);
    lua_pushcfunction(L, SandboxLoad);
    lua_setfield(L, LUA_GLOBALSINDEX, "load");
    lua_pushcfunction(L, SandboxLoadString);
    lua_setfield(L, LUA_GLOBALSINDEX, "loadstring");
    // pcall and xpcall stay LuaJIT's own, so a coroutine yields through them (the VM runs them;
    // no C call sits between the frames). They cannot outlive the budget: once it is spent every
    // instruction raises again and every allocation fails, so what they catch is raised at once
    // by the code after them, a handler's included.
    lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
    lua_getfield(L, -1, "resume");
    lua_pushcclosure(L, SandboxResume, 1);
    lua_setfield(L, -2, "resume");
    lua_pop(L, 1);

    lua_pushlightuserdata(L, L);
    lua_setfield(L, LUA_REGISTRYINDEX, "nyra.mainState");
    BindNyraTable(L);
    return 0;
}

int64_t MonotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Not the wall clock: the time the thread waited to run is not the script's.
int64_t ThreadCpuNs() {
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return MonotonicNs();
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int Panic(lua_State* L) {
    const char* message = lua_tostring(L, -1);
    LogScripting.Error("Unprotected Lua error: {}", message ? message : "?");
    return 0;
}

} // namespace

const char* ScriptHookName(ScriptHook hook) {
    switch (hook) {
    case ScriptHook::OnCreate: return "OnCreate";
    case ScriptHook::OnUpdate: return "OnUpdate";
    case ScriptHook::OnDestroy: return "OnDestroy";
    case ScriptHook::OnTriggerEnter: return "OnTriggerEnter";
    case ScriptHook::OnTriggerExit: return "OnTriggerExit";
    case ScriptHook::Count: break;
    }
    return "?";
}

std::unique_ptr<LuaContext> LuaContext::Create(const ScriptSandboxSettings& settings, std::string& error) {
    std::unique_ptr<LuaContext> context(new LuaContext(settings));
    if (!context->Open(error)) return nullptr;
    return context;
}

bool LuaContext::Open(std::string& error) {
    m_L = lua_newstate(&LuaContext::Allocate, this);
    if (!m_L) {
        error = "Failed to create Lua state";
        return false;
    }
    lua_atpanic(m_L, Panic);
    if (lua_cpcall(m_L, OpenSandbox, nullptr) != 0) {
        error = "Failed to open the Lua sandbox: " + PopError();
        lua_close(m_L);
        m_L = nullptr;
        return false;
    }
    // The JIT stays off so the count hook sees every instruction.
    luaJIT_setmode(m_L, 0, LUAJIT_MODE_ENGINE | (m_Settings.jit ? LUAJIT_MODE_ON : LUAJIT_MODE_OFF));
    SetHookInterval(kHookInterval);

    lua_pushvalue(m_L, LUA_GLOBALSINDEX);
    m_GlobalsRef = luaL_ref(m_L, LUA_REGISTRYINDEX);
    // The hook names stay referenced, so pushing one never allocates.
    for (int i = 0; i < static_cast<int>(ScriptHook::Count); ++i) {
        lua_pushstring(m_L, ScriptHookName(static_cast<ScriptHook>(i)));
        m_HookNameRefs[i] = luaL_ref(m_L, LUA_REGISTRYINDEX);
    }
    return true;
}

LuaContext::~LuaContext() {
    if (m_L) lua_close(m_L);
}

void* LuaContext::Allocate(void* user, void* block, size_t oldSize, size_t newSize) {
    auto* context = static_cast<LuaContext*>(user);
    if (!block) oldSize = 0;
    if (newSize == 0) {
        std::free(block);
        context->m_UsedBytes -= oldSize;
        return nullptr;
    }
    // The cap holds only while a script runs: the host's own pushes between calls never fail
    // for it, and a failing allocation there would be an unprotected error.
    if (context->m_CapActive && newSize > oldSize) {
        if (context->m_UsedBytes - oldSize + newSize > context->m_Settings.memoryLimitBytes) return nullptr;
        if (context->m_CallDepth > 0 && !context->m_Settings.jit) {
            context->m_ChargedBytes += newSize - oldSize;
            context->m_TicksLeft -= static_cast<int64_t>(context->m_ChargedBytes / kBytesPerTick);
            context->m_ChargedBytes %= kBytesPerTick;
            // Out of budget: this allocation fails at once rather than after more copying.
            if (context->m_TicksLeft <= 0) {
                context->SpendBudget();
                return nullptr;
            }
        }
    }
    void* resized = std::realloc(block, newSize);
    if (!resized) return nullptr;
    context->m_UsedBytes = context->m_UsedBytes - oldSize + newSize;
    // A state that grew by a large block shortens the interval at once, not at the next hook:
    // the instructions up to it may already touch every byte of the state.
    if (context->m_CallDepth > 0 && newSize >= oldSize + kBytesPerTick && !context->m_Measuring &&
        !context->m_BudgetExceeded) {
        const int quiet = context->QuietInterval();
        if (quiet < context->m_HookInterval) context->SetHookInterval(quiet);
    }
    return resized;
}

void LuaContext::CountHook(lua_State* L, lua_Debug*) {
    LuaContext* context = ContextOf(L);
    if (!context || context->m_CallDepth == 0) return;
    if (!context->m_BudgetExceeded) {
        // The paths through LuaJIT's own library functions (a sort comparator, coroutine.wrap)
        // are checked here, every interval.
        context->CheckCStack(L);
        if (context->ChargeInterval()) return;
        context->SpendBudget();
    }
    luaL_error(L, "%s", kBudgetMessage);
}

void LuaContext::SpendBudget() {
    // From now on every instruction raises, so no pcall inside the script can swallow the
    // error and carry on: the call unwinds to the host.
    m_BudgetExceeded = true;
    SetHookInterval(1);
}

void LuaContext::SetHookInterval(int instructions) {
    if (m_Settings.jit || instructions == m_HookInterval) return;
    m_HookInterval = instructions;
    lua_sethook(m_L, &LuaContext::CountHook, LUA_MASKCOUNT, instructions);
}

int LuaContext::QuietInterval() const {
    const uint64_t interval = kQuietIntervalBytes / std::max<uint64_t>(m_UsedBytes, 1);
    return static_cast<int>(std::clamp<uint64_t>(interval, 1, kHookInterval));
}

// The interval that just ended ran m_HookInterval instructions, and most take a few
// microseconds all told: they cost their count. But one instruction can also copy or compare
// megabytes that no count sees (a concatenation whose result the state already holds
// allocates nothing, LuaJIT reusing its buffer; comparing two long strings). An interval that
// took far longer than its instructions could is therefore measured from then on in this
// thread's processor time: each interval costs at least the instructions that time would have
// run, and the intervals shorten (down to one instruction) while they stay slow, so no single
// interval runs long unmeasured. Time spent in engine functions is left out.
bool LuaContext::ChargeInterval() {
    const int quiet = QuietInterval();
    const int64_t interval = m_HookInterval;
    int64_t charged = interval;
    int64_t next = quiet;
    if (m_Measuring) {
        const int64_t cpu = ThreadCpuNs();
        const int64_t spent = std::max<int64_t>(0, cpu - m_IntervalStartCpuNs - m_EngineNs);
        m_IntervalStartCpuNs = cpu;
        charged = std::max(charged, spent / kWorkNsPerInstruction);
        next = std::clamp<int64_t>(interval * kTargetIntervalNs / std::max<int64_t>(spent, 1), 1, quiet);
        if (next == quiet && spent < kSlowNsPerInstruction * interval) m_Measuring = false;
    } else {
        const int64_t elapsed = MonotonicNs() - m_IntervalStartNs - m_EngineNs;
        if (elapsed > kSlowNsPerInstruction * interval) {
            // Maybe the thread only waited to run: from here processor time tells.
            m_Measuring = true;
            m_IntervalStartCpuNs = ThreadCpuNs();
            next = std::clamp<int64_t>(interval * kTargetIntervalNs / elapsed, 1, quiet);
        }
    }
    m_EngineNs = 0;
    m_InstructionDebt += charged;
    m_TicksLeft -= m_InstructionDebt / kHookInterval;
    m_InstructionDebt %= kHookInterval;
    SetHookInterval(static_cast<int>(next));
    // The hook's own time is not the script's.
    m_IntervalStartNs = MonotonicNs();
    return m_TicksLeft > 0;
}

bool LuaContext::ChargeTicks(int64_t ticks) {
    if (m_CallDepth == 0 || m_Settings.jit) return true;
    if (m_BudgetExceeded) return false;
    m_TicksLeft -= ticks;
    if (m_TicksLeft > 0) return true;
    SpendBudget();
    return false;
}

void LuaContext::EnterEngine() {
    if (m_EngineDepth++ == 0) m_EngineEnteredNs = MonotonicNs();
}

void LuaContext::LeaveEngine() {
    if (m_EngineDepth > 0 && --m_EngineDepth == 0) m_EngineNs += MonotonicNs() - m_EngineEnteredNs;
}

EngineTimeScope::EngineTimeScope(lua_State* L) : m_Context(ContextOf(L)) {
    if (m_Context) m_Context->EnterEngine();
}

EngineTimeScope::~EngineTimeScope() {
    if (m_Context) m_Context->LeaveEngine();
}

void LuaContext::CheckCStack(lua_State* L) const {
    if (m_CallDepth == 0 || m_StackBase == 0) return;
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (here < m_StackBase && m_StackBase - here > kCStackLimit) luaL_error(L, "C stack overflow");
}

void RaiseBudgetError(lua_State* L) {
    luaL_error(L, "%s", kBudgetMessage);
    __builtin_unreachable();
}

LuaContext* ContextOf(lua_State* L) {
    void* user = nullptr;
    if (lua_getallocf(L, &user) != &LuaContext::Allocate) return nullptr;
    return static_cast<LuaContext*>(user);
}

int LuaContext::LoadChunk(const char* data, size_t size, const std::string& chunkName) {
    const bool outermost = m_CallDepth == 0;
    if (outermost) m_CapActive = true;
    // Mode "t": LuaJIT does not verify bytecode, so only source is ever compiled.
    const int status = luaL_loadbufferx(m_L, data, size, chunkName.c_str(), "t");
    if (outermost) m_CapActive = false;
    NameRefusedBytecode(m_L, status);
    if (status != 0 && status == LUA_ERRMEM) lua_gc(m_L, LUA_GCCOLLECT, 0);
    return status;
}

int LuaContext::ProtectedCall(int argumentCount, int resultCount, bool ownBudget) {
    const bool outermost = m_CallDepth == 0;
    const bool shared = outermost && m_InStep && !ownBudget;
    if (outermost) {
        m_TicksLeft = shared ? m_StepTicksLeft : BudgetTicks();
        m_ChargedBytes = 0;
        m_InstructionDebt = 0;
        m_BudgetExceeded = false;
        m_Measuring = false;
        m_EngineNs = 0;
        m_IntervalStartNs = MonotonicNs();
        SetHookInterval(QuietInterval());
        if (m_TicksLeft <= 0) {
            // The step's budget is gone: the call fails without running.
            lua_pop(m_L, argumentCount + 1);
            lua_pushstring(m_L, kBudgetMessage);
            return LUA_ERRRUN;
        }
        m_CapActive = true;
        m_StackBase = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    }
    ++m_CallDepth;
    const int status = lua_pcall(m_L, argumentCount, resultCount, 0);
    --m_CallDepth;
    if (outermost) {
        m_CapActive = false;
        if (shared) m_StepTicksLeft = m_BudgetExceeded ? 0 : m_TicksLeft;
        // Past the budget every allocation fails too, so whatever error reached the top (a
        // memory error, a handler's) is reported as what ended the call.
        if (status != 0 && m_BudgetExceeded) {
            lua_pop(m_L, 1);
            lua_pushstring(m_L, kBudgetMessage);
        }
        m_BudgetExceeded = false;
        SetHookInterval(kHookInterval);
        // A script may have replaced the thread's globals (setfenv(0, t)); the next call and
        // every chunk loaded later see the sandbox's own table again.
        lua_rawgeti(m_L, LUA_REGISTRYINDEX, m_GlobalsRef);
        lua_replace(m_L, LUA_GLOBALSINDEX);
        // What a failed call allocated and dropped is given back at once.
        if (status == LUA_ERRMEM) lua_gc(m_L, LUA_GCCOLLECT, 0);
    }
    return status;
}

int64_t LuaContext::BudgetTicks() const {
    return static_cast<int64_t>(std::max<uint64_t>(1, m_Settings.instructionBudget / kHookInterval));
}

void LuaContext::BeginStep() {
    m_InStep = true;
    m_StepTicksLeft = BudgetTicks();
    for (auto& [id, instance] : m_Instances) instance.stepTicks = 0;
}

void LuaContext::EndStep() {
    if (!m_InStep) return;
    m_InStep = false;
    const bool spent = m_StepTicksLeft <= 0;
    ScriptInstance* heaviest = nullptr;
    int32_t heaviestId = -1;
    if (spent) {
        // The lowest id wins a tie, so the pick never depends on the map's order.
        for (auto& [id, instance] : m_Instances) {
            if (instance.stepTicks <= 0 || instance.paused) continue;
            if (!heaviest || instance.stepTicks > heaviest->stepTicks ||
                (instance.stepTicks == heaviest->stepTicks && id < heaviestId)) {
                heaviest = &instance;
                heaviestId = id;
            }
        }
    }
    for (auto& [id, instance] : m_Instances) {
        if (&instance != heaviest) instance.budgetStrikes = 0;
    }
    if (!heaviest || ++heaviest->budgetStrikes < kBudgetStrikesToPause) return;
    heaviest->paused = true;
    LogScripting.Warn("Script '{}' paused: it used up the script budget of {} fixed steps in a row", heaviest->path,
                      kBudgetStrikesToPause);
}

std::string LuaContext::PopError() {
    size_t length = 0;
    const char* text = lua_tolstring(m_L, -1, &length);
    std::string message = text ? std::string(text, length)
                               : std::string("(error object is a ") + luaL_typename(m_L, -1) + " value)";
    lua_pop(m_L, 1);
    return message;
}

int32_t LuaContext::StoreChunk() { return luaL_ref(m_L, LUA_REGISTRYINDEX); }

int32_t LuaContext::CreateInstance(int32_t chunkRef, const std::string& path, std::string& error) {
    lua_rawgeti(m_L, LUA_REGISTRYINDEX, chunkRef);
    if (ProtectedCall(0, 1) != 0) {
        error = PopError();
        LogScripting.Error("Script error in '{}': {}", path, error);
        return -1;
    }
    int32_t moduleRef = -2;
    if (lua_type(m_L, -1) == LUA_TTABLE) {
        moduleRef = luaL_ref(m_L, LUA_REGISTRYINDEX);
    } else {
        lua_pop(m_L, 1);
    }
    const int32_t id = m_NextInstanceId++;
    m_Instances[id] = ScriptInstance{path, moduleRef, {}};
    return id;
}

ScriptInstance* LuaContext::FindInstance(int32_t id) {
    const auto it = m_Instances.find(id);
    return it == m_Instances.end() ? nullptr : &it->second;
}

void LuaContext::DestroyInstance(int32_t id) {
    const auto it = m_Instances.find(id);
    if (it == m_Instances.end()) return;
    if (it->second.moduleRef != -2) luaL_unref(m_L, LUA_REGISTRYINDEX, it->second.moduleRef);
    m_Instances.erase(it);
}

bool LuaContext::CallHook(ScriptInstance& instance, ScriptHook hook, double entity, const double* second,
                          std::string& error) {
    if (instance.moduleRef == -2) return true;
    const bool destroy = hook == ScriptHook::OnDestroy;
    // A starved step skips the rest of its hooks rather than failing them: the script that
    // spent the budget is the one that answers for it.
    if (!destroy && (instance.paused || StepBudgetSpent())) return true;
    const int top = lua_gettop(m_L);
    lua_rawgeti(m_L, LUA_REGISTRYINDEX, instance.moduleRef);
    if (!lua_istable(m_L, -1)) {
        lua_settop(m_L, top);
        return true;
    }
    // A raw read: a metatable on the module table never runs outside the protected call.
    lua_rawgeti(m_L, LUA_REGISTRYINDEX, m_HookNameRefs[static_cast<int>(hook)]);
    lua_rawget(m_L, -2);
    if (!lua_isfunction(m_L, -1)) {
        lua_settop(m_L, top);
        return true;
    }
    lua_pushnumber(m_L, entity);
    if (second) lua_pushnumber(m_L, *second);
    const int64_t before = m_StepTicksLeft;
    const bool ok = ProtectedCall(second ? 2 : 1, 0, destroy) == 0;
    if (m_InStep && !destroy) instance.stepTicks += before - m_StepTicksLeft;
    if (!ok) error = PopError();
    lua_settop(m_L, top);
    return ok;
}

} // namespace nyra::scripting
