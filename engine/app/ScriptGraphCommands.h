// The "scriptgraph.*" console commands: the debugger of the script graphs (visual scripts) that
// entities run. A breakpoint names a graph file and the position of a node in its node list;
// when a running graph reaches that node, every script graph stops until "continue" or "step".
//
//   scriptgraph.break <path> <node>     stop before that node (alone: list the breakpoints)
//   scriptgraph.unbreak <path> <node>   remove it ("all": every breakpoint)
//   scriptgraph.continue                run the stopped graph on to its next stop or its end
//   scriptgraph.step                    run the stopped node and stop before the next one
//   scriptgraph.status                  the breakpoints and the stop report
//
// The stop report: "stopped at node 4 (Print Log) of Scripts/Walker.graph.json, entity 3:1,
// instance 0" and one line per graph variable ("  speed = 1.5"). Every failure is a reply;
// the commands log nothing themselves. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace nyra::core {
class World;
}
namespace nyra::editor {
class VisualScriptRuntime;
}

namespace nyra::app {

// What the commands reach of the engine; either may be null.
struct ScriptGraphCommandTarget {
    editor::VisualScriptRuntime* runtime = nullptr;
    core::World* world = nullptr;
};
using ScriptGraphCommandProvider = std::function<ScriptGraphCommandTarget()>;

// The reply of a "scriptgraph.*" command (its name and the words after it); "" for any other
// name.
std::string RunScriptGraphCommand(const ScriptGraphCommandTarget& target, const std::string& name,
                                  const std::vector<std::string>& args);
// The stop report of the runtime's stop record; "running" while nothing is stopped.
std::string ScriptGraphStopReport(const editor::VisualScriptRuntime& runtime);

// Registers the five commands over the provider, read afresh at every call (an empty one
// answers as if the engine had no runtime).
void RegisterScriptGraphCommands(ScriptGraphCommandProvider provider);

} // namespace nyra::app
