// The C functions behind the table `nyra`, and what they share. Main thread only, inside
// script calls.
#pragma once

#include <exception>
#include <new>

#include <lua.hpp>

#include "scripting/private/LuaContext.h"
#include "world/EntityID.h"

#include <functional>
#include <memory>
#include <string>

namespace nyra {
struct Transform;
}
namespace nyra::audio {
struct SoundParams;
}

namespace nyra::scripting {

// Runs a binding so that no C++ exception crosses into Lua: one becomes a Lua error instead.
// Lua's own errors pass through (they are not std::exception). Its time is the engine's: the
// watchdog does not charge it to the script.
template <lua_CFunction Function>
int Guarded(lua_State* L) {
    const EngineTimeScope engineTime(L);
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

// Audio (LuaAudioApi.cpp). PlaySoundFile plays a ".nyracue" cue (any case) or a clip through
// the clip cache; whether something started.
bool PlaySoundFile(const std::string& path, const audio::SoundParams& params);
// Stops the music voice (when playing) and forgets the track.
void StopMusic();

// Menu callbacks (LuaMenuApi.cpp).
struct LuaRef;
std::function<void()> VoidCallback(std::shared_ptr<LuaRef> function);
std::function<std::string()> TextCallback(lua_State* L, int index);
std::function<void()> SoundCallback(const std::string& path, float volume);

// A path argument that must stay inside the content roots; raises nothing. False, with one
// Scripting warning naming the function, for an absolute path or one that climbs with "..".
bool IsScriptContentPath(const char* function, const std::string& path);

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

int lua_nyra_playSound(lua_State* L);
int lua_nyra_playSound3D(lua_State* L);
int lua_nyra_setVolume(lua_State* L);
int lua_nyra_getVolume(lua_State* L);
int lua_nyra_playMusic(lua_State* L);
int lua_nyra_stopMusic(lua_State* L);

int lua_nyra_dataTable(lua_State* L);
int lua_nyra_evalCurve(lua_State* L);
int lua_nyra_dataTableHas(lua_State* L);
int lua_nyra_dataTableGetFloat(lua_State* L);
int lua_nyra_dataTableGetInt(lua_State* L);
int lua_nyra_dataTableGetBool(lua_State* L);
int lua_nyra_dataTableGetString(lua_State* L);
int lua_nyra_experimentVariant(lua_State* L);
int lua_nyra_exec(lua_State* L);

int lua_nyra_setCamera(lua_State* L);
int lua_nyra_releaseCamera(lua_State* L);
int lua_nyra_hudText(lua_State* L);
int lua_nyra_hudStatus(lua_State* L);
int lua_nyra_hudHealth(lua_State* L);
int lua_nyra_hudScore(lua_State* L);
int lua_nyra_hudScoreLabel(lua_State* L);
int lua_nyra_hudBanner(lua_State* L);
int lua_nyra_hudShow(lua_State* L);
int lua_nyra_setColor(lua_State* L);
int lua_nyra_setEmissive(lua_State* L);
int lua_nyra_setVisible(lua_State* L);
int lua_nyra_loadScene(lua_State* L);
int lua_nyra_quit(lua_State* L);
int lua_nyra_canQuit(lua_State* L);
int lua_nyra_playSequence(lua_State* L);
int lua_nyra_stopSequence(lua_State* L);
int lua_nyra_setAnimFloat(lua_State* L);
int lua_nyra_setAnimBool(lua_State* L);
int lua_nyra_setAnimInt(lua_State* L);
int lua_nyra_getAnimState(lua_State* L);
int lua_nyra_getSocket(lua_State* L);
int lua_nyra_showWidget(lua_State* L);
int lua_nyra_hideWidget(lua_State* L);
int lua_nyra_setWidgetValue(lua_State* L);
int lua_nyra_widgetClicked(lua_State* L);
int lua_nyra_spawn(lua_State* L);
int lua_nyra_mousePosition(lua_State* L);
int lua_nyra_mouseToWorld(lua_State* L);
int lua_nyra_saveNumber(lua_State* L);
int lua_nyra_loadNumber(lua_State* L);
int lua_nyra_setPaused(lua_State* L);
int lua_nyra_isPaused(lua_State* L);
int lua_nyra_setFullscreen(lua_State* L);
int lua_nyra_isFullscreen(lua_State* L);

int lua_nyra_defineMenu(lua_State* L);
int lua_nyra_showMenu(lua_State* L);
int lua_nyra_pushMenu(lua_State* L);
int lua_nyra_popMenu(lua_State* L);
int lua_nyra_hideMenus(lua_State* L);

} // namespace nyra::scripting
