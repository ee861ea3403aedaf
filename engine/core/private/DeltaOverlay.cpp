/*
 * Keeps a stack of delta layers and resolves a path against it, newest layer first. A lookup
 * returns no payload bytes, only the layer index with an offset and size taken from the matching
 * entry.
 */
#include "core/DeltaOverlay.h"

namespace nyra::core {

void DeltaOverlay::PushLayer(std::string label, DeltaPak pak) {
    DeltaLayer layer;
    layer.label = std::move(label);
    layer.parentId = std::move(pak.parentId);
    layer.entries = std::move(pak.entries);
    layer.payload = std::move(pak.payload);
    m_Layers.push_back(std::move(layer));
}

void DeltaOverlay::Clear() {
    while (!m_Layers.empty()) m_Layers.pop_back();
}

DeltaLookup DeltaOverlay::Lookup(std::string_view path) const {
    for (size_t i = m_Layers.size(); i-- > 0;) {
        const DeltaLayer& layer = m_Layers[i];
        for (const DeltaEntry& entry : layer.entries) {
            if (entry.name != path) continue;
            DeltaLookup result;
            result.layer = i;
            result.label = layer.label;
            if (entry.kind == kDeltaKindRemoved) {
                // A removal ends the search too, so a path deleted by an upper layer stays hidden
                // even when a lower one has it.
                result.kind = DeltaLookupKind::Removed;
            } else {
                result.kind = DeltaLookupKind::Payload;
                result.offset = entry.offset;
                result.size = entry.size;
            }
            return result;
        }
    }
    return {};
}

} // namespace nyra::core
