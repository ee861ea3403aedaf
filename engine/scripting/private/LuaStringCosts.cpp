#include "scripting/private/LuaStringCosts.h"

#include <cstddef>

#include <lua.hpp>

#include "scripting/private/LuaContext.h"

namespace nyra::scripting {
namespace {

// Bytes of a result that cost one tick of the budget, as allocations do.
constexpr size_t kResultBytesPerTick = 64 * 1024;

// The arguments each function checks, tested here first so that a wrongly typed one is
// reported against the name the script called (the wrapped function, called from C, has none).
enum class Signature { Rep, OneString, Sub, Concat };

void CheckArguments(lua_State* L, Signature signature) {
    switch (signature) {
    case Signature::Rep:
        luaL_checklstring(L, 1, nullptr);
        luaL_checkinteger(L, 2);
        luaL_optlstring(L, 3, "", nullptr);
        break;
    case Signature::OneString: luaL_checklstring(L, 1, nullptr); break;
    case Signature::Sub:
        luaL_checklstring(L, 1, nullptr);
        luaL_checkinteger(L, 2);
        luaL_optinteger(L, 3, -1);
        break;
    case Signature::Concat:
        luaL_checktype(L, 1, LUA_TTABLE);
        luaL_optlstring(L, 2, "", nullptr);
        luaL_optinteger(L, 3, 1);
        if (!lua_isnoneornil(L, 4)) luaL_checkinteger(L, 4);
        break;
    }
}

// Upvalue 1: the original function; upvalue 2: its signature.
int Charged(lua_State* L) {
    CheckArguments(L, static_cast<Signature>(lua_tointeger(L, lua_upvalueindex(2))));
    const int count = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    LuaContext* context = ContextOf(L);
    if (const int status = lua_pcall(L, count, 1, 0); status != 0) {
        // The function raised in the context of its caller, which is C here: its message gets
        // the position of the script's call, as it would have without the wrapper.
        if (status == LUA_ERRRUN && lua_type(L, -1) == LUA_TSTRING && !(context && context->BudgetExceeded())) {
            luaL_where(L, 1);
            lua_insert(L, -2);
            lua_concat(L, 2);
        }
        lua_error(L);
    }
    size_t length = 0;
    if (lua_type(L, -1) == LUA_TSTRING) lua_tolstring(L, -1, &length);
    if (context && !context->ChargeTicks(static_cast<int64_t>(length / kResultBytesPerTick))) RaiseBudgetError(L);
    return 1;
}

// string.format's bytes: the format and every string argument, read and (for "%s") copied
// into the result. Charged before the formatting; raises nothing else, so the arguments'
// errors stay LuaJIT's own.
int ChargeFormat(lua_State* L) {
    size_t bytes = 0;
    for (int i = 1, top = lua_gettop(L); i <= top; ++i) {
        if (lua_type(L, i) != LUA_TSTRING) continue;
        size_t length = 0;
        lua_tolstring(L, i, &length);
        bytes += length;
    }
    LuaContext* context = ContextOf(L);
    if (context && !context->ChargeTicks(static_cast<int64_t>(bytes / kResultBytesPerTick))) RaiseBudgetError(L);
    return 0;
}

// A Lua wrapper, so that LuaJIT's format is called in a tail call: its errors name the
// function and position the script used.
constexpr const char kFormatChunk[] = R"(
local format, charge = ...
return function(...)
  charge(...)
  return format(...)
end
)";

void WrapFormat(lua_State* L) {
    if (luaL_loadbuffer(L, kFormatChunk, sizeof kFormatChunk - 1, "=[sandbox format]") != 0) lua_error(L);
    lua_getfield(L, -2, "format");
    lua_pushcfunction(L, ChargeFormat);
    lua_call(L, 2, 1);
    lua_setfield(L, -2, "format");
}

void Wrap(lua_State* L, const char* name, Signature signature) {
    lua_getfield(L, -1, name);
    lua_pushinteger(L, static_cast<lua_Integer>(signature));
    lua_pushcclosure(L, Charged, 2);
    lua_setfield(L, -2, name);
}

} // namespace

void InstallChargedStringFunctions(lua_State* L) {
    Wrap(L, "rep", Signature::Rep);
    Wrap(L, "upper", Signature::OneString);
    Wrap(L, "lower", Signature::OneString);
    Wrap(L, "reverse", Signature::OneString);
    Wrap(L, "sub", Signature::Sub);
    WrapFormat(L);
    lua_getfield(L, LUA_GLOBALSINDEX, LUA_TABLIBNAME);
    Wrap(L, "concat", Signature::Concat);
    lua_pop(L, 1);
}

} // namespace nyra::scripting
