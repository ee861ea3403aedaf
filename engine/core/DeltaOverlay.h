// The DLC delta layers that the virtual file system consults before any pak or loose file.
// Edited on the main thread only, while no other thread reads through the file system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/DeltaPak.h"

namespace nyra::core {

struct DeltaLayer {
    std::string label;
    std::string parentId;
    std::vector<DeltaEntry> entries;
    std::vector<uint8_t> payload;
};

enum class DeltaLookupKind : uint8_t { None, Removed, Payload };

struct DeltaLookup {
    DeltaLookupKind kind = DeltaLookupKind::None;
    size_t layer = 0;     // index of the deciding layer
    uint64_t offset = 0;  // within that layer's payload
    uint64_t size = 0;
    std::string label;
};

class DeltaOverlay {
public:
    // Appends the delta as the newest layer.
    void PushLayer(std::string label, DeltaPak pak);
    // Removes layers newest first, so a partly emptied overlay never shows an older state
    // above a newer one.
    void Clear();

    // The newest layer naming the path exactly decides: kind 2 hides it, any other kind
    // answers with its payload range (not range-checked here; the reader checks).
    DeltaLookup Lookup(std::string_view path) const;

    const std::vector<DeltaLayer>& Layers() const { return m_Layers; }

private:
    std::vector<DeltaLayer> m_Layers; // oldest first
};

} // namespace nyra::core
