/*
 * Keeps a Lua function alive through a registry reference so that C++ can call it later.
 * MakeLuaRef records the reference with the main state and that state's current generation; Call
 * and the destructor touch Lua only while IsValid finds that generation still registered.
 */
#include "scripting/LuaRef.h"

#include <lua.hpp>

#include "core/Log.h"
#include "scripting/private/LuaBindingState.h"
#include "scripting/private/LuaContext.h"

namespace nyra::scripting {

LuaRef::~LuaRef() {
    if (IsValid()) luaL_unref(state, LUA_REGISTRYINDEX, ref);
}

// A closed state's address can be reused by a new one, so the pointer alone proves nothing and the
// generation must match too. 0 marks a state that had no entry when the reference was made.
bool LuaRef::IsValid() const {
    if (!state || generation == 0) return false;
    const auto& generations = Bindings().stateGenerations;
    const auto it = generations.find(state);
    return it != generations.end() && it->second == generation;
}

bool LuaRef::Call(const int32_t* arguments, int count, int results) const {
    if (!IsValid()) return false;
    LuaContext* context = ContextOf(state);
    if (!context) return false;
    lua_rawgeti(state, LUA_REGISTRYINDEX, ref);
    for (int i = 0; i < count; ++i) lua_pushinteger(state, arguments[i]);
    if (context->ProtectedCall(count, results) != 0) {
        LogScripting.Error("[Lua] menu callback: {}", context->PopError());
        return false;
    }
    return true;
}

std::shared_ptr<LuaRef> MakeLuaRef(lua_State* L) {
    if (!lua_isfunction(L, -1)) return nullptr;
    lua_getfield(L, LUA_REGISTRYINDEX, "nyra.mainState");
    lua_State* main = lua_islightuserdata(L, -1) ? static_cast<lua_State*>(lua_touserdata(L, -1)) : L;
    lua_pop(L, 1);
    auto result = std::make_shared<LuaRef>();
    // The function is referenced in the registry, which every thread of the state shares.
    lua_pushvalue(L, -1);
    // luaL_ref pops the copy pushed above, so the caller's function stays on top of the stack.
    result->ref = luaL_ref(L, LUA_REGISTRYINDEX);
    result->state = main;
    const auto& generations = Bindings().stateGenerations;
    const auto it = generations.find(main);
    result->generation = it == generations.end() ? 0 : it->second;
    return result;
}

} // namespace nyra::scripting
