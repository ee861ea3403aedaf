// The visual-script runtime: gives every entity with a ScriptGraph component an instance of its
// graph and drives it from the world's fixed step through the system "VisualScriptUpdate"
// (phase 1, order 80). It loads graphs on demand (parsed once per path, shared by every
// instance), runs "On Create" once, "On Update" and "On Input" every step, raises "On Collision"
// and "On Trigger" from box overlaps of its own (RigidBody shape sizes around the Transform
// position; the physics engine is not asked) and "On Destroy" when an instance's entity or
// component goes away. It also holds the breakpoints and the stop record of the debugger: a
// recorded stop freezes every visual script until Continue or Step. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "scripting/VisualScriptExecutor.h"
#include "scripting/VisualScriptGraph.h"
#include "world/EntityID.h"
#include "world/System.h"

namespace nyra::core {
class World;
}

namespace nyra::editor {

struct VisualScriptInstance {
    std::shared_ptr<const VisualScriptGraph> graph; // null once retired
    VisualScriptExecutor executor;
    EntityID entity{}; // null once retired
    bool created = false; // "On Create" has run
    std::string path;     // the component's path when the instance was made
};

struct VisualScriptBreakpoint {
    std::string path;
    int32_t nodeIndex = 0; // position of the node in the graph's node list
};

struct VisualScriptDebugState {
    struct Variable {
        std::string name;
        VisualScriptValue value;
    };
    bool stopped = false;
    EntityID entity{};
    std::string path;
    int32_t nodeIndex = 0;
    std::string nodeType;
    int32_t instanceIndex = -1;
    std::vector<Variable> variables; // sorted by name
};

class VisualScriptRuntime {
public:
    using AddForceCallback = std::function<bool(core::World&, EntityID, const glm::vec3& force)>;
    using PlaySoundCallback = std::function<void(const std::string& sound, const glm::vec3& position)>;
    using ActionActiveCallback = std::function<bool(const std::string& action)>;
    using StopCallback = std::function<void(bool stopped)>;

    // Each may be empty.
    AddForceCallback addForce;
    PlaySoundCallback playSound;
    ActionActiveCallback actionActive;
    StopCallback onStop;

    // How much one file may hold, and how deep a value read may go.
    VisualScriptFileLimits fileLimits;
    uint32_t maxValueDepth = 256;

    // One fixed step of every visual script in the world (nothing while a stop is recorded).
    void Tick(core::World& world, float dt);

    // The graph of a content path, read through the virtual file system and parsed once for the
    // runtime's life; each finding of the graph check is logged as "ScriptGraph {path}: {finding}".
    // Null for a missing file ("not found") or one that is no graph ("not a script graph file"),
    // logged once; later requests for it answer null at once.
    std::shared_ptr<const VisualScriptGraph> LoadGraph(const std::string& path);

    // After a dispatch that can stop: records the stop of a paused instance (logging "ScriptGraph
    // {} stopped at node {} ({})" for the first) and answers true; clears this instance's recorded
    // stop once it runs on. Calls `onStop` for each change.
    bool CheckBreakpoint(int32_t instanceIndex);

    // ---- Debugger ---------------------------------------------------------------------------
    void AddBreakpoint(const std::string& path, int32_t nodeIndex);
    // False when there was no such breakpoint.
    bool RemoveBreakpoint(const std::string& path, int32_t nodeIndex);
    // Clears the stop and runs the stopped instance on from the node it stopped at, until its
    // stack empties or the next breakpoint. False when nothing is stopped.
    bool Continue(core::World& world);
    // The same, stopping again before the node after the stopped one; when the chain ends
    // there instead, the graphs run on as after Continue.
    bool Step(core::World& world);

    const std::vector<VisualScriptBreakpoint>& Breakpoints() const { return m_Breakpoints; }
    const VisualScriptDebugState& StopRecord() const { return m_Stop; }
    const std::vector<std::unique_ptr<VisualScriptInstance>>& Instances() const { return m_Instances; }

private:
    bool Resume(core::World& world, bool step);
    // CheckBreakpoint for the instance at `index`, without the call when it has nothing to do.
    bool Stopped(const VisualScriptInstance& instance, int32_t index) {
        return (instance.executor.paused || m_Stop.stopped) && CheckBreakpoint(index);
    }
    bool BreakpointAt(const VisualScriptInstance& instance, int32_t node) const;
    void ContactPass(core::World& world, float dt, bool& stopped);
    void RetirePass(core::World& world, float dt);

    std::vector<VisualScriptBreakpoint> m_Breakpoints;
    VisualScriptDebugState m_Stop;
    std::vector<std::unique_ptr<VisualScriptInstance>> m_Instances; // only ever appended to
    std::unordered_map<std::string, std::shared_ptr<const VisualScriptGraph>> m_GraphCache;
    std::unordered_map<std::string, bool> m_FailedPaths;
    std::unordered_map<EntityID, std::vector<EntityID>> m_PreviousContacts;
};

namespace visual_script_system {
// "VisualScriptUpdate", phase 1, order 80: Tick with the fixed step. The runtime must outlive the
// world's ticks.
core::SystemDescriptor MakeSystem(VisualScriptRuntime& runtime);
} // namespace visual_script_system

} // namespace nyra::editor
