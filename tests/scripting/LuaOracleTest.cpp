// Plain Lua gives the same results in the sandbox as in the `luajit` command: the sandbox
// takes names away but changes nothing in what remains.
#include "ChildProcess.h"
#include "core/Log.h"
#include "ScriptTestFixture.h"

namespace nyra::scripting::test {
namespace {

using LuaOracle = ScriptFixture;

// Each snippet calls out(text) once per result line; out is print in luajit, nyra.log here.
const char* const kSnippets[] = {
    "out(string.format('%.10f %d %s', math.sin(1), math.floor(-3.5), tostring(2^53)))",
    "out(tostring(1/3) .. ' ' .. tostring(-0.0) .. ' ' .. tostring(1e308 * 10) .. ' ' .. 7 % -3)",
    "local t = {5, 3, 9, 1}; table.sort(t, function(a, b) return a > b end); out(table.concat(t, ','))",
    "out((string.gsub('hello world from lua', '(%w+)', '<%1>')))",
    "out(string.format('%q', 'a\\nb\\0c'))",
    "out(table.concat({string.byte('Lua', 1, -1)}, ' ') .. ' ' .. string.char(72, 105))",
    "out(bit.tohex(bit.bxor(0xdeadbeef, 0x12345678)) .. ' ' .. bit.lshift(1, 31) .. ' ' .. bit.arshift(-256, 4))",
    "local co = coroutine.create(function(a) local b = coroutine.yield(a + 1) return b * 2 end)\n"
    "local _, x = coroutine.resume(co, 1); local _, y = coroutine.resume(co, 10); out(x .. ' ' .. y .. ' ' .. "
    "coroutine.status(co))",
    "out(table.concat({tostring(pcall(function(...) return select('#', ...), ... end, 1, nil, 3))}, ' ') .. ' ' .. "
    "tostring(select(2, pcall(error))) .. ' ' .. select('#', pcall(type, nil)))",
    "local co = coroutine.create(function() error('in co', 0) end); local ok, e = coroutine.resume(co)\n"
    "out(tostring(ok) .. ' ' .. e .. ' ' .. coroutine.status(co) .. ' ' .. tostring(coroutine.resume(co)))",
    "out(select('#', nil, nil) .. ' ' .. select(2, 'a', 'b', 'c'))",
    "local ok, e = pcall(error, {code = 7}); out(tostring(ok) .. ' ' .. e.code)",
    "out(table.concat({tostring(xpcall(function(a, b) return a + b end, print, 2, 3))}, ' ') .. ' ' .. "
    "select(2, xpcall(error, function(m) return 'handled ' .. tostring(m) end, 'boom', 0)))",
    "out(tostring(tonumber('0x1p4')) .. ' ' .. tostring(tonumber('  12  ')) .. ' ' .. tostring(tonumber('z', 36)))",
    "out(string.rep('ab', 3, '-') .. ' ' .. ('x'):upper() .. ' ' .. #string.format('%5.1f', 3.14159))",
    "local mt = {__add = function(a, b) return a.v + b.v end, __index = function(t, k) return k .. '!' end}\n"
    "local a = setmetatable({v = 2}, mt); out((a + a) .. ' ' .. a.missing)",
    "out(math.max(3, 9, -1) .. ' ' .. math.fmod(7, 3) .. ' ' .. string.format('%.4f', math.atan2(1, 2)))",
    "out(tostring(next({})) .. ' ' .. type(getfenv(1)) .. ' ' .. tostring(rawequal('a', 'a')))",
};

TEST_F(LuaOracle, PlainLuaMatchesTheLuajitCommand) {
    for (const char* snippet : kSnippets) {
        const std::string file = dir / "snippet.lua";
        nyra::test::WriteTextFile(file, std::string("local out = print\n") + snippet + "\n");
        nyra::test::ChildProcess luajit(LuajitCommand(), {file});
        ASSERT_TRUE(luajit.Started());
        ASSERT_EQ(luajit.Wait(30.0), 0) << snippet << "\n" << luajit.Output();
        std::string expected = luajit.Output();
        while (!expected.empty() && expected.back() == '\n') expected.pop_back();

        log.Clear();
        ASSERT_TRUE(Run(std::string("local out = nyra.log\n") + snippet)) << snippet << ": " << engine.GetLastError();
        EXPECT_EQ(EscapeControlCharacters(expected), LastLua()) << snippet;
    }
}

} // namespace
} // namespace nyra::scripting::test
