// Feeds arbitrary bytes to the delta-pak parser as a file and reads every entry of an accepted
// delta back through an overlay the way the virtual file system does.
#include <cstdint>

#include "core/DeltaOverlay.h"
#include "core/DeltaPak.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> file(data, size);
    nyra::core::DeltaPakParseResult result = nyra::core::ParseDeltaPak(nyra::core::StripDeltaSignature(file));
    if (result.status != nyra::core::DeltaPakStatus::Ok) return 0;

    nyra::core::DeltaOverlay overlay;
    const std::vector<nyra::core::DeltaEntry> entries = result.pak->entries;
    overlay.PushLayer("fuzz", std::move(*result.pak));
    const std::vector<uint8_t>& payload = overlay.Layers()[0].payload;
    for (const nyra::core::DeltaEntry& entry : entries) {
        const nyra::core::DeltaLookup hit = overlay.Lookup(entry.name);
        if (hit.kind != nyra::core::DeltaLookupKind::Payload) continue;
        // The parser promised every payload range lies inside the payload.
        if (hit.offset > payload.size() || hit.size > payload.size() - hit.offset) __builtin_trap();
        volatile uint8_t sink = 0;
        for (uint64_t i = 0; i < hit.size; ++i) sink = sink + payload[hit.offset + i];
    }
    return 0;
}
