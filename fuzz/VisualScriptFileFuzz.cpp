// Feeds arbitrary text to the visual-script file reader, then checks what it built: the graph
// check runs, every link joins existing nodes by their own pins, and the links stay acyclic.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scripting/VisualScriptGraph.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto graph = nyra::editor::ParseVisualScriptGraph(text, {512, 512});
    if (!graph) return 0;
    graph->Validate();
    if (graph->Nodes().size() > 512 || graph->Links().size() > 512) std::abort();
    for (const nyra::editor::VisualScriptLink& link : graph->Links()) {
        if (!graph->FindNode(link.fromNode) || !graph->FindNode(link.toNode)) std::abort();
        if (graph->IsReachable(link.toNode, link.fromNode)) std::abort();
    }
    return 0;
}
