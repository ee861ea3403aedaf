// The audio functions of `nyra`: clips and sound cues through the audio engine the bindings
// hold, a clip cache by path and one music track. Bus volumes and stopping a voice go through
// the audio engine's own operations.
#include "scripting/private/LuaApi.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "audio/AudioEngine.h"
#include "core/Log.h"
#include "core/VirtualFileSystem.h"
#include "core/VirtualPath.h"
#include "scripting/LuaBindings.h"
#include "scripting/private/LuaBindingState.h"

namespace nyra::scripting {
namespace {

// Treats an engine that is set but not initialised like no engine at all, so callers that play,
// load or stop have one null check to make. The bus volume functions use GetAudioEngine directly
// and so skip the initialised test.
audio::AudioEngine* RunningAudio() {
    audio::AudioEngine* engine = GetAudioEngine();
    return engine && engine->IsInitialized() ? engine : nullptr;
}

// Common starting values for the sounds started here. Position, spatialisation and looping keep
// the defaults of SoundParams; playSound3D and playMusic set what they need afterwards.
audio::SoundParams Params(audio::AudioBus bus, float volume) {
    audio::SoundParams params;
    params.bus = static_cast<uint8_t>(bus);
    params.attenuation = static_cast<uint8_t>(audio::AudioAttenuation::Inverse);
    params.volume = volume;
    params.pitch = 1.0f;
    params.minDistance = 1.0f;
    params.maxDistance = 100.0f;
    return params;
}

bool IsCuePath(const std::string& path) {
    constexpr std::string_view kCue = ".nyracue";
    // Also keeps the subtraction below from wrapping round for a path shorter than the suffix.
    if (path.size() < kCue.size()) return false;
    for (size_t i = 0; i < kCue.size(); ++i) {
        // Compares the last eight characters: for "hit.NYRACUE", 11 long, the loop starts at index
        // 3, the dot. The cast to unsigned char is needed because tolower is undefined for
        // negative values, which bytes above 127 can be as plain char.
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(path[path.size() - kCue.size() + i])));
        if (c != kCue[i]) return false;
    }
    return true;
}

// "master" 0, "sfx" 1, "music" 2, "dialogue" 3, exactly; -1 otherwise.
int BusFromName(std::string_view name) {
    if (name == "master") return 0;
    if (name == "sfx") return 1;
    if (name == "music") return 2;
    if (name == "dialogue") return 3;
    return -1;
}

// Returns the clip's handle, or 0 when there is none. The key is the path exactly as written, so
// two spellings of one file load twice.
int32_t LoadClipCached(const std::string& path) {
    audio::AudioEngine* engine = RunningAudio();
    // Nothing is cached without a running engine, so the same path can still load once one runs.
    if (!engine) return 0;
    LuaBindingState& bindings = Bindings();
    if (const auto it = bindings.clipCache.find(path); it != bindings.clipCache.end()) return it->second;
    int32_t handle = 0;
    // The path is checked before the file system is asked about it, so a refused path is never
    // looked up or loaded.
    if (IsScriptContentPath("playSound", path) && core::VirtualFileSystem::Get().Exists(path))
        handle = engine->LoadClip({path, false});
    if (handle == 0) LogScripting.Warn("[Lua] playSound: cannot load '{}'", path);
    // Failures are stored too: a script that asks for a missing clip each frame gets one warning,
    // not one per frame. A file added later is not noticed until the cache is cleared.
    bindings.clipCache[path] = handle;
    return handle;
}

// A missing or nil argument gives 1; a value that is not a number raises a Lua error. The range is
// not limited here.
float VolumeArg(lua_State* L, int index) { return static_cast<float>(luaL_optnumber(L, index, 1.0)); }

} // namespace

bool IsScriptContentPath(const char* function, const std::string& path) {
    if (core::VirtualFileSystem::Get().AdmitsContentPath(path)) return true;
    LogScripting.Warn("nyra.{}: '{}' is not a content path (absolute or climbing '..'); refused", function, path);
    return false;
}

bool PlaySoundFile(const std::string& path, const audio::SoundParams& params) {
    if (IsCuePath(path)) {
        audio::AudioEngine* engine = RunningAudio();
        if (!engine || !IsScriptContentPath("playSound", path)) return false;
        // Cues go to the engine by path and bypass the clip cache; an empty result means nothing
        // started.
        return !engine->PlaySound(path, params, {}).empty();
    }
    const int32_t handle = LoadClipCached(path);
    if (handle == 0) return false;
    // RunningAudio cannot be null here: LoadClipCached returns a nonzero handle only after finding
    // a running engine.
    return RunningAudio()->Play(handle, params) != 0;
}

void StopMusic() {
    LuaBindingState& bindings = Bindings();
    if (audio::AudioEngine* engine = RunningAudio(); engine && bindings.musicVoice != 0)
        engine->StopVoice(bindings.musicVoice);
    // Forgotten even when no engine runs, so the next playMusic starts afresh instead of taking
    // the old track as still playing.
    bindings.musicVoice = 0;
    bindings.musicPath.clear();
}

int lua_nyra_playSound(lua_State* L) {
    const std::string path = luaL_checkstring(L, 1);
    const float volume = VolumeArg(L, 2);
    lua_pushboolean(L, PlaySoundFile(path, Params(audio::AudioBus::Sfx, volume)));
    return 1;
}

int lua_nyra_playSound3D(lua_State* L) {
    const std::string path = luaL_checkstring(L, 1);
    audio::SoundParams params = Params(audio::AudioBus::Sfx, 1.0f);
    // Arguments 2, 3 and 4 are the position, so playSound3D("hit.wav", 1, 2, 3) plays at (1, 2, 3)
    // with volume 1, the optional volume being argument 5.
    for (int i = 0; i < 3; ++i) params.position[i] = static_cast<float>(luaL_checknumber(L, 2 + i));
    params.volume = VolumeArg(L, 5);
    params.spatialized = true;
    lua_pushboolean(L, PlaySoundFile(path, params));
    return 1;
}

int lua_nyra_setVolume(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const double requested = luaL_checknumber(L, 2);
    const int bus = BusFromName(name);
    // Raised before the engine is looked at, so a misspelt bus name shows up even when there is no
    // audio.
    if (bus < 0) return luaL_error(L, "nyra.setVolume: unknown bus '%s' (master, music, sfx, dialogue)", name);
    audio::AudioEngine* engine = GetAudioEngine();
    if (!engine) return 0;
    // Clamped here as well as by the engine, so NaN stores 0 rather than reaching the mixer.
    const float volume = std::isnan(requested) ? 0.0f : std::clamp(static_cast<float>(requested), 0.0f, 1.0f);
    engine->SetBusVolume(static_cast<audio::AudioBus>(bus), volume);
    return 0;
}

int lua_nyra_getVolume(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const int bus = BusFromName(name);
    if (bus < 0) return luaL_error(L, "nyra.getVolume: unknown bus '%s' (master, music, sfx, dialogue)", name);
    const audio::AudioEngine* engine = GetAudioEngine();
    // Without an engine the answer is full volume.
    lua_pushnumber(L, engine ? engine->GetBusVolume(static_cast<audio::AudioBus>(bus)) : 1.0);
    return 1;
}

int lua_nyra_playMusic(lua_State* L) {
    const std::string path = luaL_checkstring(L, 1);
    const float volume = VolumeArg(L, 2);
    LuaBindingState& bindings = Bindings();
    // Asking again for the current track succeeds without restarting it, so scripts may call this
    // repeatedly; a different volume in the repeated call has no effect.
    if (bindings.musicVoice != 0 && bindings.musicPath == path) {
        lua_pushboolean(L, 1);
        return 1;
    }
    // The old track stops before the new one loads, so a failed load leaves silence.
    StopMusic();
    const int32_t handle = LoadClipCached(path);
    if (handle == 0) {
        lua_pushboolean(L, 0);
        return 1;
    }
    audio::SoundParams params = Params(audio::AudioBus::Music, volume);
    params.looping = true;
    bindings.musicVoice = RunningAudio()->Play(handle, params);
    // StopMusic has already cleared the path, so a track that failed to start leaves both fields
    // empty and the next call tries again.
    if (bindings.musicVoice != 0) bindings.musicPath = path;
    lua_pushboolean(L, bindings.musicVoice != 0);
    return 1;
}

int lua_nyra_stopMusic(lua_State*) {
    StopMusic();
    return 0;
}

} // namespace nyra::scripting
