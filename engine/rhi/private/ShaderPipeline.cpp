/*
 * Reruns a pipeline's build function whenever a library reload changes one of its shaders. The
 * constructor only subscribes to the library and does not build, so the owner makes the first
 * Build call. The subscription captures this, so the object must stay at its address, and the
 * library must outlive it because the destructor unsubscribes there.
 */
#include "rhi/ShaderPipeline.h"

#include <algorithm>

#include "core/Log.h"
#include "rhi/ShaderLibrary.h"

namespace nyra::rhi {

HotReloadPipeline::HotReloadPipeline(ShaderLibrary& library, std::string name, std::vector<uint64_t> shaderKeys,
                                     BuildFunction build)
    : m_Library(library), m_Name(std::move(name)), m_Keys(std::move(shaderKeys)), m_Build(std::move(build)) {
    m_ListenerId = m_Library.AddReloadListener([this](const std::vector<uint64_t>& keys) { OnReload(keys); });
}

HotReloadPipeline::~HotReloadPipeline() { m_Library.RemoveReloadListener(m_ListenerId); }

bool HotReloadPipeline::Build() {
    std::vector<const ShaderLibraryEntry*> shaders;
    for (uint64_t key : m_Keys) {
        // Entries are looked up afresh on each build and passed on in the order of m_Keys.
        const ShaderLibraryEntry* entry = m_Library.Find(key);
        if (!entry || entry->spirv.empty()) {
            LogRHI.Warn("Pipeline '{}': a shader has no code; keeping the previous pipeline", m_Name);
            return false;
        }
        shaders.push_back(entry);
    }
    if (!m_Build || !m_Build(shaders)) {
        LogRHI.Warn("Pipeline '{}': rebuild failed; keeping the previous pipeline", m_Name);
        return false;
    }
    // Raised only after a successful build, so an unchanged revision means the earlier pipeline
    // still stands.
    ++m_Revision;
    return true;
}

void HotReloadPipeline::OnReload(const std::vector<uint64_t>& changedKeys) {
    const bool affected = std::any_of(m_Keys.begin(), m_Keys.end(), [&](uint64_t key) {
        return std::find(changedKeys.begin(), changedKeys.end(), key) != changedKeys.end();
    });
    if (!affected) return;
    if (Build()) LogRHI.Info("Pipeline '{}': rebuilt after shader reload", m_Name);
}

} // namespace nyra::rhi
