/*
 * Holds compiled shaders under a hash of their name, recompiles them from their source files on
 * request and tells listeners which keys changed. Reload first selects entries, then compiles them
 * one by one, and calls the listeners once at the end, so a listener looking up shaders sees the
 * whole batch updated. No function here takes a lock, so callers must serialise access.
 */
#include "rhi/ShaderLibrary.h"

#include <filesystem>

#include "core/Files.h"
#include "core/Log.h"
#include "rhi/ShaderCompiler.h"

namespace nyra::rhi {

ShaderLibrary& ShaderLibrary::Get() {
    static ShaderLibrary library;
    return library;
}

// The key depends on the name alone, so it can be computed without the entry being registered. The
// multiplication wraps modulo 2^64, which the hash relies on.
uint64_t ShaderLibrary::KeyOf(std::string_view name) {
    uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (char c : name) {
        // Without the cast, a byte above 127 would be sign-extended where char is signed, and keys
        // would differ between platforms.
        hash ^= static_cast<uint8_t>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

uint64_t ShaderLibrary::Register(std::string name, std::string sourcePath, ShaderStage stage,
                                 std::vector<uint8_t> spirv) {
    // Must be computed before name is moved from. Registering the same name again overwrites the
    // entry in place, without raising its revision or calling listeners.
    const uint64_t key = KeyOf(name);
    ShaderLibraryEntry& entry = m_Entries[key];
    entry.name = std::move(name);
    entry.sourcePath = std::move(sourcePath);
    entry.stage = stage;
    entry.spirv = std::move(spirv);
    entry.entryPoint = "main";
    entry.shader = std::make_unique<StageOnlyShader>(stage);
    return key;
}

const ShaderLibraryEntry* ShaderLibrary::Find(uint64_t key) const {
    auto it = m_Entries.find(key);
    return it == m_Entries.end() ? nullptr : &it->second;
}

std::vector<uint64_t> ShaderLibrary::Reload(const std::function<bool(const ShaderLibraryEntry&)>& which) {
    std::vector<ShaderLibraryEntry*> selected;
    std::vector<uint64_t> keys;
    for (auto& [key, entry] : m_Entries) {
        // An empty predicate selects every entry.
        if (which && !which(entry)) continue;
        selected.push_back(&entry);
        keys.push_back(key);
    }
    if (which)
        LogRHI.Info("ShaderLibrary: reloading {} of {} shaders...", selected.size(), m_Entries.size());
    else
        LogRHI.Info("ShaderLibrary: reloading all {} shaders...", m_Entries.size());
    std::vector<uint64_t> changed;
    for (size_t i = 0; i < selected.size(); ++i) {
        ShaderLibraryEntry& entry = *selected[i];
        const uint64_t key = keys[i];
        const std::optional<std::string> source = core::ReadWholeFile(entry.sourcePath);
        if (!source) {
            LogRHI.Warn("ShaderLibrary: failed to reload '{}' from '{}'", entry.name, entry.sourcePath);
            continue;
        }
        // The compiler sees a scratch copy in another folder, so the folder of the real source is
        // passed along for its includes to be found.
        const std::string includeDir = std::filesystem::path(entry.sourcePath).parent_path().string();
        ShaderCompileResult result = CompileGLSL(*source, entry.stage, includeDir);
        if (result.spirv.empty()) {
            // The entry keeps its previous code, so its pipelines stay as they are.
            LogRHI.Warn("ShaderLibrary: failed to recompile '{}'", entry.name);
            continue;
        }
        // Unchanged code is no change: its pipelines need no rebuild.
        const bool same = result.spirv == entry.spirv && result.stage == entry.stage;
        entry.spirv = std::move(result.spirv);
        entry.stage = result.stage;
        entry.entryPoint = result.entryPoint;
        // Replaced even when the code is unchanged, so a raw pointer to the previous shader object
        // must not be kept across a reload.
        entry.shader = std::make_unique<StageOnlyShader>(entry.stage);
        if (!same) {
            ++entry.revision;
            changed.push_back(key);
        }
        LogRHI.Info("ShaderLibrary: reloaded '{}'", entry.name);
    }
    LogRHI.Info("ShaderLibrary: reload complete");
    LogRendering.Info("Shaders reloaded via hot-reload");
    if (!changed.empty()) {
        // Copy first: a listener may add or remove listeners.
        const auto listeners = m_Listeners;
        for (const auto& [id, listener] : listeners) listener(changed);
    }
    return changed;
}

uint64_t ShaderLibrary::AddReloadListener(ReloadListener listener) {
    // Ids only count up, so removing one listener cannot hit another added later.
    const uint64_t id = m_NextListenerId++;
    m_Listeners.emplace_back(id, std::move(listener));
    return id;
}

void ShaderLibrary::RemoveReloadListener(uint64_t id) {
    std::erase_if(m_Listeners, [id](const auto& entry) { return entry.first == id; });
}

// The path is ignored: all registered shaders are recompiled, whichever file changed.
void ReloadAllShaders(const std::string& /*changedPath*/) { ShaderLibrary::Get().Reload(); }

} // namespace nyra::rhi
