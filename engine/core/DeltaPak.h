// DLC and patch delta paks: a body that adds, replaces or removes virtual paths, optionally
// followed by a 36-byte trailer "NDPS" + SHA-256 of the body. Pure parsing; any thread.
//
// Body (little-endian): "NDPK", version 1 (u32), entry count, index offset (>= 88), index size
// (u32 each), 4 reserved bytes, a 64-byte NUL-padded parent id, the payload up to the index
// offset, then entry-count records of name length (u32), name, kind (u8, 2 = removed), offset
// and size (u64 each, body offsets of the content inside the payload).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nyra::core {

enum class DeltaPakStatus : uint8_t { Ok = 0, BadMagic = 1, BadVersion = 2, Truncated = 3, BadParentId = 4 };

// "Ok", "BadMagic", "BadVersion", "Truncated", "BadParentId"; "?" for any other value.
const char* DeltaPakStatusName(DeltaPakStatus status);

inline constexpr uint8_t kDeltaKindRemoved = 2;
inline constexpr uint32_t kDeltaHeaderSize = 88;
inline constexpr size_t kDeltaTrailerSize = 36;

struct DeltaEntry {
    std::string name;
    uint8_t kind = 0;
    uint64_t offset = 0; // into the payload (body offset - 88); 0 for removed entries
    uint64_t size = 0;   // 0 for removed entries
};

struct DeltaPak {
    std::string parentId;
    std::vector<DeltaEntry> entries; // index order
    std::vector<uint8_t> payload;    // body bytes [88, index offset)
};

struct DeltaPakParseResult {
    DeltaPakStatus status = DeltaPakStatus::Truncated;
    std::optional<DeltaPak> pak; // set only for Ok
};

// The body: all but the last 36 bytes when the file is longer than 35 bytes and "NDPS" stands
// 36 bytes from its end; otherwise the whole file.
std::span<const uint8_t> StripDeltaSignature(std::span<const uint8_t> file);

// True when the file carries the "NDPS" trailer (longer than 35 bytes, marker in place).
bool HasDeltaSignature(std::span<const uint8_t> file);

// Every count, offset and size is checked against the body before it is used; any shortfall
// is Truncated and discards what was built.
DeltaPakParseResult ParseDeltaPak(std::span<const uint8_t> body);

} // namespace nyra::core
