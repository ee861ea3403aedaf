// The process-wide registry of shaders that can be rebuilt from their GLSL sources while the
// engine runs. Entries are keyed by the 64-bit hash of their name; a reload recompiles the
// sources, keeps an entry unchanged when its compile fails, and tells the listeners which
// entries got new SPIR-V so that their pipelines can be rebuilt. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rhi/RHI.h"

namespace nyra::rhi {

// A shader object that holds only its stage: what a reloaded entry carries until a pipeline
// builds GPU modules from its SPIR-V. Owns no GPU object.
class StageOnlyShader final : public IRHIShader {
public:
    explicit StageOnlyShader(ShaderStage stage) : m_Stage(stage) {}
    ShaderStage GetStage() const override { return m_Stage; }

private:
    ShaderStage m_Stage;
};

struct ShaderLibraryEntry {
    std::string name;
    std::string sourcePath; // read with ReadWholeFile; its folder is the #include folder
    std::vector<uint8_t> spirv;
    ShaderStage stage = ShaderStage::Vertex;
    std::string entryPoint = "main";
    std::unique_ptr<IRHIShader> shader;
    uint32_t revision = 0;  // raised by every reload that changed the code
};

class ShaderLibrary {
public:
    // Created empty on first use, lives until process exit.
    static ShaderLibrary& Get();

    static uint64_t KeyOf(std::string_view name);

    // Adds the entry, or replaces the one of the same name; `spirv` is its current code (the
    // compiled-in words, or empty to compile from the source on the first reload).
    uint64_t Register(std::string name, std::string sourcePath, ShaderStage stage, std::vector<uint8_t> spirv);
    const ShaderLibraryEntry* Find(uint64_t key) const;
    const ShaderLibraryEntry* Find(std::string_view name) const { return Find(KeyOf(name)); }
    size_t Size() const { return m_Entries.size(); }
    // Drops every entry and every reload listener, as on first use. Listener ids are never
    // reused, so removing an id from before the clear is a no-op.
    void Clear() {
        m_Entries.clear();
        m_Listeners.clear();
    }

    // Recompiles the entries `which` selects (every entry when it is empty), logging as a
    // hot reload does, and returns the keys of the entries whose SPIR-V changed. Listeners are
    // called with those keys when there is at least one.
    std::vector<uint64_t> Reload(const std::function<bool(const ShaderLibraryEntry&)>& which = {});

    // Called after a reload with the keys of the entries that got new SPIR-V. Returns an id
    // for RemoveReloadListener.
    using ReloadListener = std::function<void(const std::vector<uint64_t>& changedKeys)>;
    uint64_t AddReloadListener(ReloadListener listener);
    void RemoveReloadListener(uint64_t id);

    // Entries in map order, for the watcher's rebuild rules.
    const std::unordered_map<uint64_t, ShaderLibraryEntry>& Entries() const { return m_Entries; }

private:
    std::unordered_map<uint64_t, ShaderLibraryEntry> m_Entries;
    std::vector<std::pair<uint64_t, ReloadListener>> m_Listeners;
    uint64_t m_NextListenerId = 1;
};

// The hot-reload callback: recompiles every entry of the library. The changed path is not
// used; any watched change rebuilds everything.
void ReloadAllShaders(const std::string& changedPath);

} // namespace nyra::rhi
