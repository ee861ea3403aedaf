// A pipeline built from shader-library entries that rebuilds itself when a hot reload gives
// one of them new SPIR-V. The owner's build callback makes the GPU objects from the entries
// and returns false when it could not; the pipeline it built before then stays in use.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nyra::rhi {

class ShaderLibrary;
struct ShaderLibraryEntry;

class HotReloadPipeline {
public:
    // Receives the entries in the order of the keys given at construction.
    using BuildFunction = std::function<bool(const std::vector<const ShaderLibraryEntry*>& shaders)>;

    HotReloadPipeline(ShaderLibrary& library, std::string name, std::vector<uint64_t> shaderKeys,
                      BuildFunction build);
    ~HotReloadPipeline();
    HotReloadPipeline(const HotReloadPipeline&) = delete;
    HotReloadPipeline& operator=(const HotReloadPipeline&) = delete;

    // Builds from the entries' current SPIR-V. False (one log line) when an entry is missing
    // or has no code, or the build callback fails.
    bool Build();

    // Number of successful builds so far.
    uint32_t Revision() const { return m_Revision; }
    const std::string& Name() const { return m_Name; }

private:
    void OnReload(const std::vector<uint64_t>& changedKeys);

    ShaderLibrary& m_Library;
    std::string m_Name;
    std::vector<uint64_t> m_Keys;
    BuildFunction m_Build;
    uint64_t m_ListenerId = 0;
    uint32_t m_Revision = 0;
};

} // namespace nyra::rhi
