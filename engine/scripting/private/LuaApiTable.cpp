// The table `nyra`: every API function under its Lua name, set in bind order.
#include "scripting/private/LuaApi.h"
#include "scripting/private/LuaContext.h"

namespace nyra::scripting {
namespace {

struct ApiFunction {
    const char* name;
    lua_CFunction function; // null: the same function value as the field `alias`
    const char* alias = nullptr;
};

// isKeyDown and isActionPressed are one function value.
constexpr ApiFunction kApi[] = {
    {"log", Guarded<lua_nyra_log>},
    {"createEntity", Guarded<lua_nyra_createEntity>},
    {"isAlive", Guarded<lua_nyra_isAlive>},
    {"getPosition", Guarded<lua_nyra_getPosition>},
    {"setPosition", Guarded<lua_nyra_setPosition>},
    {"getRotation", Guarded<lua_nyra_getRotation>},
    {"setRotation", Guarded<lua_nyra_setRotation>},
    {"getScale", Guarded<lua_nyra_getScale>},
    {"setScale", Guarded<lua_nyra_setScale>},
    {"destroyEntity", Guarded<lua_nyra_destroyEntity>},
    {"raycast", Guarded<lua_nyra_raycast>},
    {"getBody", Guarded<lua_nyra_getBody>},
    {"addForce", Guarded<lua_nyra_addForce>},
    {"addImpulse", Guarded<lua_nyra_addImpulse>},
    {"getVelocity", Guarded<lua_nyra_getVelocity>},
    {"setVelocity", Guarded<lua_nyra_setVelocity>},
    {"isKeyDown", Guarded<lua_nyra_isKeyDown>},
    {"getAxis", Guarded<lua_nyra_getAxis>},
    {"isActionPressed", nullptr, "isKeyDown"},
    {"findEntity", Guarded<lua_nyra_findEntity>},
    {"findEntities", Guarded<lua_nyra_findEntities>},
    {"getName", Guarded<lua_nyra_getName>},
    {"getParam", Guarded<lua_nyra_getParam>},
    {"distance", Guarded<lua_nyra_distance>},
    {"normalize", Guarded<lua_nyra_normalize>},
    {"lerp", Guarded<lua_nyra_lerp>},
    {"randomRange", Guarded<lua_nyra_randomRange>},
    {"getTime", Guarded<lua_nyra_getTime>},
};

} // namespace

void BindNyraTable(lua_State* L) {
    lua_createtable(L, 0, 0);
    for (const ApiFunction& entry : kApi) {
        if (entry.function) lua_pushcclosure(L, entry.function, 0);
        else lua_getfield(L, -1, entry.alias);
        lua_setfield(L, -2, entry.name);
    }
    lua_setfield(L, LUA_GLOBALSINDEX, "nyra");
}

} // namespace nyra::scripting
