/*
 * Console commands that debug visual script graphs: they list, set and remove breakpoints and run
 * a stopped graph on, wholly or by one node. RegisterScriptGraphCommands gives the console one
 * handler per table entry; on each call the handler asks the provider for the current target and
 * passes it to RunScriptGraphCommand, which chooses the action by name. Breakpoints and the stop
 * record live in the runtime, so nothing is remembered here between calls. Bad input and a missing
 * runtime or world are answered with text in the same way as success.
 */
#include "app/ScriptGraphCommands.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "app/private/EngineParse.h"
#include "core/Console.h"
#include "scripting/VisualScriptRuntime.h"

namespace nyra::app {
namespace {

using editor::VisualScriptRuntime;
using editor::VisualScriptValue;

struct CommandInfo {
    const char* name;
    const char* help;
};
// Both the registration list and the filter for known names. A name added here also needs a branch
// in RunScriptGraphCommand, or it is answered like scriptgraph.status.
constexpr CommandInfo kCommands[] = {
    {"scriptgraph.break", "Script graphs: stop before a node. Usage: scriptgraph.break <graph path> <node index> "
                          "(alone: list the breakpoints)"},
    {"scriptgraph.unbreak", "Script graphs: remove a breakpoint. Usage: scriptgraph.unbreak <graph path> <node index> | all"},
    {"scriptgraph.continue", "Script graphs: run the stopped graph on to its next stop or its end"},
    {"scriptgraph.step", "Script graphs: run the stopped node and stop before the next one"},
    {"scriptgraph.status", "Script graphs: the breakpoints and where the graphs stopped"},
};
constexpr const char* kNoRuntime = "no script graph runtime (the engine is not running)";

// The {:g} format drops trailing zeros, so 2.0 prints as 2 and 0.5 as 0.5. Strings are quoted so
// that an empty one still shows.
std::string ValueText(const VisualScriptValue& value) {
    switch (value.kind) {
    case VisualScriptValue::Kind::Float: return fmt::format("{:g}", value.f);
    case VisualScriptValue::Kind::Bool: return value.b ? "true" : "false";
    case VisualScriptValue::Kind::Vec3: return fmt::format("({:g}, {:g}, {:g})", value.v.x, value.v.y, value.v.z);
    case VisualScriptValue::Kind::String: return "\"" + value.s + "\"";
    case VisualScriptValue::Kind::Entity: return fmt::format("entity {}:{}", value.entity.index, value.entity.generation);
    }
    // Reached only when kind holds none of the listed values; leaving out a default case lets the
    // compiler warn about a kind that was added but not handled.
    return "?";
}

// The node's type when a loaded instance of the graph has that node; "" otherwise.
std::string NodeType(const VisualScriptRuntime& runtime, const std::string& path, int32_t node) {
    // The first instance of the path with a loaded graph decides; an index past its last node
    // gives "" and no further instance is tried. Only the upper end is checked, so node must not
    // be negative.
    for (const auto& instance : runtime.Instances()) {
        if (!instance->graph || instance->path != path) continue;
        const auto& nodes = instance->graph->Nodes();
        return node < static_cast<int32_t>(nodes.size()) ? nodes[static_cast<size_t>(node)].typeName : std::string();
    }
    return {};
}

std::string BreakpointList(const VisualScriptRuntime& runtime) {
    if (runtime.Breakpoints().empty()) return "no breakpoints";
    std::string text = "breakpoints:";
    for (const editor::VisualScriptBreakpoint& b : runtime.Breakpoints()) {
        const std::string type = NodeType(runtime, b.path, b.nodeIndex);
        text += fmt::format("\n  {} node {}{}", b.path, b.nodeIndex, type.empty() ? "" : " (" + type + ")");
    }
    return text;
}

// (path, node index) from the words, or a usage reply in `error`.
bool ParseBreakpoint(const std::vector<std::string>& args, const char* usage, std::string& path, int32_t& node,
                     std::string& error) {
    // Exactly two words are needed; with another count args[1] is not touched. The upper bound
    // keeps the cast to int32_t lossless: 2147483648 gets the usage text instead of wrapping to a
    // negative index.
    const std::optional<long long> index = args.size() == 2 ? detail::ParseInteger(args[1]) : std::nullopt;
    if (!index || *index < 0 || *index > INT32_MAX) {
        error = usage;
        return false;
    }
    path = args[0];
    node = static_cast<int32_t>(*index);
    return true;
}

// The graph need not be loaded: the breakpoint is set all the same, and the reply then lacks the
// node type in brackets. A pair already in the list is reported and not added twice.
std::string Break(VisualScriptRuntime& runtime, const std::vector<std::string>& args) {
    if (args.empty()) return BreakpointList(runtime);
    std::string path, error;
    int32_t node = 0;
    if (!ParseBreakpoint(args, "usage: scriptgraph.break <graph path> <node index>", path, node, error)) return error;
    const auto& list = runtime.Breakpoints();
    if (std::any_of(list.begin(), list.end(), [&](const auto& b) { return b.path == path && b.nodeIndex == node; }))
        return fmt::format("breakpoint already set: {} node {}", path, node);
    runtime.AddBreakpoint(path, node);
    const std::string type = NodeType(runtime, path, node);
    return fmt::format("breakpoint set: {} node {}{}", path, node, type.empty() ? "" : " (" + type + ")");
}

std::string Unbreak(VisualScriptRuntime& runtime, const std::vector<std::string>& args) {
    if (args.size() == 1 && args[0] == "all") {
        // Working on a copy keeps the loop independent of the removals, and its size still gives
        // the count for the reply.
        const std::vector<editor::VisualScriptBreakpoint> all = runtime.Breakpoints();
        for (const auto& b : all) runtime.RemoveBreakpoint(b.path, b.nodeIndex);
        return fmt::format("{} breakpoints removed", all.size());
    }
    std::string path, error;
    int32_t node = 0;
    // Only a lone "all" clears the list; "all 3" arrives here and means node 3 of a graph whose
    // path is "all".
    if (!ParseBreakpoint(args, "usage: scriptgraph.unbreak <graph path> <node index> | all", path, node, error))
        return error;
    return runtime.RemoveBreakpoint(path, node) ? fmt::format("breakpoint removed: {} node {}", path, node)
                                                : fmt::format("no breakpoint at {} node {}", path, node);
}

std::string Resume(VisualScriptRuntime& runtime, core::World* world, bool step) {
    // Tested before the world, so with nothing stopped the answer is the same whether or not a
    // world exists.
    if (!runtime.StopRecord().stopped) return "nothing is stopped";
    if (!world) return "no world";
    if (step) runtime.Step(*world);
    else runtime.Continue(*world);
    // Read after the run, so it describes the next stop if one was hit. Otherwise it says
    // "running", which only means that no stop is recorded.
    return ScriptGraphStopReport(runtime);
}

} // namespace

std::string ScriptGraphStopReport(const VisualScriptRuntime& runtime) {
    const editor::VisualScriptDebugState& stop = runtime.StopRecord();
    if (!stop.stopped) return "running";
    std::string text = fmt::format("stopped at node {} ({}) of {}, entity {}:{}, instance {}", stop.nodeIndex,
                                   stop.nodeType.empty() ? "?" : stop.nodeType, stop.path, stop.entity.index,
                                   stop.entity.generation, stop.instanceIndex);
    if (stop.variables.empty()) text += "\n  (no variables)";
    for (const auto& variable : stop.variables) text += "\n  " + variable.name + " = " + ValueText(variable.value);
    return text;
}

std::string RunScriptGraphCommand(const ScriptGraphCommandTarget& target, const std::string& name,
                                  const std::vector<std::string>& args) {
    // An unknown name gives an empty string, and does so before the runtime is looked at, so it is
    // never answered with the missing-runtime text.
    if (std::none_of(std::begin(kCommands), std::end(kCommands), [&](const CommandInfo& c) { return name == c.name; }))
        return {};
    if (!target.runtime) return kNoRuntime;
    VisualScriptRuntime& runtime = *target.runtime;
    if (name == "scriptgraph.break") return Break(runtime, args);
    if (name == "scriptgraph.unbreak") return Unbreak(runtime, args);
    if (name == "scriptgraph.continue") return Resume(runtime, target.world, false);
    if (name == "scriptgraph.step") return Resume(runtime, target.world, true);
    // scriptgraph.status is the one table name left at this point.
    return BreakpointList(runtime) + "\n" + ScriptGraphStopReport(runtime);
}

void RegisterScriptGraphCommands(ScriptGraphCommandProvider provider) {
    // All handlers share one provider, so any state it captured exists once and lives as long as
    // the last handler that holds it.
    auto shared = std::make_shared<const ScriptGraphCommandProvider>(std::move(provider));
    for (const CommandInfo& command : kCommands) {
        core::ConsoleSystem::Get().RegisterCommand(
            command.name, command.help, [shared, name = std::string(command.name)](const std::vector<std::string>& args) {
                // Asked for on each call, so a runtime or world replaced after registration is
                // picked up. An empty provider yields a default target instead of a call through
                // an empty function.
                const ScriptGraphCommandTarget target = *shared ? (*shared)() : ScriptGraphCommandTarget{};
                return RunScriptGraphCommand(target, name, args);
            });
    }
}

} // namespace nyra::app
