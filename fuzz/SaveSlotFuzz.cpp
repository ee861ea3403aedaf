// Feeds arbitrary bytes to the binary save-slot reader. Whatever it accepts must be a whole
// slot, and encoding what it decoded must give a slot that decodes the same way.
#include <cstdint>
#include <string>
#include <string_view>

#include "world/SaveSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using nyra::core::SaveSystem;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const auto slot = SaveSystem::DecodeBinarySlot(bytes, "fuzz", "fuzz.sav");
    if (slot) {
        if (size < SaveSystem::kSlotSize) __builtin_trap();
        if (slot->entityCount > SaveSystem::kMaxEntityCount || slot->name.size() > 63) __builtin_trap();
        const std::string again = SaveSystem::EncodeBinarySlot(slot->name, slot->savedAt, slot->entityCount);
        const auto decoded = SaveSystem::DecodeBinarySlot(again, "fuzz", "again.sav");
        if (!decoded || decoded->entityCount != slot->entityCount || decoded->savedAt != slot->savedAt)
            __builtin_trap();
    }

    // The input as a slot name: the header keeps at most 63 bytes, cut between characters.
    const std::string encoded = SaveSystem::EncodeBinarySlot(bytes, 0, 0);
    if (encoded.size() != SaveSystem::kSlotSize) __builtin_trap();
    const auto named = SaveSystem::DecodeBinarySlot(encoded, "fuzz", "named.sav");
    if (!named || named->name.size() > 63 || bytes.substr(0, named->name.size()) != named->name) __builtin_trap();
    return 0;
}
