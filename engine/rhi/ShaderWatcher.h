// Watches shader source folders with inotify and rebuilds the shader library's entries when
// their files change. Rebuild rules: a changed file that is an entry's source recompiles
// that entry; a changed file that is no entry's source (an #include) recompiles every entry
// whose source lies in the same folder. A file counts as changed once no event has arrived
// for it during the debounce time, so an editor's several writes make one rebuild.
// Main thread only; Update never blocks.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace nyra::rhi {

class ShaderLibrary;

class ShaderWatcher {
public:
    explicit ShaderWatcher(double debounceSeconds = 0.1);
    ~ShaderWatcher();
    ShaderWatcher(const ShaderWatcher&) = delete;
    ShaderWatcher& operator=(const ShaderWatcher&) = delete;

    // Watches the folder (not its subfolders) for files ending in one of `extensions`
    // (".vert", ".frag", ".glsl", ".comp"). Returns false, after one log line, when inotify
    // is unavailable or the folder cannot be watched.
    bool WatchDirectory(const std::string& directory, std::vector<std::string> extensions);

    // Drains the pending events and returns the absolute paths whose debounce has passed.
    std::vector<std::string> Poll();

    // Poll, then reload what the rebuild rules select. Returns the number of entries that
    // got new SPIR-V.
    size_t Update(ShaderLibrary& library);

private:
    struct Watch {
        std::string directory; // absolute, normalised
        std::vector<std::string> extensions;
    };
    int m_Fd = -1;
    double m_Debounce;
    std::unordered_map<int, Watch> m_Watches;
    std::unordered_map<std::string, double> m_Pending; // path -> time of its last event
};

} // namespace nyra::rhi
