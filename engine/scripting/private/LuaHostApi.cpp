// The functions of `nyra` that reach engine services only through the script host: camera,
// HUD, materials, scenes, sequences, animation, sockets, widgets, spawning, the mouse, stored
// numbers, pause and fullscreen. An empty host member gives the neutral result; only the
// Lua library's argument checks and hudShow's unknown element raise.
#include "scripting/private/LuaApi.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "scripting/LuaBindings.h"
#include "scripting/ScriptHost.h"

namespace nyra::scripting {
namespace {

// Looked up at each use, so no pointer to the host is kept from one Lua call to the next.
ScriptHost& Host() { return GetScriptHost(); }

float FloatArg(lua_State* L, int index) { return static_cast<float>(luaL_checknumber(L, index)); }

// Used before any host call, so a bad number raises before the engine has been touched.
glm::vec3 Vec3Args(lua_State* L, int first) {
    return glm::vec3(FloatArg(L, first), FloatArg(L, first + 1), FloatArg(L, first + 2));
}

// The copy keeps embedded zero bytes and stays valid whatever later happens to the Lua stack.
std::string StringArg(lua_State* L, int index) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    return std::string(text, length);
}

// A required flag: present (any value), read as Lua truth.
bool FlagArg(lua_State* L, int index) {
    // Leaving the argument out raises, but an explicit nil counts as false. By Lua's rule 0 and
    // the empty string are true.
    luaL_checkany(L, index);
    return lua_toboolean(L, index) != 0;
}

// Truncated toward zero and clamped into i32, so an out-of-range number never reaches an
// undefined conversion.
int32_t ClampedInt(double value) {
    // NaN has to be caught first: it would pass through std::clamp unchanged into the cast.
    if (std::isnan(value)) return 0;
    // 3.9 becomes 3, -3.9 becomes -3 and 5e9 becomes 2147483647.
    return static_cast<int32_t>(std::clamp(std::trunc(value), -2147483648.0, 2147483647.0));
}

// Generation 0 marks "no entity", which scripts see as nil and can test directly.
void PushEntity(lua_State* L, EntityID entity) {
    if (entity.generation == 0) lua_pushnil(L);
    else lua_pushnumber(L, EntityToLuaNumber(entity));
}

// Common end of the three animation setters. Each value travels as a float, and `kind` tells the
// host how to read it: 0 float, 1 bool, 2 integer. Lua gets true only when the entity is valid,
// the host has the function and the function itself returns true.
int SetAnim(lua_State* L, float value, int32_t kind, EntityID entity, const std::string& name) {
    const auto& member = Host().setAnimParam;
    lua_pushboolean(L, entity.IsValid() && member && member(entity, name, value, kind));
    return 1;
}

// A path argument that scripts pass: content only.
bool ContentArg(const char* function, const std::string& path) { return IsScriptContentPath(function, path); }

} // namespace

// Position is arguments 1 to 3, target 4 to 6, and the field of view falls back to 60. Everything
// is read before the host is tested, so wrong arguments raise even with an empty host.
int lua_nyra_setCamera(lua_State* L) {
    const glm::vec3 position = Vec3Args(L, 1);
    const glm::vec3 target = Vec3Args(L, 4);
    const auto fov = static_cast<float>(luaL_optnumber(L, 7, 60.0));
    if (Host().setCamera) Host().setCamera(position, target, fov);
    return 0;
}

int lua_nyra_releaseCamera(lua_State*) {
    if (Host().releaseCamera) Host().releaseCamera();
    return 0;
}

// Shares one host function with hudStatus; the first argument, 0 here and 1 there, selects which
// text is set.
int lua_nyra_hudText(lua_State* L) {
    const std::string text = StringArg(L, 1);
    if (Host().hudText) Host().hudText(0, text);
    return 0;
}

int lua_nyra_hudStatus(lua_State* L) {
    const std::string text = StringArg(L, 1);
    if (Host().hudText) Host().hudText(1, text);
    return 0;
}

int lua_nyra_hudHealth(lua_State* L) {
    const double fraction = luaL_checknumber(L, 1);
    // NaN would survive the clamp, so it is turned into 0 separately. Other values are held to
    // 0..1: 1.7 shows as 1 and -0.2 as 0.
    const float clamped = std::isnan(fraction) ? 0.0f : std::clamp(static_cast<float>(fraction), 0.0f, 1.0f);
    if (Host().hudHealth) Host().hudHealth(clamped);
    return 0;
}

int lua_nyra_hudScore(lua_State* L) {
    // The fraction is dropped, so a score of 99.9 is shown as 99.
    const int32_t score = ClampedInt(luaL_checknumber(L, 1));
    if (Host().hudScore) Host().hudScore(score);
    return 0;
}

int lua_nyra_hudScoreLabel(lua_State* L) {
    const std::string label = StringArg(L, 1);
    if (Host().hudScoreLabel) Host().hudScoreLabel(label);
    return 0;
}

// The banner time is optional and falls back to 2 seconds.
int lua_nyra_hudBanner(lua_State* L) {
    const std::string text = StringArg(L, 1);
    const auto seconds = static_cast<float>(luaL_optnumber(L, 2, 2.0));
    if (Host().hudBanner) Host().hudBanner(text, seconds);
    return 0;
}

int lua_nyra_hudShow(lua_State* L) {
    const std::string name = StringArg(L, 1);
    const bool visible = FlagArg(L, 2);
    // A false result from the host means it does not know the name, and only then is an error
    // raised. With no host function the call quietly does nothing.
    if (Host().hudShow && !Host().hudShow(name, visible))
        return luaL_error(L,
                          "nyra.hudShow: unknown HUD element '%s' (health, mana, score, ammo, minimap, compass, "
                          "crosshair)",
                          name.c_str());
    return 0;
}

// Alpha is optional and falls back to 1. The colour is read before the entity's validity is
// tested, so bad numbers raise for dead entities too.
int lua_nyra_setColor(lua_State* L) {
    const EntityID entity = LuaEntityArg(L);
    const glm::vec4 color(FloatArg(L, 2), FloatArg(L, 3), FloatArg(L, 4), static_cast<float>(luaL_optnumber(L, 5, 1.0)));
    if (entity.IsValid() && Host().setColor) Host().setColor(entity, color);
    return 0;
}

int lua_nyra_setEmissive(lua_State* L) {
    const EntityID entity = LuaEntityArg(L);
    const glm::vec3 color = Vec3Args(L, 2);
    if (entity.IsValid() && Host().setEmissive) Host().setEmissive(entity, color);
    return 0;
}

// The flag must be given: leaving it out raises instead of hiding the entity by accident.
int lua_nyra_setVisible(lua_State* L) {
    const EntityID entity = LuaEntityArg(L);
    const bool visible = FlagArg(L, 2);
    if (entity.IsValid() && Host().setVisible) Host().setVisible(entity, visible);
    return 0;
}

int lua_nyra_loadScene(lua_State* L) {
    const std::string path = StringArg(L, 1);
    // The chain stops at the first failure: without a host function the path is not examined, and
    // a path that ContentArg refuses never reaches the host. In each case the script gets false.
    lua_pushboolean(L, Host().loadScene && ContentArg("loadScene", path) && Host().loadScene(path));
    return 1;
}

int lua_nyra_quit(lua_State*) {
    if (Host().quit) Host().quit();
    return 0;
}

// The answer is fixed and the host is not asked.
int lua_nyra_canQuit(lua_State* L) {
    lua_pushboolean(L, 1);
    return 1;
}

int lua_nyra_playSequence(lua_State* L) {
    const std::string path = StringArg(L, 1);
    // Optional, unlike the flags read by FlagArg: a missing argument reads as false and plays the
    // sequence once through.
    const bool loop = lua_toboolean(L, 2) != 0;
    lua_pushboolean(L, Host().playSequence && ContentArg("playSequence", path) && Host().playSequence(path, loop));
    return 1;
}

int lua_nyra_stopSequence(lua_State* L) {
    const std::string path = StringArg(L, 1);
    if (Host().stopSequence) Host().stopSequence(path);
    return 0;
}

int lua_nyra_setAnimFloat(lua_State* L) {
    const EntityID entity = LuaEntityArg(L);
    const std::string name = StringArg(L, 2);
    // The number is checked while the arguments for SetAnim are prepared, so a bad value raises
    // before the host is reached.
    return SetAnim(L, FloatArg(L, 3), 0, entity, name);
}

int lua_nyra_setAnimBool(lua_State* L) {
    const EntityID entity = LuaEntityArg(L);
    const std::string name = StringArg(L, 2);
    // A missing third argument counts as false and is sent as 0.
    return SetAnim(L, lua_toboolean(L, 3) ? 1.0f : 0.0f, 1, entity, name);
}

int lua_nyra_setAnimInt(lua_State* L) {
    const EntityID entity = LuaEntityArg(L);
    const std::string name = StringArg(L, 2);
    // Clamped to the i32 range first: the host truncates the float to an integer.
    return SetAnim(L, static_cast<float>(ClampedInt(luaL_checknumber(L, 3))), 2, entity, name);
}

// An empty string is the answer for a dead entity or a host without this function, so scripts
// always receive a string.
int lua_nyra_getAnimState(lua_State* L) {
    const EntityID entity = LuaEntityArg(L);
    const std::string state = entity.IsValid() && Host().getAnimState ? Host().getAnimState(entity) : std::string();
    lua_pushlstring(L, state.data(), state.size());
    return 1;
}

// Returns either three numbers or a single nil, so a script should test the first result before
// using the others.
int lua_nyra_getSocket(lua_State* L) {
    const EntityID entity = LuaEntityArg(L);
    const std::string name = StringArg(L, 2);
    glm::vec3 position(0.0f);
    if (!entity.IsValid() || !Host().getSocket || !Host().getSocket(entity, name, position)) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushnumber(L, position.x);
    lua_pushnumber(L, position.y);
    lua_pushnumber(L, position.z);
    return 3;
}

int lua_nyra_showWidget(lua_State* L) {
    // Tested before the path is read, so without a host function even a missing argument gives
    // false instead of an error.
    if (!Host().showWidget) {
        lua_pushboolean(L, 0);
        return 1;
    }
    const std::string path = StringArg(L, 1);
    lua_pushboolean(L, ContentArg("showWidget", path) && Host().showWidget(path));
    return 1;
}

int lua_nyra_hideWidget(lua_State* L) {
    // The name is read only when the host can use it, so an empty host ignores bad arguments as
    // well.
    if (Host().hideWidget) Host().hideWidget(StringArg(L, 1));
    return 0;
}

// The host takes widget values as text, so booleans, numbers and strings are turned into text
// here. Any other type, nil and a missing argument included, sends an empty text.
int lua_nyra_setWidgetValue(lua_State* L) {
    const std::string name = StringArg(L, 1);
    std::string text;
    // The switch goes by the actual type, so a string such as "007" is kept letter for letter and
    // not reformatted as a number.
    switch (lua_type(L, 2)) {
    case LUA_TBOOLEAN: text = lua_toboolean(L, 2) ? "true" : "false"; break;
    case LUA_TNUMBER: {
        const double value = lua_tonumber(L, 2);
        // With these formats 3.0 becomes "3", 0.5 stays "0.5" and 1234567.5 becomes "1.23457e+06",
        // because %g keeps six significant digits. NaN and infinity fail the range test and also
        // go to %g.
        char buffer[64];
        // Whole numbers in range print as integers; the range test comes first so the cast is defined.
        if (value >= -9.2233720368547758e18 && value < 9.2233720368547758e18 &&
            static_cast<double>(static_cast<long long>(value)) == value)
            std::snprintf(buffer, sizeof(buffer), "%lld", static_cast<long long>(value));
        else
            std::snprintf(buffer, sizeof(buffer), "%g", value);
        text = buffer;
        break;
    }
    case LUA_TSTRING: {
        size_t length = 0;
        const char* s = lua_tolstring(L, 2, &length);
        // Assigned with its length, so zero bytes inside the string are kept.
        text.assign(s, length);
        break;
    }
    default: break;
    }
    if (Host().setWidgetValue) Host().setWidgetValue(name, text);
    return 0;
}

int lua_nyra_widgetClicked(lua_State* L) {
    // As in showWidget, the argument goes unread when the host cannot answer.
    if (!Host().widgetClicked) {
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, Host().widgetClicked(StringArg(L, 1)));
    return 1;
}

// Takes the path, the position as arguments 2 to 4 and an optional yaw that falls back to 0.
int lua_nyra_spawn(lua_State* L) {
    const std::string path = StringArg(L, 1);
    const glm::vec3 position = Vec3Args(L, 2);
    const auto yaw = static_cast<float>(luaL_optnumber(L, 5, 0.0));
    // Stays the empty entity when the host cannot spawn or the path is refused, and PushEntity
    // then returns nil.
    EntityID spawned{};
    if (Host().spawn && ContentArg("spawn", path)) spawned = Host().spawn(path, position, yaw);
    PushEntity(L, spawned);
    return 1;
}

int lua_nyra_mousePosition(lua_State* L) {
    // -1, -1 marks "no position" when the host cannot supply one, since 0, 0 could be a real
    // place.
    const glm::vec2 position = Host().mousePosition ? Host().mousePosition() : glm::vec2(-1.0f, -1.0f);
    lua_pushnumber(L, position.x);
    lua_pushnumber(L, position.y);
    return 2;
}

// Returns the hit flag first and then x, y, z, so a script must look at the flag: zeros alone
// could be a real point.
int lua_nyra_mouseToWorld(lua_State* L) {
    const auto height = static_cast<float>(luaL_optnumber(L, 1, 0.0));
    glm::vec3 point(0.0f);
    const bool hit = Host().mouseToWorld && Host().mouseToWorld(height, point);
    lua_pushboolean(L, hit);
    lua_pushnumber(L, point.x);
    lua_pushnumber(L, point.y);
    lua_pushnumber(L, point.z);
    return 4;
}

int lua_nyra_saveNumber(lua_State* L) {
    const std::string key = StringArg(L, 1);
    const double value = luaL_checknumber(L, 2);
    if (Host().saveNumber) Host().saveNumber(key, value);
    return 0;
}

// The second argument is the script's default, used when the host has no value under the key:
// loadNumber("best", 10) gives 10 until something is saved. Without a default the result is nil.
int lua_nyra_loadNumber(lua_State* L) {
    const std::string key = StringArg(L, 1);
    double value = 0.0;
    // The return value tells whether the key was found, so a stored 0 is returned as 0 and does
    // not trigger the default.
    if (Host().loadNumber && Host().loadNumber(key, value)) {
        lua_pushnumber(L, value);
        return 1;
    }
    if (lua_gettop(L) >= 2) lua_pushvalue(L, 2);
    else lua_pushnil(L);
    return 1;
}

int lua_nyra_setPaused(lua_State* L) {
    const bool paused = FlagArg(L, 1);
    if (Host().setPaused) Host().setPaused(paused);
    return 0;
}

int lua_nyra_isPaused(lua_State* L) {
    // Without a host function the state reads as not paused.
    lua_pushboolean(L, Host().isPaused && Host().isPaused());
    return 1;
}

int lua_nyra_setFullscreen(lua_State* L) {
    const bool fullscreen = FlagArg(L, 1);
    if (Host().setFullscreen) Host().setFullscreen(fullscreen);
    return 0;
}

int lua_nyra_isFullscreen(lua_State* L) {
    // Likewise false when the host cannot tell.
    lua_pushboolean(L, Host().isFullscreen && Host().isFullscreen());
    return 1;
}

} // namespace nyra::scripting
