// The C functions behind the table `nyra`, and what they share. Main thread only, inside
// script calls.
#pragma once

#include <exception>
#include <new>

#include <lua.hpp>

#include "world/EntityID.h"

namespace nyra {
struct Transform;
}

namespace nyra::scripting {

// Runs a binding so that no C++ exception crosses into Lua: one becomes a Lua error instead.
// Lua's own errors pass through (they are not std::exception).
template <lua_CFunction Function>
int Guarded(lua_State* L) {
    const char* failure = nullptr;
    try {
        return Function(L);
    } catch (const std::bad_alloc&) {
        failure = "not enough memory";
    } catch (const std::exception&) {
        failure = "internal error in an engine function";
    }
    return luaL_error(L, "%s", failure);
}

// Places the entity's physics body at its Transform (rotation normalised, woken) unless it has
// no body or is kinematic; with `moved`, a dynamic body also stops.
void SyncBodyToTransform(EntityID entity, const Transform& transform, bool moved);

int lua_nyra_log(lua_State* L);
int lua_nyra_createEntity(lua_State* L);
int lua_nyra_isAlive(lua_State* L);
int lua_nyra_getPosition(lua_State* L);
int lua_nyra_setPosition(lua_State* L);
int lua_nyra_getRotation(lua_State* L);
int lua_nyra_setRotation(lua_State* L);
int lua_nyra_getScale(lua_State* L);
int lua_nyra_setScale(lua_State* L);
int lua_nyra_destroyEntity(lua_State* L);
int lua_nyra_raycast(lua_State* L);
int lua_nyra_getBody(lua_State* L);
int lua_nyra_addForce(lua_State* L);
int lua_nyra_addImpulse(lua_State* L);
int lua_nyra_getVelocity(lua_State* L);
int lua_nyra_setVelocity(lua_State* L);
int lua_nyra_isKeyDown(lua_State* L);
int lua_nyra_getAxis(lua_State* L);
int lua_nyra_findEntity(lua_State* L);
int lua_nyra_findEntities(lua_State* L);
int lua_nyra_getName(lua_State* L);
int lua_nyra_getParam(lua_State* L);
int lua_nyra_distance(lua_State* L);
int lua_nyra_normalize(lua_State* L);
int lua_nyra_lerp(lua_State* L);
int lua_nyra_randomRange(lua_State* L);
int lua_nyra_getTime(lua_State* L);

} // namespace nyra::scripting
