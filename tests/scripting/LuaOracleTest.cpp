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
    // A coroutine yields through pcall and xpcall and resumes inside them; a handler cannot yield.
    "local r = {} local function add(...) for i = 1, select('#', ...) do r[#r + 1] = tostring((select(i, ...))) end end\n"
    "local co = coroutine.create(function(a) add('in', a) add(pcall(coroutine.yield, 7)) add(xpcall(coroutine.yield, print, 8))\n"
    "add(pcall(function() coroutine.yield(9) error('boom', 0) end))\n"
    "add(xpcall(function() coroutine.yield(10) error('z', 0) end, function(m) return 'H' .. m end))\n"
    "add(xpcall(function() error('y', 0) end, function(m) coroutine.yield('in handler') return m end))\n"
    "add(pcall(pcall, coroutine.yield, 11)) return 'done' end)\n"
    "for i = 1, 8 do add(coroutine.resume(co, 'r' .. i)) end out(table.concat(r, ' '))",
    "local w = coroutine.wrap(function() local ok, e = pcall(function() coroutine.yield(1) error('boom', 0) end)\n"
    "coroutine.yield(tostring(ok) .. ':' .. e) return 3 end) out(w() .. ' ' .. w() .. ' ' .. w())",
    // Their refusals, and what a failing or yielding handler gives.
    "out(select(2, pcall(pcall)) .. ' | ' .. select(2, pcall(xpcall)) .. ' | ' .. select(2, pcall(xpcall, print)) .. ' | ' .. "
    "select(2, pcall(xpcall, print, 5)) .. ' | ' .. select(2, pcall(xpcall, print, {})))",
    "local r = {} local function add(...) for i = 1, select('#', ...) do r[#r + 1] = tostring((select(i, ...))) end end\n"
    "add(xpcall(error, function(m) error('again') end, 'x')) add(select('#', xpcall(error, function() end, 'x')))\n"
    "add(xpcall(error, function(m) return m, 2 end, 'e')) add(xpcall(function(...) return select('#', ...), ... end, print, nil, 2))\n"
    "local t = setmetatable({}, {__call = function(self, a) return 'called', a end})\n"
    "add(pcall(t, 4)) add(xpcall(t, print, 5)) add(xpcall(5, function(m) return 'h:' .. m end)) out(table.concat(r, ' '))",
};

// No result is written down here: the luajit command is the reference. Each snippet runs twice,
// first in a child process with out bound to print, then in the sandbox with out bound to
// nyra.log, and the two texts must be equal. A new snippet therefore needs only an entry in the
// table. It should call out once, because the whole output of the process is compared with the one
// text that LastLua() gives.
TEST_F(LuaOracle, PlainLuaMatchesTheLuajitCommand) {
    for (const char* snippet : kSnippets) {
        const std::string file = dir / "snippet.lua";
        nyra::test::WriteTextFile(file, std::string("local out = print\n") + snippet + "\n");
        // The reference gets a new process, and so a new Lua state, for each snippet, while the
        // sandbox runs them one after another in the same engine. Snippets should keep to local
        // variables.
        nyra::test::ChildProcess luajit(LuajitCommand(), {file});
        ASSERT_TRUE(luajit.Started());
        // The exit code must be 0, since a snippet that fails under luajit gives an error or only
        // part of its result and would be a false reference.
        ASSERT_EQ(luajit.Wait(30.0), 0) << snippet << "\n" << luajit.Output();
        // print ends its line with a newline that the text from nyra.log does not have, so
        // trailing newlines are cut off below. A result that ended in a newline of its own would
        // lose it here.
        std::string expected = luajit.Output();
        while (!expected.empty() && expected.back() == '\n') expected.pop_back();

        // Without this, a snippet that logs nothing would be compared with the line of the one
        // before.
        log.Clear();
        ASSERT_TRUE(Run(std::string("local out = nyra.log\n") + snippet)) << snippet << ": " << engine.GetLastError();
        // The log shows control characters in escaped form, so the reference is escaped the same
        // way. The %q snippet needs this: its output has a real newline in the middle.
        EXPECT_EQ(EscapeControlCharacters(expected), LastLua()) << snippet;
    }
}

// The sandbox's own find, match, gmatch and gsub (they count their steps against the budget)
// give what LuaJIT's give, errors included.
const char* const kPatternCalls[] = {
    "string.find('a^b', '^b', 2)", "string.find('abc\\0def', 'c.\\0?d')", "string.find('abc\\0def', 'c%z')",
    "string.find('a\\0*b', '\\0*')", "string.find('xa\\0b', 'a\\0')", "string.match('abc\\0def', '(c\\0)(.)')",
    "string.find('abc', '[a-')", "string.find('abc', '%')", "string.find('abc', '(()')", "string.gsub('abc', 'b', '%2')",
    "string.gsub('abc', 'b', '%')", "string.gsub('abc', '', '-')", "string.gsub('hello world', 'o', {o = '0'})",
    "string.find('THE (quick) fox', '%((%a+)%)')", "string.match('  key = value  ', '^%s*(%S+)%s*=%s*(%S+)%s*$')",
    "string.find('abc', 'b', -10)", "string.find('abc', 'b', 10)", "string.find('abc', '', 10)", "string.find('abc', '', 4)",
    "string.gsub('abc def', '%f[%w]%w+', 'X')", "string.find('x[]y', '[]]')", "string.find('x[^]y', '[^]]')",
    "string.match('2024-01-02', '(%d+)-(%d+)-(%d+)')", "string.gsub('abc', '.', '%0%0')", "string.gsub('abc', '(b)', '[%1]', 0)",
    "string.gsub('abc', '(b)', '%9')", "string.match('abc', '%b')", "string.match('f(a(b)c)d', '%b()')", "string.find('abc', '()b()')",
    "string.gsub('abc', '.', function(c) return {} end)", "string.gsub('abc', '.', function(c) return nil end)",
    "string.gsub('abc', '.', {a = 1, b = true})", "string.gsub('abc', '.', {a = 1, b = false})",
    "string.find(string.rep('a', 300), string.rep('(a)', 33))", "string.match('hello', '.-(l+)(.*)')", "string.gsub('abc', '%w', '%%')",
    "string.find('a.b', '.', 1, true)", "string.find('a.b', '%.', 1)", "string.find('abc', 'c', 3.7)", "string.find('aaa', 'a-', 2)",
    "string.gsub('abc', '.', 'x', -1)", "string.gsub('abc', '.', 'x', 2.5)", "string.gsub('abc', '.', 1)", "string.gsub('abc', '.', nil)",
    "string.gsub(123, 2, 9)", "string.find(12345, 34)", "string.find('a+b', '+', 1, true)", "string.find('a+b', '+')",
    "string.find('a.b', 'a.b', 1, false)", "select('#', string.find('abc', '(a)(b)'))", "string.match('abc', '()', 4)",
    "string.match('abc', '()', 5)", "string.match('abc', '[%')", "string.match('abc', '[a%]')", "string.match('a]', '[%]]')",
    "string.match('a-z', '[a%-z]+')", "string.match('hello', '[^%a]')", "string.gsub('hello world', '(%w+) (%w+)', '%2 %1')",
    "string.gsub('aXbXc', '[^X]*', '-')", "string.gsub('abc', 'b*', '-')", "string.gsub('x', string.rep('(', 32) .. 'x' .. string.rep(')', 32), '')",
    "string.find('abc', '[b-]')", "string.find('a-c', '[b-]')", "string.find('x', '[]')", "string.find(string.rep('a', 300), string.rep('a?', 300))",
    "string.find(string.rep('a', 199), string.rep('a?', 300))", "string.find(string.rep('a', 200), string.rep('a?', 300))",
    "string.find('a', string.rep('(a?)', 32))", "string.match(string.rep('a', 10), string.rep('(a)', 10) .. '%10')",
    "string.find('aaa', 'a-a-a-b')", "string.find('abc', '[a-]', 2)", "string.find('a-', '[%w-]+')", "string.find('abc', '[a-%]')",
    "string.find('ab', '[^%]]')", "string.gsub('abc', '(a)(b)(c)', '%3%2%1')", "string.gsub('abc', '(a)', '%2')", "string.gsub('', '', '/')",
    "string.gsub('abc', '$', '!')", "string.gsub('abc', '^', '!')", "string.gsub('aaa', '^a', '!')", "string.match('a\\255', '[\\128-\\255]')",
    "string.match('\\200', '%a')", "string.match('\\200', '%W')", "string.match('\\200', '%p')", "string.find('a', '%f')",
    "string.find('a', '%fx')", "string.find('THE', '%f[%a]%a+')", "string.find('  THE', '%f[%a]')", "string.gsub('abc', 'x*', '-')",
    "string.gsub('abc', '(', 'x')", "string.gsub('abc', '%1', 'x')", "string.gsub('abc', ')', 'x')", "string.gsub('abc', '.', {})",
    "string.gsub('abc', '.', print, 'x')", "string.gsub('abc', 'b', '[%0]', nil)", "string.find('', '')", "string.find('', '^$')",
    "string.find('a', '^$')", "string.find('abc', 'a', -100)", "string.find('abc', 'a', 0)", "string.match('abc', '()', -1)",
    "string.find('a', '(()())')", "string.find('xyz', '()y()')", "string.find(string.rep('a', 300), 'a-b')",
    "string.find(string.rep('a', 300), '^(a)*b')", "string.find('a', string.rep('()', 33))", "string.find('abc', 'b', 'x')",
    "string.find('abc')", "string.find(nil, 'a')", "string.gmatch('abc')", "('x'):rep(3):gsub('x', '%%%0')",
    "string.gsub('a b c', '%s', '%%s')", "string.find('[x]', '[[]')", "string.match('key:val', '(.-):(.*)')",
    "string.match('f(a,b)', '^(%w+)%((.*)%)$')", "string.gsub('one two', '(%w+)', string.upper)",
    "string.find('abc', 'b', nil, true)", "string.match(' x ', '^%s*(.-)%s*$')",
    // Numbers beyond 32 bits: LuaJIT reads init as a 32-bit integer (2^31 and more count from the
    // start) and gsub's count by wrapping.
    "string.find('abcabc', 'a', 2^31)", "string.find('abcabc', 'a', 2^32 + 4)", "string.find('abcabc', 'a', 2^31, true)",
    "string.match('abcabc', 'a()', 2^31 + 4)", "string.find('abcabc', 'b', -2^31 - 1)", "string.find('abcabc', 'b', 0/0)",
    "string.find('abc', '', 1e300)", "string.match('abcabc', 'c()', -4.9)", "string.find('abcabc', 'c', '4294967300')",
    "string.find('abcabc', 'a', 2^31 - 1)", "string.find('abcabc', 'a', -2^31)", "string.find('abcabc', 'a', 1/0)",
    "string.gsub('aaa', 'a', 'b', 2^32 + 1)", "string.gsub('aaa', 'a', 'b', -2^31 - 1)", "string.gsub('aaa', 'a', 'b', 2^31)",
    // The charged string functions.
    "string.rep()", "string.rep('a')", "string.rep('ab', 3, '-')", "('x'):rep(3)", "('x'):rep()", "string.rep('x', -1)",
    "string.upper()", "string.upper(12)", "('aB'):lower()", "string.reverse({})", "('abc'):reverse()",
    "string.sub('abc', 'x')", "string.sub('abcdef', 2, -2)", "('abcdef'):sub(-3)", "string.sub('abc')",
    "string.format('%d', 'x')", "('%d'):format('x')", "string.format()", "string.format('%y', 1)", "string.format('%5.2s|%-3d', 'abc', 7)",
    "table.concat(nil)", "table.concat({1, 2, 3}, ', ', 2)", "table.concat({1, 2, 3}, '', 1, 'x')", "table.concat({'a'}, {})", "table.concat({1, {}, 3})",
};

// The calls go into one chunk that runs once on each side, instead of a process for each call.
// Each call adds one line, in the order of kPatternCalls, and the last loop relies on that order
// to name a call.
TEST_F(LuaOracle, PatternFunctionsGiveLuajitsResults) {
    // show() turns its arguments into one text with spaces between them, for example "true 2 2".
    // It counts with select('#', ...), so a nil in the middle is shown and not skipped. The extra
    // parentheses around select keep only its first value. A function is shown by the word alone,
    // because tostring could print an address that differs between the two processes.
    std::string body = "local function show(...) local t = {} for i = 1, select('#', ...) do t[#t + 1] = "
                       "type((select(i, ...))) == 'function' and 'function' or tostring((select(i, ...))) end "
                       "return table.concat(t, ' ') end\nlocal lines = {}\n";
    for (const char* call : kPatternCalls) {
        // pcall makes an error an ordinary result, false and the message, so refusals are compared
        // like answers. The results are collected in a table and unpacked up to table.maxn, as the
        // # operator is not reliable with nils in between. Nils at the end are lost: a find
        // without a match shows as "true" alone. For string.gsub('abc', '', '-') the line is "true
        // -a-b-c- 4".
        body += std::string("lines[#lines + 1] = show(pcall(function() local r = {") + call +
                "} return unpack(r, 1, table.maxn(r)) end))\n";
    }
    // gmatch returns an iterator and not a result, so its cases are run here and share one last
    // line. They cover pairs of captures, an empty pattern, which matches four times in 'abc', and
    // '^', which gmatch takes as a plain character, so '^.' finds '^a' and then '^b'. The last one
    // steps the iterator by hand through a pattern that can match nothing.
    body += "lines[#lines + 1] = (function() local t = {} for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do "
            "t[#t + 1] = k .. v end for a in string.gmatch('abc', '') do t[#t + 1] = '[' .. a .. ']' end "
            "for a in string.gmatch('^a^b', '^.') do t[#t + 1] = a end local it = string.gmatch('aXbXc', '[^X]*') "
            "for i = 1, 6 do t[#t + 1] = tostring(it()) end return table.concat(t, ',') end)()\n";
    // The lines are sent in a single call of out, since LastLua() gives back one logged text.
    body += "out(table.concat(lines, '\\n'))\n";
    const std::string file = dir / "patterns.lua";
    // The first line differs between the two versions but is one line in both, so line numbers in
    // error messages agree.
    nyra::test::WriteTextFile(file, "local out = print\n" + body);
    nyra::test::ChildProcess luajit(LuajitCommand(), {file});
    ASSERT_TRUE(luajit.Started());
    // Errors of the listed calls are caught by pcall, so a code other than 0 means that the chunk
    // itself did not compile or run to its end.
    ASSERT_EQ(luajit.Wait(30.0), 0) << luajit.Output();
    std::string expected = luajit.Output();
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    log.Clear();
    // The same chunk name, so error positions read alike.
    ASSERT_TRUE(engine.RunString("local out = nyra.log\n" + body, "@" + file)) << engine.GetLastError();
    const std::string got = LastLua();
    // Escaping also turns the newlines between the results into a backslash and an n, so the whole
    // list becomes one line of text. The loop below therefore looks for those two characters.
    const std::string want = EscapeControlCharacters(expected);
    // This is EXPECT and not ASSERT, so that the loop still runs after a difference. Only this
    // check covers the gmatch line, which has no entry in kPatternCalls.
    EXPECT_EQ(want, got);
    // Line by line, to name the call that differs.
    size_t a = 0, b = 0, index = 0;
    // a and b move on separately, since a differing result may have another length in the two
    // texts. The limit on index ends the loop before the gmatch line. A result with a newline
    // inside would count as two lines and put the names after it out of step.
    while (a < want.size() && b < got.size() && index < std::size(kPatternCalls)) {
        // The last line has no separator after it: find gives npos, and min turns that into the
        // end of the text.
        const size_t na = std::min(want.find("\\n", a), want.size());
        const size_t nb = std::min(got.find("\\n", b), got.size());
        EXPECT_EQ(want.substr(a, na - a), got.substr(b, nb - b)) << kPatternCalls[index];
        a = na + 2;
        b = nb + 2;
        ++index;
    }
}

} // namespace
} // namespace nyra::scripting::test
