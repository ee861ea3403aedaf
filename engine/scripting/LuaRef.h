// A Lua function kept for the engine (menu callbacks): a registry reference into the main
// state, valid only while that very state is open. Calling a reference whose state was closed,
// or replaced by a new state at the same address, does nothing. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

struct lua_State;

namespace nyra::scripting {

struct LuaRef {
    lua_State* state = nullptr;
    int32_t ref = -1;
    uint64_t generation = 0; // of the state when made; 0 when it was not registered

    LuaRef() = default;
    ~LuaRef(); // releases the reference only while IsValid
    LuaRef(const LuaRef&) = delete;
    LuaRef& operator=(const LuaRef&) = delete;

    // The state is open and is the one the reference was made in.
    bool IsValid() const;
    // Calls the function in protected mode, under the instruction budget, with `count`
    // integer arguments. True on success, the `results` values left on the state's stack for
    // the caller to pop; false without a valid state (no line) or when it raises ("[Lua] menu
    // callback: {}" at error level).
    bool Call(const int32_t* arguments, int count, int results) const;
};

// A reference to the function on top of L's stack (left there), made in the main state; an
// empty pointer when the top is not a function.
std::shared_ptr<LuaRef> MakeLuaRef(lua_State* L);

} // namespace nyra::scripting
