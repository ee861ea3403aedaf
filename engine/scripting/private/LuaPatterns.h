// The sandbox's string.find, string.match, string.gmatch and string.gsub. They take Lua 5.1's
// patterns and give LuaJIT's own results (a NUL ends a pattern; a plain find looks at the
// whole pattern for special characters), but every matching step is charged to the running
// call's instruction budget, so a backtracking pattern ends with "script exceeded its
// instruction budget" instead of holding the engine inside one library call; gsub's result
// pays for its bytes too. Matching nests at most 200 levels ("pattern too complex"), and a
// replacement function or table reached from string.gsub passes the C-stack check first. An
// init beyond 32 bits is read as LuaJIT reads it. Main thread only.
#pragma once

struct lua_State;

namespace nyra::scripting {

// Replaces the four functions in the string table on top of the stack (left there).
void InstallBoundedPatternFunctions(lua_State* L);

} // namespace nyra::scripting
