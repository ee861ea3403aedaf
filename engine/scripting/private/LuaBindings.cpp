/*
 * Holds the binding state shared by the process and carries calls between the engine and its
 * scripts. Hook calls go from an instance id through the registered engine's context to the Lua
 * function, and failures come back to be stored and logged. Entities cross into Lua as plain
 * numbers and are checked against the current world on the way back. The engine and world must
 * therefore be set first; until then hooks do nothing and entity arguments read as null.
 */
#include "scripting/LuaBindings.h"

#include <cmath>

#include <lua.hpp>

#include "core/Log.h"
#include "scripting/ScriptEngine.h"
#include "scripting/private/LuaBindingState.h"
#include "scripting/private/LuaContext.h"
#include "world/World.h"

namespace nyra::scripting {
namespace {
// 2^32, the factor that places an entity's generation above its 32-bit index.
constexpr double kTwoTo32 = 4294967296.0;

// The context of the registered, initialised engine; null otherwise.
LuaContext* SystemContext() {
    ScriptEngine* engine = Bindings().systemEngine;
    return engine && engine->IsInitialized() ? engine->GetContext() : nullptr;
}

void CallHook(uint32_t instance, EntityID entity, ScriptHook hook, const double* dt) {
    LuaContext* context = SystemContext();
    if (!context) return;
    ScriptInstance* record = context->FindInstance(static_cast<int32_t>(instance));
    if (!record) return;
    std::string error;
    // Also true when the script has no such hook or the call was skipped, so only a real script
    // error gets past here.
    if (!context->CallHook(*record, hook, EntityToLuaNumber(entity), dt, error)) {
        Bindings().systemEngine->SetLastError(error);
        // The hook may have destroyed instances; look the record up again.
        if (ScriptInstance* again = context->FindInstance(static_cast<int32_t>(instance)))
            ReportScriptError(*again, ScriptHookName(hook), error);
    }
}
} // namespace

LuaBindingState& Bindings() {
    // Created on first use, so it does not depend on the initialisation order of other static
    // objects.
    static LuaBindingState state;
    return state;
}

void SetWorld(core::World* world) { Bindings().world = world; }
void SetPhysicsWorld(physics::PhysicsWorld* physics) { Bindings().physics = physics; }
void SetInput(core::InputSystem* input) { Bindings().input = input; }
void SetAudioEngine(audio::AudioEngine* audio) {
    LuaBindingState& bindings = Bindings();
    // Clip handles belong to the engine that made them.
    if (bindings.audio != audio) bindings.clipCache.clear();
    bindings.audio = audio;
}
core::World* GetWorld() { return Bindings().world; }
physics::PhysicsWorld* GetPhysicsWorld() { return Bindings().physics; }
core::InputSystem* GetInput() { return Bindings().input; }
audio::AudioEngine* GetAudioEngine() { return Bindings().audio; }

void SetScriptHost(ScriptHost&& host) {
    ScriptHost& slots = Bindings().host;
    // GetScriptHost hands out this very object; moving it onto itself would end with the reset
    // below wiping the slots.
    if (&host == &slots) return;
    slots = std::move(host);
    // A moved-from object may still hold old values; the reset leaves the caller's host empty.
    host = ScriptHost{};
}
ScriptHost& GetScriptHost() { return Bindings().host; }

double GetScriptTime() { return Bindings().scriptTime; }
void SetScriptTime(double seconds) { Bindings().scriptTime = seconds; }

ScriptEngine* RegisteredEngine() { return Bindings().systemEngine; }
void SetRegisteredEngine(ScriptEngine* engine) { Bindings().systemEngine = engine; }

void CallOnCreate(uint32_t instance, EntityID entity) { CallHook(instance, entity, ScriptHook::OnCreate, nullptr); }
void CallOnUpdate(uint32_t instance, EntityID entity, double dt) {
    CallHook(instance, entity, ScriptHook::OnUpdate, &dt);
}
void CallOnDestroy(uint32_t instance, EntityID entity) { CallHook(instance, entity, ScriptHook::OnDestroy, nullptr); }

void DestroyInstance(uint32_t instance) {
    if (LuaContext* context = SystemContext()) context->DestroyInstance(static_cast<int32_t>(instance));
}

void ReportScriptError(ScriptInstance& instance, const char* hook, const std::string& message) {
    // Only a repeat of the latest message is dropped, so a hook failing the same way each frame
    // logs once, while errors A, A, B, A log three times.
    if (message == instance.lastError) return;
    instance.lastError = message;
    LogScripting.Error("{} error in '{}': {}", hook, instance.path, message);
}

double EntityToLuaNumber(EntityID entity) {
    // Generation 3 with index 7 becomes 3 * 4294967296 + 7 = 12884901895. A double holds 53 bits
    // exactly, so the pair survives while the generation is below 2^21.
    return static_cast<double>(entity.generation) * kTwoTo32 + static_cast<double>(entity.index);
}

EntityID LuaEntityArg(lua_State* L) {
    const double x = luaL_checknumber(L, 1);
    // Range first: converting a double outside the target type is undefined.
    if (!(x >= kTwoTo32) || !(x < kTwoTo32 * kTwoTo32)) return kNullEntity;
    // Undoes EntityToLuaNumber: 12884901895 gives generation 3, then index 7. The range check has
    // already turned away NaN and numbers below 2^32, which would mean generation 0.
    const double generation = std::floor(x / kTwoTo32);
    const double index = x - generation * kTwoTo32;
    const EntityID id{static_cast<uint32_t>(index), static_cast<uint32_t>(generation)};
    const core::World* world = Bindings().world;
    // A script may keep a number long after its entity died, so liveness is tested at each use.
    if (!world || !world->IsAlive(id)) return kNullEntity;
    return id;
}

} // namespace nyra::scripting
