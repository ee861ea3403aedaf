// The sandbox holds: every way out that LuaJIT's libraries offer is closed, bytecode never
// loads, a runaway loop or a memory bomb fails only its own call, and the engine steps on
// afterwards with its scripts still running.
#include <chrono>
#include <fstream>
#include <iterator>

#include "ChildProcess.h"
#include "ScriptTestFixture.h"
#include "core/Console.h"

namespace nyra::scripting::test {
namespace {

// A script that counts its updates in nyra.log lines, so a test can see the engine step on.
constexpr const char* kHeartbeat = R"(
local M = {}
local n = 0
function M.OnUpdate(self, dt) n = n + 1; nyra.log("beat " .. n) end
return M
)";

class LuaSandbox : public ScriptFixture {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        Write("scripts/heartbeat.lua", kHeartbeat);
        SpawnScripted("scripts/heartbeat.lua");
    }
    ScriptSandboxSettings Settings() const override {
        ScriptSandboxSettings settings;
        settings.instructionBudget = 200'000;
        settings.memoryLimitBytes = uint64_t{48} << 20;
        return settings;
    }
    // After an escape attempt the host is whole: plain code runs and the heartbeat goes on.
    void ExpectEngineStepsOn() {
        EXPECT_EQ(Eval("1 + 1"), "2");
        log.Clear();
        Step();
        EXPECT_EQ(log.Count("[Lua] beat"), 1u) << "the scripted entity still updates";
    }
    // Real LuaJIT bytecode of `source`, made by the luajit command.
    std::string Bytecode(const std::string& source) {
        const std::string out = dir / "chunk.bc";
        nyra::test::ChildProcess luajit(LuajitCommand(), {"-b", "-e", source, out});
        EXPECT_TRUE(luajit.Started());
        EXPECT_EQ(luajit.Wait(30.0), 0) << luajit.Output();
        std::ifstream file(out, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.substr(0, 3), "\x1bLJ");
        return bytes;
    }
    // A Lua string literal of any bytes.
    static std::string Literal(const std::string& bytes) {
        std::string literal = "\"";
        for (unsigned char c : bytes) literal += "\\" + std::to_string(static_cast<int>(c));
        return literal + "\"";
    }
};

TEST_F(LuaSandbox, RemovedNamesAreNilAndTheSafeLibrariesWork) {
    for (const char* name : {"os", "io", "loadfile", "dofile", "require", "package", "debug", "module", "newproxy",
                             "jit", "ffi", "string.dump", "getfenv(0).io", "getmetatable('').__index.dump"}) {
        EXPECT_EQ(Eval(std::string("type(") + name + ")"), "nil") << name;
    }
    EXPECT_EQ(Eval("string.format('%d', table.concat({1, 2}) + math.floor(2.5))"), "14");
    EXPECT_EQ(Eval("bit.band(0xff, 0x0f)"), "15");
    EXPECT_EQ(Eval("coroutine.wrap(function() coroutine.yield(7) end)()"), "7");
    EXPECT_EQ(Eval("loadstring('return 3')()"), "3");
    EXPECT_EQ(Eval("type(pcall) .. type(setmetatable) .. type(load)"), "functionfunctionfunction");
    ExpectEngineStepsOn();
}

TEST_F(LuaSandbox, ModuleAndPackageLeadNowhere) {
    // The classic escape: module(..., package.seeall) hands the caller the real globals of the
    // host, io, os and debug among them; with package.preload the FFI.
    const char* attempts[] = {
        "module('m', package.seeall); return io.open",
        "return module('m').os",
        "return require('ffi')",
        "return package.preload.ffi",
        "return package.loaded.debug",
        "return getfenv(0).package.loaded.io",
    };
    for (const char* code : attempts) {
        log.Clear();
        EXPECT_FALSE(Run(code)) << code;
        EXPECT_NE(engine.GetLastError().find("a nil value"), std::string::npos) << engine.GetLastError();
        EXPECT_EQ(log.Count("[Scripting] Script error in 'test'"), 1u) << code;
    }
    ExpectEngineStepsOn();
}

TEST_F(LuaSandbox, BytecodeIsRefusedFromLoadstringLoadAndFiles) {
    const std::string bytecode = Bytecode("nyra.log('bytecode ran')");
    const std::string literal = Literal(bytecode);
    const std::string attempts[] = {
        "local f, e = loadstring(" + literal + "); nyra.log(tostring(f) .. ' ' .. e)",
        "local f, e = load(" + literal + "); nyra.log(tostring(f) .. ' ' .. e)",
        "local f, e = load(" + literal + ", 'x', 'b'); nyra.log(tostring(f) .. ' ' .. e)",
        "local done = false; local f, e = load(function() if done then return nil end done = true return " +
            literal + " end); nyra.log(tostring(f) .. ' ' .. e)",
    };
    for (const std::string& code : attempts) {
        log.Clear();
        EXPECT_TRUE(Run(code)) << engine.GetLastError();
        EXPECT_EQ(LastLua().rfind("nil ", 0), 0u) << LastLua();
        EXPECT_NE(LastLua().find("attempt to load a binary chunk"), std::string::npos) << LastLua();
        EXPECT_EQ(log.Count("[Scripting] Refused precompiled chunk"), 1u) << code;
        EXPECT_FALSE(log.Contains("bytecode ran"));
    }

    log.Clear();
    std::ofstream(dir / "scripts/compiled.lua", std::ios::binary) << bytecode;
    SpawnScripted("scripts/compiled.lua");
    Step(3);
    EXPECT_EQ(log.Count("[Scripting] Script error in 'scripts/compiled.lua': attempt to load a binary chunk"), 1u);
    EXPECT_FALSE(engine.RunFile("scripts/compiled.lua", core::FileOrigin::Content));
    EXPECT_FALSE(log.Contains("bytecode ran"));
    ExpectEngineStepsOn();
}

TEST_F(LuaSandbox, SetfenvCannotReplaceTheGlobalsOfLaterCalls) {
    EXPECT_TRUE(Run("setfenv(0, { nyra = { log = function() end } })"));
    EXPECT_EQ(Eval("type(string)"), "table") << "the sandbox's own globals are back";
    EXPECT_TRUE(Run("local t = getfenv(0); t.leak = 1; setfenv(0, {})"));
    EXPECT_EQ(Eval("leak"), "1");
    EXPECT_FALSE(Run("setfenv(print, {})")) << "C functions keep their environment";
    EXPECT_TRUE(Run("setfenv(1, setmetatable({}, { __index = function(_, k) error('no ' .. k) end }))"));
    EXPECT_EQ(Eval("type(nyra)"), "table");
    ExpectEngineStepsOn();
}

TEST_F(LuaSandbox, RaisingIndexOnTheModuleTableNeverRunsOutsideACall) {
    Write("scripts/trap.lua", R"(
return setmetatable({}, { __index = function(_, key) error("trap " .. key) end,
                          __newindex = function() error("trap") end })
)");
    const EntityID trap = SpawnScripted("scripts/trap.lua");
    RigidBody trigger;
    trigger.isTrigger = true;
    world.AddComponent(trap, trigger);
    world.CreateEntityWith(Transform{}, RigidBody{});
    log.Clear();
    Step(3);
    EXPECT_FALSE(log.Contains("trap")) << "hook lookups are raw reads";
    ExpectEngineStepsOn();
}

TEST_F(LuaSandbox, RunawayLoopsEndWithTheBudgetMessage) {
    const char* loops[] = {
        "while true do end",
        "while true do pcall(function() while true do end end) end",
        "while true do xpcall(function() while true do end end, function() while true do end end) end",
        // No allocation on the way, so no failing allocation ends it: the watchdog alone.
        "local f = function() while true do end end local h = function() while true do end end xpcall(f, h)",
        "coroutine.wrap(function() while true do end end)()",
        "while true do coroutine.resume(coroutine.create(function() while true do end end)) end",
        "while true do load(function() while true do end end) end",
        "local function f() return f() end f()",
        "table.sort({3, 2, 1, 5, 4}, function(a, b) while true do end end)",
    };
    for (const char* code : loops) {
        EXPECT_FALSE(Run(code)) << code;
        EXPECT_NE(engine.GetLastError().find("script exceeded its instruction budget"), std::string::npos)
            << code << ": " << engine.GetLastError();
    }

    Write("scripts/spin.lua", "return { OnUpdate = function() while true do end end }");
    SpawnScripted("scripts/spin.lua");
    log.Clear();
    Step(3);
    EXPECT_EQ(log.Count("OnUpdate error in 'scripts/spin.lua'"), 1u) << "one line, not one per step";
    EXPECT_TRUE(log.Contains("script exceeded its instruction budget"));
    EXPECT_EQ(log.Count("[Lua] beat"), 3u) << "the other script kept its steps";
    ExpectEngineStepsOn();
}

// Backtracking inside one library call is work the instruction count cannot see: pattern
// matching pays for its steps from the same budget, in every pattern function and through a
// string's methods.
TEST_F(LuaSandbox, PatternMatchingPaysForItsSteps) {
    const char* calls[] = {
        "string.find(string.rep('a', 3000), '.-.-.-b')",
        "string.match(string.rep('a', 3000), '(.-)(.-)(.-)b')",
        "for _ in string.gmatch(string.rep('a', 3000), 'a*a*a*b') do end",
        "string.gsub(string.rep('a', 3000), '.-.-.-b', '')",
        "(string.rep('a', 3000)):find('.-.-.-b')",
        "string.find(string.rep('(', 3000), '%b()%b()%b()x')",
    };
    for (const char* call : calls) {
        // pcall cannot swallow the budget error: the call fails as a whole.
        EXPECT_FALSE(Run(std::string("pcall(function() ") + call + " end)")) << call;
        EXPECT_EQ(engine.GetLastError(), "script exceeded its instruction budget") << call;
    }
    EXPECT_FALSE(Run("ok = pcall(string.find, string.rep('a', 3000), '.-.-.-b')"));
    EXPECT_EQ(engine.GetLastError(), "script exceeded its instruction budget");
    // Ordinary matching is unchanged, and deep nesting is refused as LuaJIT refuses it.
    EXPECT_EQ(Eval("select(2, string.gsub(string.rep('ab', 1000), 'b', 'c'))"), "1000");
    EXPECT_EQ(Eval("select(2, pcall(string.find, string.rep('a', 300), string.rep('a?', 300)))"), "pattern too complex");
    ExpectEngineStepsOn();
}

// The steps as the engine runs them: every script call of a step shares one budget.
class LuaStepBudget : public LuaSandbox {
protected:
    void FixedSteps(int count) {
        for (int i = 0; i < count; ++i) {
            engine.BeginFixedStep();
            world.RunSystems(1.0 / 60.0);
            engine.EndFixedStep();
        }
    }
};

TEST_F(LuaStepBudget, AScriptThatSpendsEveryStepsBudgetIsPausedWithOneLine) {
    Write("scripts/hog.lua", "return { OnUpdate = function() hogRuns = (hogRuns or 0) + 1 while true do end end }");
    SpawnScripted("scripts/hog.lua");
    log.Clear();
    FixedSteps(6);
    EXPECT_EQ(log.Count("[Scripting] Script 'scripts/hog.lua' paused: it used up the script budget of 3 fixed steps in a row"), 1u);
    EXPECT_EQ(log.Count("OnUpdate error in 'scripts/hog.lua': script exceeded its instruction budget"), 1u);
    EXPECT_EQ(log.Count("[Lua] beat"), 6u) << "the heartbeat ran in every step";
    EXPECT_EQ(Eval("hogRuns"), "3") << "three steps in a row, then no more";
    // The hog is still an instance: its OnDestroy runs on a budget of its own.
    ExpectEngineStepsOn();
}

// The script that used most of a starved step answers for it, not the one that happened to
// run out: a heavy script before a light one pauses the heavy one, and the light one runs on.
TEST_F(LuaStepBudget, TheHeaviestScriptOfAStarvedStepIsTheOnePaused) {
    // 150,000 and 100,000 loop rounds of a 200,000-instruction budget.
    Write("scripts/heavy.lua", "return { OnUpdate = function() heavy = (heavy or 0) + 1 for i = 1, 150000 do end end }");
    Write("scripts/light.lua", "return { OnUpdate = function() for i = 1, 100000 do end light = (light or 0) + 1 end }");
    SpawnScripted("scripts/heavy.lua");
    SpawnScripted("scripts/light.lua");
    log.Clear();
    FixedSteps(3);
    EXPECT_EQ(log.Count("Script 'scripts/heavy.lua' paused"), 1u);
    EXPECT_FALSE(log.Contains("Script 'scripts/light.lua' paused"));
    EXPECT_EQ(log.Count("OnUpdate error in 'scripts/light.lua': script exceeded its instruction budget"), 1u);
    EXPECT_EQ(Eval("tostring(light)"), "nil") << "the light script ran out in each shared step";
    FixedSteps(4);
    EXPECT_EQ(Eval("heavy"), "3");
    EXPECT_EQ(Eval("light"), "4");
    // Alone, each call has the whole budget: the heavy loop runs outside a step.
    EXPECT_TRUE(Run("for i = 1, 150000 do end"));
}

// A result equal to a string the state holds is interned without allocating: the bytes a
// string function produces are charged all the same, so a loop over such calls on a large
// string ends with the budget instead of running for minutes.
TEST_F(LuaSandbox, StringFunctionsPayForTheBytesTheyProduce) {
    const char* loops[] = {
        "local s = string.rep('a', 4 * 1024 * 1024) while true do local x = s:upper() end",
        "local s = string.rep('A', 4 * 1024 * 1024) while true do local x = string.lower(s) end",
        "local s = string.rep('a', 4 * 1024 * 1024) while true do local x = s:reverse() end",
        "local s = string.rep('a', 4 * 1024 * 1024) while true do local x = s:sub(2) end",
        "local t = {} while true do t[#t + 1] = string.rep('xile true do t[#t + 2] = string.', 65536) end",
        "local t = {string.rep('a', 4 * 1024 * 1024)} while true do local x = table.concat(t) end",
    };
    for (const char* code : loops) {
        EXPECT_FALSE(Run(code)) << code;
        EXPECT_EQ(engine.GetLastError(), "script exceeded its instruction budget") << code;
    }
    EXPECT_EQ(Eval("string.rep('ab', 3, '-') .. ('x'):upper() .. table.concat({1, 2}, '+', 1, 2)"), "ab-ab-abX1+2");
    ExpectEngineStepsOn();
}

// An instruction can touch megabytes that no count or allocation sees: a concatenation whose
// result the state already holds (LuaJIT interns it into the existing string and reuses its
// buffer), a comparison of two long strings. Each loop here runs far fewer instructions than
// the budget, so only the work its instructions do can end it.
TEST_F(LuaSandbox, ConcatenationAndComparisonPayForTheBytesTheyTouch) {
    const char* loops[] = {
        // About 50,000 instructions, each round copying and comparing 512 KiB.
        "local s = string.rep('y', 65536) for i = 1, 5000 do local r = s..s..s..s..s..s..s..s end",
        // About 80,000 instructions, each comparison reading a MiB.
        "local a = string.rep('y', 1048576) .. 'a' local b = string.rep('y', 1048576) .. 'b' local n = 0 "
        "for i = 1, 20000 do if a < b then n = n + 1 end end",
        // The same inside pcall and a coroutine: the watchdog's error is not theirs to keep.
        "local s = string.rep('y', 65536) coroutine.wrap(function() for i = 1, 5000 do "
        "pcall(function() local r = s..s..s..s..s..s..s..s end) end end)()",
    };
    for (const char* code : loops) {
        EXPECT_FALSE(Run(code)) << code;
        EXPECT_EQ(engine.GetLastError(), "script exceeded its instruction budget") << code;
    }
    // Ordinary concatenation and comparison cost their instructions only.
    EXPECT_EQ(Eval("(function() local n = 0 for i = 1, 5000 do local r = 'a' .. i if r < 'b' then n = n + 1 end end "
                   "return n end)()"),
              "5000");
    ExpectEngineStepsOn();
}

// A call builds large strings in a few instructions (too few for the count hook to look): the
// bytes format reads and copies and the bytes of gsub's result pay all the same, though the
// results equal strings the state holds.
TEST_F(LuaSandbox, FormatAndGsubPayForTheirBytes) {
    const char* loops[] = {
        "local big = string.rep('y', 4 * 1048576) for i = 1, 20 do local r = string.format('%s%s%s%s', big, big, big, big) end",
        "local big = string.rep('y', 4 * 1048576) for i = 1, 20 do local r = ('%s'):format(big) end",
        "local big = string.rep('y', 4 * 1048576) for i = 1, 20 do local r = big:gsub('^', '') end",
    };
    for (const char* code : loops) {
        EXPECT_FALSE(Run(code)) << code;
        EXPECT_EQ(engine.GetLastError(), "script exceeded its instruction budget") << code;
    }
    EXPECT_EQ(Eval("string.format('%d-%s', 7, 'x') .. ('%5.1f'):format(3.14159)"), "7-x  3.1");
    ExpectEngineStepsOn();
}

// The engine's own functions take what time they take (a sound to decode, a prefab to read):
// that time is not the script's.
TEST_F(LuaSandbox, TimeInEngineFunctionsIsNotCharged) {
    core::ConsoleSystem::Get().RegisterCommand("stat.spin", "", [](const std::vector<std::string>&) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
        while (std::chrono::steady_clock::now() < until) {
        }
        return std::string("spun");
    });
    // 100 calls of 2 ms of busy work, about 5,000 instructions around them.
    EXPECT_EQ(Eval("(function() for i = 1, 100 do nyra.exec('stat.spin') for j = 1, 20 do end end return 'done' end)()"),
              "done");
    ExpectEngineStepsOn();
}

TEST_F(LuaSandbox, LibraryCallsPayForWhatTheyAllocate) {
    // Few instructions per round, a fresh megabyte each: the allocations, not the instruction
    // count, use up the budget (200 steps of 64 KiB), after about a dozen rounds.
    EXPECT_FALSE(Run("local t = {} for i = 1, 1024 do t[i] = string.rep('y', 1023) end "
                     "rounds = 0 while true do rounds = rounds + 1; local s = table.concat(t, rounds) end"));
    EXPECT_NE(engine.GetLastError().find("script exceeded its instruction budget"), std::string::npos)
        << engine.GetLastError();
    EXPECT_LT(std::stoi(Eval("rounds")), 100);
    ExpectEngineStepsOn();
}

// A budget large enough that the memory cap, not the allocation charge, stops the bombs.
class LuaMemoryCap : public LuaSandbox {
protected:
    ScriptSandboxSettings Settings() const override {
        ScriptSandboxSettings settings = LuaSandbox::Settings();
        settings.instructionBudget = 100'000'000;
        return settings;
    }
};

// Lua that re-enters itself through library functions nests C frames that no Lua limit counts:
// past the C-stack limit that is an ordinary error, caught like any other. (A budget that the
// recursion cannot exhaust first.)
TEST_F(LuaMemoryCap, RecursionThroughLibraryFunctionsEndsWithAScriptError) {
    // Each passes the innermost error up unchanged (error(e, 0) adds no position per level).
    const char* recursions[] = {
        "local function f(s) return (string.gsub(s, '.', f)) end f('ab')",
        "local t = setmetatable({}, {}) getmetatable(t).__index = function(_, k) return (string.gsub('x', '.', t)) end "
        "string.gsub('x', '.', t)",
        "local function f() local ok, e = coroutine.resume(coroutine.create(f)) if not ok then error(e, 0) end end f()",
        "local function f() local ok, e = pcall(coroutine.wrap(f)) if not ok then error(e, 0) end end f()",
        "local function f() table.sort({2, 1}, function(a, b) f() return a < b end) end f()",
        "local function f() local chunk, e = load(function() f() end) if not chunk then error(e, 0) end end f()",
    };
    for (const char* code : recursions) {
        EXPECT_FALSE(Run(code)) << code;
        EXPECT_NE(engine.GetLastError().find("C stack overflow"), std::string::npos) << code << ": " << engine.GetLastError();
    }
    // The error is catchable, and the script goes on at a shallower depth.
    EXPECT_EQ(Eval("select(2, pcall(function() local function f(s) return (string.gsub(s, '.', f)) end f('ab') end))"),
              "[string \"test\"]:1: C stack overflow");
    ExpectEngineStepsOn();
}

// pcall and xpcall are LuaJIT's, so they nest on the Lua stack, not the C stack: recursing
// through them ends with LuaJIT's own "stack overflow", an ordinary error.
TEST_F(LuaMemoryCap, RecursionThroughPcallEndsWithLuajitsStackOverflow) {
    EXPECT_EQ(Eval("select(2, pcall(function() local function f() local ok, e = pcall(f) if not ok then error(e, 0) end end "
                   "f() end))"),
              "stack overflow");
    EXPECT_EQ(Eval("select(2, pcall(function() local function f() local ok, e = xpcall(f, function(m) return m end) "
                   "if not ok then error(e, 0) end end f() end))"),
              "stack overflow");
    ExpectEngineStepsOn();
}

// A memory bomb inside pcall (in a coroutine too) ends there: the pcall gets LuaJIT's memory
// error, the handler of an xpcall is not called for it, and the script goes on.
TEST_F(LuaMemoryCap, AMemoryBombInsidePcallEndsThere) {
    const char* bomb = "function() local t = {} while true do t[#t + 1] = string.rep('x', 1024 * 1024) .. #t end end";
    EXPECT_EQ(Eval(std::string("select(2, pcall(") + bomb + "))"), "not enough memory");
    EXPECT_EQ(Eval(std::string("select(2, xpcall(") + bomb + ", function() return 'handled' end))"), "not enough memory");
    // (What the bomb left is garbage until collected: the coroutine collects it before it
    // hands its results back, which takes memory.)
    EXPECT_EQ(Eval(std::string("coroutine.wrap(function() local ok, e = pcall(") + bomb + ") collectgarbage() return e end)()"),
              "not enough memory");
    EXPECT_EQ(Eval("#string.rep('y', 4 * 1024 * 1024)"), "4194304");
    ExpectEngineStepsOn();
}

TEST_F(LuaMemoryCap, AMemoryBombFailsItsOwnCallOnly) {
    const char* bombs[] = {
        "local t = {} while true do t[#t + 1] = string.rep('x', 1024 * 1024) .. #t end",
        "local s = 'x' while true do s = s .. s end",
        "return string.rep('x', 2 ^ 30)",
    };
    for (const char* code : bombs) {
        EXPECT_FALSE(Run(code)) << code;
        EXPECT_NE(engine.GetLastError().find("not enough memory"), std::string::npos) << engine.GetLastError();
        // What the failed call built is collected: an ordinary allocation works again.
        EXPECT_EQ(Eval("#string.rep('y', 4 * 1024 * 1024)"), "4194304") << code;
    }
    ExpectEngineStepsOn();
}

} // namespace
} // namespace nyra::scripting::test
