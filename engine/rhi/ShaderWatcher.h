// The rebuild rules of shader hot reload, as the callback the hot-reload system calls with a
// changed file: a file that is an entry's source recompiles that entry; a file that is no
// entry's source (an #include) recompiles every entry whose source lies in the same folder.
// Entries whose SPIR-V changes reach the library's listeners, which rebuild their pipelines;
// an entry whose compile fails keeps its code, so its pipelines stay as they are. Watching
// and debouncing are the hot-reload system's. Main thread only.
#pragma once

#include <cstddef>
#include <string>

namespace nyra::rhi {

class ShaderLibrary;

class ShaderWatcher {
public:
    explicit ShaderWatcher(ShaderLibrary& library) : m_Library(library) {}

    // Reloads what the rules select for the changed file; returns the number of entries that
    // got new SPIR-V.
    size_t OnFileChanged(const std::string& path);
    // The same, as the hot-reload callback.
    void operator()(const std::string& path) { OnFileChanged(path); }

private:
    ShaderLibrary& m_Library;
};

// The folder of the engine's GLSL sources: "<working dir>/engine/rhi/private/vulkan/shaders"
// when that exists (a developer running from the source tree), else "" (nothing can be
// reloaded). No path of the build machine is compiled in.
std::string FindShaderSourceDirectory();

} // namespace nyra::rhi
