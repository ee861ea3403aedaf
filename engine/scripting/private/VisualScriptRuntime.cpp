/*
 * Runs the script graphs attached to entities and halts them all while one sits at a breakpoint.
 * Tick matches each ScriptGraph component to an instance, loads what is missing, dispatches
 * create, update and input events, then contacts, and last retires instances whose component is
 * gone. Components and the stop state refer to instances by index into m_Instances, so spent slots
 * are emptied but not erased. CheckBreakpoint copies a paused executor's state into m_Stop; Tick
 * then does nothing until Resume clears it and runs that executor on.
 */
#include "scripting/VisualScriptRuntime.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/Log.h"
#include "core/ContentNumbers.h"
#include "core/VirtualFileSystem.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::editor {
namespace {

// Absolute against the working directory, lexically normalised and lower-cased.
std::string FoldedPath(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // Without an absolute form the path is folded as given, so two spellings that differ in case
    // still match.
    if (error) absolute = path;
    std::string text = absolute.lexically_normal().generic_string();
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The plain comparison comes first because folding builds path objects. "Scripts/Door.graph" and
// "scripts/./door.graph" count as the same.
bool SamePath(const std::string& a, const std::string& b) { return a == b || FoldedPath(a) == FoldedPath(b); }

glm::vec3 HalfExtents(const RigidBody& body) {
    switch (body.shapeType) {
    case 0: return glm::vec3(body.radius);
    case 1: return body.halfExtents;
    // The capsule stands along y, its caps adding to the half height: radius 0.5 and half height 1
    // give (0.5, 1.5, 0.5).
    case 2: return glm::vec3(body.capsuleRadius, body.capsuleRadius + body.capsuleHalfHeight, body.capsuleRadius);
    default: return glm::vec3(0.5f);
    }
}

struct ContactBox {
    EntityID entity;
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};
    bool trigger = false;
};

// Touching counts as overlap: a box ending at x = 1 meets one that starts at x = 1, if y and z
// overlap too.
bool Overlaps(const ContactBox& a, const ContactBox& b) {
    return b.min.x <= a.max.x && a.min.x <= b.max.x && b.min.y <= a.max.y && a.min.y <= b.max.y &&
           b.min.z <= a.max.z && a.min.z <= b.max.z;
}

// trigger is the flag of body, the scripted side that receives the event; other comes from the
// list of non-trigger bodies.
struct ContactEvent {
    EntityID body;
    EntityID other;
    bool trigger = false;
};

} // namespace

std::shared_ptr<const VisualScriptGraph> VisualScriptRuntime::LoadGraph(const std::string& path) {
    if (const auto it = m_GraphCache.find(path); it != m_GraphCache.end()) return it->second;
    // A component whose graph failed asks again on each step; this keeps it from reading the file
    // and logging the warning every time.
    if (m_FailedPaths.count(path)) return nullptr;
    const std::optional<std::vector<uint8_t>> data = core::VirtualFileSystem::Get().ReadFile(path);
    std::shared_ptr<VisualScriptGraph> graph;
    std::string refusal = "not found";
    if (data) {
        const core::ContentNumberScope numbers(LogScripting, "ScriptGraph", path);
        graph = ParseVisualScriptGraph(std::string(data->begin(), data->end()), fileLimits, path, &refusal);
    }
    if (!graph) {
        LogScripting.Warn("ScriptGraph {}: {}", path, refusal);
        m_FailedPaths[path] = true;
        return nullptr;
    }
    // A graph with findings is used all the same.
    for (const std::string& finding : graph->Validate()) LogScripting.Warn("ScriptGraph {}: {}", path, finding);
    graph->Program(); // compiled now rather than by the first instance's first step
    m_GraphCache[path] = graph;
    return graph;
}

bool VisualScriptRuntime::BreakpointAt(const VisualScriptInstance& instance, int32_t node) const {
    if (m_Breakpoints.empty() || !instance.graph || instance.graph->Nodes().empty()) return false;
    const auto& nodes = instance.graph->Nodes();
    const auto it = std::find_if(nodes.begin(), nodes.end(), [&](const VisualScriptNode& n) { return n.id == node; });
    if (it == nodes.end()) return false;
    // The executor reports a node id while breakpoints hold positions in Nodes(), hence the
    // conversion. The index is compared before the path, which is the costlier test.
    const int32_t index = static_cast<int32_t>(it - nodes.begin());
    for (const VisualScriptBreakpoint& b : m_Breakpoints)
        if (b.nodeIndex == index && SamePath(b.path, instance.path)) return true;
    return false;
}

// Brings m_Stop in line with one instance after it has run, and returns whether that instance is
// paused. An instance that is not paused clears the stop only if the stop was its own.
bool VisualScriptRuntime::CheckBreakpoint(int32_t instanceIndex) {
    VisualScriptInstance* instance = instanceIndex >= 0 && static_cast<size_t>(instanceIndex) < m_Instances.size()
                                         ? m_Instances[static_cast<size_t>(instanceIndex)].get()
                                         : nullptr;
    if (instance && instance->graph && instance->executor.paused) {
        // Read before m_Stop is replaced, so a stop that is merely refreshed is not logged again;
        // onStop is called either way.
        const bool already = m_Stop.stopped;
        VisualScriptDebugState stop;
        stop.stopped = true;
        stop.entity = instance->entity;
        stop.path = instance->path;
        stop.instanceIndex = instanceIndex;
        const auto& nodes = instance->graph->Nodes();
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i].id != instance->executor.pausedNode) continue;
            stop.nodeIndex = static_cast<int32_t>(i);
            stop.nodeType = nodes[i].typeName;
            break;
        }
        for (const auto& [name, value] : instance->executor.variables) stop.variables.push_back({name, value});
        // Sorted so that the listing does not depend on the order of the executor's container.
        std::sort(stop.variables.begin(), stop.variables.end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
        m_Stop = std::move(stop);
        if (!already) LogScripting.Info("ScriptGraph {} stopped at node {} ({})", m_Stop.path, m_Stop.nodeIndex, m_Stop.nodeType);
        if (onStop) onStop(true);
        return true;
    }
    if (m_Stop.stopped && m_Stop.instanceIndex == instanceIndex) {
        m_Stop = VisualScriptDebugState{};
        if (onStop) onStop(false);
    }
    return false;
}

void VisualScriptRuntime::AddBreakpoint(const std::string& path, int32_t nodeIndex) {
    m_Breakpoints.push_back({path, nodeIndex});
}

// Erases one entry per call, and the path must be spelled as it was added. AddBreakpoint keeps
// duplicates, so a breakpoint added twice needs two removals.
bool VisualScriptRuntime::RemoveBreakpoint(const std::string& path, int32_t nodeIndex) {
    const auto it = std::find_if(m_Breakpoints.begin(), m_Breakpoints.end(), [&](const VisualScriptBreakpoint& b) {
        return b.nodeIndex == nodeIndex && b.path == path;
    });
    if (it == m_Breakpoints.end()) return false;
    m_Breakpoints.erase(it);
    return true;
}

// Returns false only when nothing was stopped. If the instance has lost its graph meanwhile, the
// stop is still lifted and the result is true.
bool VisualScriptRuntime::Resume(core::World& world, bool step) {
    if (!m_Stop.stopped) return false;
    const int32_t index = m_Stop.instanceIndex;
    // Cleared before the run, so that CheckBreakpoint below treats a pause at the next node as a
    // new stop: a step reports false, then true.
    m_Stop = VisualScriptDebugState{};
    if (onStop) onStop(false);
    VisualScriptInstance* instance =
        index >= 0 && static_cast<size_t>(index) < m_Instances.size() ? m_Instances[static_cast<size_t>(index)].get() : nullptr;
    if (!instance || !instance->graph) return true;
    VisualScriptExecutor& executor = instance->executor;
    // Reset before Run, so a paused flag found afterwards means that the run stopped again.
    executor.paused = 0;
    executor.resume = 1;
    executor.step = step ? 1 : 0;
    // Hold the graph: the run may not outlive it even if the instance were retired meanwhile.
    const std::shared_ptr<const VisualScriptGraph> graph = instance->graph;
    executor.Run(*graph, world);
    // A step that runs to the end of the chain leaves nothing pending: the graphs run on
    // rather than stop at whatever node the next step dispatches.
    if (!executor.paused) executor.step = 0;
    CheckBreakpoint(index);
    return true;
}

bool VisualScriptRuntime::Continue(core::World& world) { return Resume(world, false); }
bool VisualScriptRuntime::Step(core::World& world) { return Resume(world, true); }

void VisualScriptRuntime::Tick(core::World& world, float dt) {
    if (m_Stop.stopped) return;

    struct Live {
        EntityID entity;
        int64_t index;
    };
    struct Load {
        EntityID entity;
        std::string path;
    };
    // The walk only gathers work. Loading and dispatching wait until it is over, since scripts can
    // spawn entities and would change what is being iterated.
    std::vector<Live> live;
    std::vector<Load> load;
    live.reserve(m_Instances.size());
    world.Each<ScriptGraph>([&](EntityID id, ScriptGraph& scriptGraph) {
        // The length is bounded by the array because a path that fills it has no terminator.
        const std::string_view path(scriptGraph.path, strnlen(scriptGraph.path, sizeof(scriptGraph.path)));
        if (path.empty()) {
            // An empty path does not detach: a component that already has an instance keeps
            // running it.
            if (scriptGraph.instance != -1) live.push_back({id, scriptGraph.instance});
            return;
        }
        const int64_t index = scriptGraph.instance;
        const VisualScriptInstance* instance =
            index >= 0 && static_cast<size_t>(index) < m_Instances.size() ? m_Instances[static_cast<size_t>(index)].get() : nullptr;
        // An instance's graph came from the cache under its own path, and cached graphs are never
        // replaced: the same path means the cached graph, without building a key every step.
        if (instance && instance->entity == id && instance->graph && instance->path == path)
            live.push_back({id, index});
        else
            load.push_back({id, std::string(path)});
    });

    for (const Load& entry : load) {
        const std::shared_ptr<const VisualScriptGraph> graph = LoadGraph(entry.path);
        ScriptGraph* scriptGraph = world.GetComponent<ScriptGraph>(entry.entity);
        if (!scriptGraph) continue;
        const int64_t old = scriptGraph->instance;
        if (old >= 0 && static_cast<size_t>(old) < m_Instances.size()) {
            VisualScriptInstance& previous = *m_Instances[static_cast<size_t>(old)];
            // Only the entity's own instance is emptied. An index that came with a copied
            // component belongs to another entity, whose script must go on.
            if (previous.entity == entry.entity) { // a path change: no "On Destroy"
                previous.executor.stack.clear();
                previous.executor.paused = previous.executor.step = previous.executor.resume = 0;
                previous.graph.reset();
                previous.entity = kNullEntity;
            }
        }
        if (!graph) {
            scriptGraph->instance = -1;
            continue;
        }
        auto instance = std::make_unique<VisualScriptInstance>();
        instance->graph = graph;
        instance->entity = entry.entity;
        instance->path = entry.path;
        instance->executor.runtime = this;
        instance->executor.maxValueDepth = maxValueDepth;
        VisualScriptInstance* raw = instance.get();
        // Capturing the raw pointer works because the instance sits behind a unique_ptr: its
        // address holds when m_Instances grows, and the callback lives inside that same instance.
        instance->executor.breakpoint = [this, raw](int32_t node) { return !m_Breakpoints.empty() && BreakpointAt(*raw, node); };
        // Taken before the push, so it is the new instance's slot: with three instances present
        // the fourth gets index 3.
        const int64_t index = static_cast<int64_t>(m_Instances.size());
        m_Instances.push_back(std::move(instance));
        scriptGraph->instance = index;
        live.push_back({entry.entity, index});
    }

    for (const Live& entry : live) {
        if (entry.index < 0 || static_cast<size_t>(entry.index) >= m_Instances.size()) continue;
        VisualScriptInstance& instance = *m_Instances[static_cast<size_t>(entry.index)];
        // Checked again because a script run earlier in this loop may have destroyed the entity or
        // removed its component.
        const ScriptGraph* scriptGraph = world.IsAlive(entry.entity) ? world.GetComponent<ScriptGraph>(entry.entity) : nullptr;
        if (!instance.graph || !scriptGraph || !scriptGraph->enabled) continue;
        // The cache holds every graph for the runtime's life, so nothing the dispatches do can
        // release this one under them (a copy of the pointer would cost two atomic operations
        // per instance and step).
        const VisualScriptGraph& graph = *instance.graph;
        const auto index = static_cast<int32_t>(entry.index);
        if (!instance.created) {
            // Set before the dispatch, so a breakpoint inside the create event does not make it
            // start over on the next Tick.
            instance.created = true;
            instance.executor.Dispatch(graph, kEventCreate, world, entry.entity, dt);
            // Leaving here drops the rest of the step for the other instances, contacts and
            // retiring included; Resume runs on only the stopped executor.
            if (Stopped(instance, index)) return;
        }
        if (!world.IsAlive(entry.entity)) continue;
        instance.executor.Dispatch(graph, kEventUpdate, world, entry.entity, dt);
        if (Stopped(instance, index)) return;
        if (!world.IsAlive(entry.entity)) continue;
        instance.executor.DispatchInput(graph, world, entry.entity, dt, actionActive);
        if (Stopped(instance, index)) return;
    }

    bool stopped = false;
    ContactPass(world, dt, stopped);
    if (stopped) return;
    // Comes last, so entities destroyed by the dispatches above get their destroy event in the
    // same step.
    RetirePass(world, dt);
}

void VisualScriptRuntime::ContactPass(core::World& world, float dt, bool& stopped) {
    std::vector<ContactBox> bodies;
    std::vector<ContactBox> others;
    world.Each<RigidBody, Transform>([&](EntityID id, RigidBody& body, Transform& transform) {
        const glm::vec3 half = HalfExtents(body);
        const ContactBox box{id, transform.position - half, transform.position + half, body.isTrigger};
        // Triggers are never the other side. A scripted trigger overlapping a crate gets a trigger
        // event naming the crate, while the crate gets none for the trigger.
        if (!body.isTrigger) others.push_back(box);
        if (world.HasComponent<ScriptGraph>(id)) bodies.push_back(box);
    });

    std::unordered_map<EntityID, std::vector<EntityID>> current;
    std::vector<ContactEvent> events;
    static const std::vector<EntityID> kNone;
    for (const ContactBox& body : bodies) {
        std::vector<EntityID>& touching = current[body.entity];
        for (const ContactBox& other : others)
            if (other.entity != body.entity && Overlaps(body, other)) touching.push_back(other.entity);
        const auto before = m_PreviousContacts.find(body.entity);
        const std::vector<EntityID>& previous = before == m_PreviousContacts.end() ? kNone : before->second;
        for (const EntityID other : touching)
            if (std::find(previous.begin(), previous.end(), other) == previous.end())
                events.push_back({body.entity, other, body.trigger});
    }
    // Stored before the events go out, so a breakpoint among them does not make the same contacts
    // look new on the next pass.
    m_PreviousContacts = std::move(current);

    for (const ContactEvent& event : events) {
        // An event handled earlier in this loop may have destroyed the body.
        if (!world.IsAlive(event.body)) continue;
        const ScriptGraph* scriptGraph = world.GetComponent<ScriptGraph>(event.body);
        if (!scriptGraph || scriptGraph->instance < 0 || static_cast<size_t>(scriptGraph->instance) >= m_Instances.size()) continue;
        const auto index = static_cast<int32_t>(scriptGraph->instance);
        VisualScriptInstance& instance = *m_Instances[static_cast<size_t>(index)];
        if (!instance.graph) continue;
        const std::shared_ptr<const VisualScriptGraph> graph = instance.graph;
        instance.executor.Dispatch(*graph, event.trigger ? kEventTrigger : kEventCollision, world, event.body, dt,
                                   event.other);
        if (CheckBreakpoint(index)) {
            stopped = true;
            return;
        }
    }
}

void VisualScriptRuntime::RetirePass(core::World& world, float dt) {
    for (size_t i = 0; i < m_Instances.size(); ++i) {
        VisualScriptInstance& instance = *m_Instances[i];
        if (!instance.graph || instance.entity.generation == 0) continue;
        const ScriptGraph* scriptGraph = world.IsAlive(instance.entity) ? world.GetComponent<ScriptGraph>(instance.entity) : nullptr;
        // An instance lives while its entity's component points back at this slot. A dead entity,
        // a removed component or a different index all end it.
        if (scriptGraph && scriptGraph->instance == static_cast<int64_t>(i)) continue;
        const std::shared_ptr<const VisualScriptGraph> graph = instance.graph;
        // An instance that never got its create event, such as one disabled from the start, gets
        // no destroy event either.
        if (instance.created) instance.executor.Dispatch(*graph, kEventDestroy, world, instance.entity, dt);
        // A pause inside the destroy event is discarded: the graph is released just below, so
        // there would be nothing to resume.
        if (instance.executor.paused) {
            instance.executor.stack.clear();
            instance.executor.paused = instance.executor.step = instance.executor.resume = 0;
        }
        instance.graph.reset();
        instance.entity = kNullEntity;
    }
}

namespace visual_script_system {
core::SystemDescriptor MakeSystem(VisualScriptRuntime& runtime) {
    // The callback holds the runtime by reference, so the runtime must outlive the registered
    // system.
    return {"VisualScriptUpdate", core::SystemPhase::Update, 80,
            [&runtime](core::World& world, double dt) { runtime.Tick(world, static_cast<float>(dt)); }};
}
} // namespace visual_script_system

} // namespace nyra::editor
