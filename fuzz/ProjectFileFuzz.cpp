// Feeds arbitrary text to the project file reader. It must never crash; an accepted file keeps
// every value inside its documented range.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/ProjectFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    nyra::app::ProjectDescriptor project;
    if (!nyra::app::ParseProjectText(text, "fuzz/project.nyraproj", project)) return 0;
    const nyra::app::ProjectSettings& s = project.settings;
    if (s.worldStreaming.cellSize < 1.0f) __builtin_trap();
    if (s.worldStreaming.ringRadius < 0 || s.worldStreaming.ringRadius > 8) __builtin_trap();
    if (project.directory != "fuzz") __builtin_trap();
    for (const auto& binding : s.inputBindings) {
        if (binding.name.empty() || binding.source.empty()) __builtin_trap();
    }
    (void)nyra::app::ResolveProjectPath(project, s.startupScene);
    return 0;
}
