/*
 * Runs scripts on the entities of an ECS world through two systems: one turns loadable Script
 * components into host instances, the other advances the clock, retires instances whose component
 * no longer matches, calls OnUpdate and then reports trigger overlaps. One function-local static
 * holds the clock, the running instances, the failed loads and the last pass's overlaps. Register
 * sets the engine both systems work through, and they return early while it is absent or not
 * initialised. Shutdown ends the remaining instances before it clears that registration. Hooks can
 * change the world, so ids are gathered first and components looked up again before use.
 */
#include "scripting/ScriptSystem.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <unordered_map>

#include <glm/vec3.hpp>

#include "core/Log.h"
#include "core/VirtualFileSystem.h"
#include "scripting/LuaBindings.h"
#include "scripting/ScriptEngine.h"
#include "scripting/private/LuaContext.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::scripting::script_system {
namespace {

// Becomes -1 when cast to int32_t, so the component's unsigned field and the signed ids used here
// agree on "no instance".
constexpr uint32_t kNoInstance = 0xFFFFFFFFu;

// What runs on an entity, held apart from its Script component so that OnDestroy can still be
// called once the component or the entity is gone.
struct InstanceRecord {
    EntityID entity;
    int32_t instance = -1;
    std::string path;
    int64_t modificationTime = 0;
};

// Remembers a load that failed. ScriptInit skips the entity while path and time are both
// unchanged, so a broken script is not tried and logged again at each step.
struct FailedLoad {
    std::string path;
    int64_t modificationTime = 0;
};

struct SystemState {
    // Sum of the dt values since Register; this is the time scripts are given.
    double clock = 0.0;
    std::unordered_map<EntityID, InstanceRecord> instances;
    std::unordered_map<EntityID, FailedLoad> failedLoads;
    // For each trigger, the bodies that were inside it at the last pass. Comparing them with the
    // new pass yields the enter and exit events.
    std::unordered_map<EntityID, std::vector<EntityID>> triggerOverlaps;
};

// Built on first use, so it does not depend on the order in which static objects of different
// sources are initialised.
SystemState& State() {
    static SystemState state;
    return state;
}

// The registered engine's context while it is initialised; null otherwise.
LuaContext* ActiveContext() {
    ScriptEngine* engine = RegisteredEngine();
    return engine && engine->IsInitialized() ? engine->GetContext() : nullptr;
}

// The length is bounded by the array size, so a path that fills the array without a terminator is
// not read past its end.
std::string ScriptPath(const Script& script) { return std::string(script.path, strnlen(script.path, sizeof(script.path))); }

// The last-write time of the file the script is read from, found through the same content
// roots as the read itself (the project's folder first); 0 when it cannot be read (always so
// for a script that lives only in a pak).
int64_t ModificationTime(const std::string& path) {
    return core::VirtualFileSystem::Get().ContentFileTime(path).value_or(0);
}

// Retires an instance: OnDestroy, then the host forgets it.
void Retire(const InstanceRecord& record) {
    // The hook goes first because it runs on the instance that the next call removes. Callers take
    // the record out of state.instances beforehand and pass their own copy.
    CallOnDestroy(static_cast<uint32_t>(record.instance), record.entity);
    DestroyInstance(static_cast<uint32_t>(record.instance));
}

// The chunk of `path`, compiled once per path for the state's life; -1 (logged, last error
// set) when it cannot be read or does not compile.
int32_t CompiledChunk(LuaContext& context, ScriptEngine& engine, const std::string& path) {
    // Only successes are stored: the failing returns below leave no entry, so a repaired file is
    // read and compiled at the next attempt.
    auto& cache = context.ChunkCache();
    if (const auto it = cache.find(path); it != cache.end()) return it->second;
    const std::optional<std::vector<uint8_t>> data = core::VirtualFileSystem::Get().ReadFile(path);
    if (!data) {
        engine.SetLastError("Failed to read script: " + path);
        LogScripting.Error("{}", engine.GetLastError());
        return -1;
    }
    if (context.LoadChunk(reinterpret_cast<const char*>(data->data()), data->size(), path) != 0) {
        engine.SetLastError(context.PopError());
        LogScripting.Error("Script error in '{}': {}", path, engine.GetLastError());
        return -1;
    }
    const int32_t ref = context.StoreChunk();
    cache.emplace(path, ref);
    return ref;
}

// Starts the scripts that are enabled, not yet loaded and have a path. Each one passes the
// failed-load check, the end of any older instance, compilation and instance creation before its
// OnCreate runs.
void ScriptInit(core::World& world, double) {
    LuaContext* context = ActiveContext();
    if (!context) return;
    ScriptEngine& engine = *RegisteredEngine();
    SystemState& state = State();

    // The ids are copied out first because starting a script runs its code, which may add or
    // remove components and must not do so inside Each.
    std::vector<EntityID> candidates;
    world.Each<Script>([&](EntityID id, Script& script) {
        if (!script.loaded && script.enabled && script.path[0] != '\0') candidates.push_back(id);
    });

    for (const EntityID id : candidates) {
        // A step whose budget is spent starts no script: the rest wait for the next step
        // rather than fail for good.
        if (context->StepBudgetSpent()) break;
        // Read again: an OnCreate or chunk earlier in this pass may have destroyed the entity or
        // changed its Script.
        const Script* script = world.GetComponent<Script>(id);
        if (!script || script->loaded || !script->enabled || script->path[0] == '\0') continue;
        const std::string path = ScriptPath(*script);
        const int64_t modificationTime = ModificationTime(path);
        if (const auto failed = state.failedLoads.find(id); failed != state.failedLoads.end()) {
            // With a failure recorded for "a.lua" at time 100, the entity is skipped while the
            // time stays 100. At 105, or with another path, the record is erased and the load is
            // tried again.
            if (failed->second.path == path && failed->second.modificationTime == modificationTime) continue;
            state.failedLoads.erase(failed);
        }

        // A Script written anew over a running one: the old instance ends before the new begins.
        if (const auto previous = state.instances.find(id); previous != state.instances.end()) {
            // A copy, since the erase below destroys the record that the iterator refers to.
            const InstanceRecord record = previous->second;
            state.instances.erase(previous);
            Retire(record);
            script = world.GetComponent<Script>(id);
            // OnDestroy may have removed or rewritten the component. If the path changed, the
            // chunk and time worked out above no longer apply, and a later step starts the new
            // script.
            if (!script || script->loaded || !script->enabled || ScriptPath(*script) != path) continue;
        }

        const int32_t chunk = CompiledChunk(*context, engine, path);
        std::string error;
        const int32_t instance = chunk < 0 ? -1 : context->CreateInstance(chunk, path, error);
        if (instance < 0) {
            // For a negative chunk, CompiledChunk has already set the last error, and the empty
            // text here would replace it.
            if (chunk >= 0) engine.SetLastError(error);
            state.failedLoads[id] = FailedLoad{path, modificationTime};
            continue;
        }
        // Creating the instance may have run script code, so the pointer is fetched again. If the
        // component is gone, the instance is dropped without OnDestroy, as its OnCreate never ran.
        Script* fresh = world.GetComponent<Script>(id);
        if (!fresh) {
            DestroyInstance(static_cast<uint32_t>(instance));
            continue;
        }
        fresh->instance = static_cast<uint32_t>(instance);
        fresh->loaded = true;
        // Component and record are both filled in before OnCreate. If that hook destroys its own
        // entity, the next ScriptUpdate still finds the record and retires the instance.
        state.instances[id] = InstanceRecord{id, instance, path, modificationTime};
        CallOnCreate(static_cast<uint32_t>(instance), id);
    }
}

// Half the size of the axis-aligned box that stands in for the body; rotation and scale play no
// part. A capsule of radius 0.5 and half height 1 gives (0.5, 1.5, 0.5), and an unlisted shape
// type a cube of side 1.
glm::vec3 HalfExtents(const RigidBody& body) {
    switch (body.shapeType) {
    case 0: return glm::vec3(body.radius);
    case 1: return body.halfExtents;
    case 2: return glm::vec3(body.capsuleRadius, body.capsuleRadius + body.capsuleHalfHeight, body.capsuleRadius);
    default: return glm::vec3(0.5f);
    }
}

struct TriggerBox {
    EntityID entity;
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};
    int32_t instance = -1;
};

struct TriggerEvent {
    EntityID trigger;
    EntityID other;
    int32_t instance = -1;
    bool enter = true;
};

// The comparisons are inclusive, so boxes that merely touch, one ending at x = 1 and the other
// starting there, overlap.
bool Overlaps(const TriggerBox& a, const TriggerBox& b) {
    return b.min.x <= a.max.x && a.min.x <= b.max.x && b.min.y <= a.max.y && a.min.y <= b.max.y &&
           b.min.z <= a.max.z && a.min.z <= b.max.z;
}

// Tests each scripted trigger against each non-trigger body; triggers are not tested against one
// another. Events are collected first and hooks called afterwards, so no hook runs while the world
// or the overlap lists are being walked.
void RunTriggerPass(core::World& world, LuaContext& context) {
    SystemState& state = State();
    std::vector<TriggerBox> triggers;
    std::vector<TriggerBox> others;
    world.Each<RigidBody, Transform>([&](EntityID id, RigidBody& body, Transform& transform) {
        const glm::vec3 half = HalfExtents(body);
        TriggerBox box{id, transform.position - half, transform.position + half, -1};
        if (!body.isTrigger) {
            others.push_back(box);
            return;
        }
        const Script* script = world.GetComponent<Script>(id);
        // A trigger left out here loses its stored overlaps. Once its script is enabled again,
        // bodies still inside count as entering anew.
        if (!script || !script->loaded || !script->enabled) return;
        box.instance = script->instance == kNoInstance ? -1 : static_cast<int32_t>(script->instance);
        triggers.push_back(box);
    });

    std::unordered_map<EntityID, std::vector<EntityID>> current;
    std::vector<TriggerEvent> events;
    for (const TriggerBox& trigger : triggers) {
        std::vector<EntityID>& inside = current[trigger.entity];
        for (const TriggerBox& other : others)
            if (Overlaps(trigger, other)) inside.push_back(other.entity);
        // Gives the reference below something lasting to bind to when the trigger has no earlier
        // list.
        static const std::vector<EntityID> kNone;
        const auto before = state.triggerOverlaps.find(trigger.entity);
        const std::vector<EntityID>& previous = before == state.triggerOverlaps.end() ? kNone : before->second;
        // With A and B inside before and B and C inside now, this loop reports C as entering and
        // the next reports A as leaving. A body that has died gets no exit event.
        for (const EntityID other : inside)
            if (std::find(previous.begin(), previous.end(), other) == previous.end())
                events.push_back({trigger.entity, other, trigger.instance, true});
        for (const EntityID other : previous)
            if (world.IsAlive(other) && std::find(inside.begin(), inside.end(), other) == inside.end())
                events.push_back({trigger.entity, other, trigger.instance, false});
    }
    state.triggerOverlaps = std::move(current);

    for (const TriggerEvent& event : events) {
        if (!world.IsAlive(event.trigger)) continue;
        // Looked up for each event, because an earlier hook in this loop may have destroyed the
        // instance.
        ScriptInstance* instance = context.FindInstance(event.instance);
        if (!instance || instance->moduleRef == -2) continue;
        const ScriptHook hook = event.enter ? ScriptHook::OnTriggerEnter : ScriptHook::OnTriggerExit;
        const double other = EntityToLuaNumber(event.other);
        std::string error;
        if (!context.CallHook(*instance, hook, EntityToLuaNumber(event.trigger), &other, error)) {
            RegisteredEngine()->SetLastError(error);
            if (ScriptInstance* again = context.FindInstance(event.instance))
                ReportScriptError(*again, ScriptHookName(hook), error);
        }
    }
}

// The order matters: the clock is set before any hook can read it, stale instances end before
// updates run, and triggers come last so that they see positions moved by this step's OnUpdate.
void ScriptUpdate(core::World& world, double dt) {
    LuaContext* context = ActiveContext();
    if (!context) return;
    SystemState& state = State();
    state.clock += dt;
    SetScriptTime(state.clock);

    std::vector<InstanceRecord> retired;
    for (auto it = state.instances.begin(); it != state.instances.end();) {
        const Script* script = world.GetComponent<Script>(it->first);
        // The enabled flag is not tested: a disabled script keeps its instance and only stops
        // getting OnUpdate and trigger events.
        if (script && script->loaded && static_cast<int32_t>(script->instance) == it->second.instance) {
            ++it;
            continue;
        }
        // Retired only after the loop, so that no OnDestroy hook runs while the map is being
        // iterated.
        retired.push_back(std::move(it->second));
        it = state.instances.erase(it);
    }
    // Oldest instance first, so the order never depends on the map.
    std::sort(retired.begin(), retired.end(),
              [](const InstanceRecord& a, const InstanceRecord& b) { return a.instance < b.instance; });
    for (const InstanceRecord& record : retired) Retire(record);

    std::erase_if(state.failedLoads, [&](const auto& entry) { return !world.IsAlive(entry.first); });

    // The list is a snapshot, and an earlier OnUpdate may have destroyed an entity further along
    // in it.
    for (const ScriptEntity& entry : CollectScriptEntities(world))
        if (world.IsAlive(entry.entity)) CallOnUpdate(static_cast<uint32_t>(entry.instance), entry.entity, dt);

    RunTriggerPass(world, *context);
}

} // namespace

// Keeps a pointer to the engine, which must therefore live until Shutdown. Records left from an
// earlier registration are dropped without OnDestroy.
void Register(core::World& world, ScriptEngine& engine) {
    SetRegisteredEngine(&engine);
    SystemState& state = State();
    state.clock = 0.0;
    state.instances.clear();
    state.failedLoads.clear();
    state.triggerOverlaps.clear();
    world.AddSystem({"ScriptInit", core::SystemPhase::PreUpdate, -20, ScriptInit});
    world.AddSystem({"ScriptUpdate", core::SystemPhase::Update, 50, ScriptUpdate});
    LogScripting.Info("Script system registered with ECS world");
}

// Returns ids by value rather than component pointers, so the caller can run hooks that alter
// Script components while going through the result.
std::vector<ScriptEntity> CollectScriptEntities(core::World& world) {
    std::vector<ScriptEntity> entities;
    world.Each<Script>([&](EntityID id, Script& script) {
        if (script.loaded && script.enabled && script.instance != kNoInstance)
            entities.push_back({id, static_cast<int32_t>(script.instance)});
    });
    return entities;
}

// Does nothing for an engine that is not the registered one, so a late call for an old engine
// cannot end the scripts of its successor.
void Shutdown(ScriptEngine& engine) {
    if (RegisteredEngine() != &engine) return;
    SystemState& state = State();
    std::vector<InstanceRecord> records;
    records.reserve(state.instances.size());
    for (auto& [entity, record] : state.instances) records.push_back(std::move(record));
    std::sort(records.begin(), records.end(),
              [](const InstanceRecord& a, const InstanceRecord& b) { return a.instance < b.instance; });
    state.instances.clear();
    for (const InstanceRecord& record : records) Retire(record);
    state.failedLoads.clear();
    state.triggerOverlaps.clear();
    // Cleared last, so the engine is still registered while the OnDestroy hooks run. From here on
    // ActiveContext returns null.
    SetRegisteredEngine(nullptr);
}

} // namespace nyra::scripting::script_system
