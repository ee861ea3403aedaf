// The sandbox's string.rep, upper, lower, reverse, sub, format and table.concat: LuaJIT's own,
// but the bytes each call produces (format: the bytes of its format and string arguments) are
// charged to the running call's budget (like the bytes a script allocates). A result equal to
// a string the state already holds is interned without any allocation, so without the charge a
// loop over such calls on a large string would run for minutes inside the budget. Main thread
// only.
#pragma once

struct lua_State;

namespace nyra::scripting {

// Wraps the six functions in the string table on top of the stack and table.concat.
void InstallChargedStringFunctions(lua_State* L);

} // namespace nyra::scripting
