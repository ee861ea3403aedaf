/*
 * Decodes a delta pak held in memory into its parent id, payload bytes and entry list. A caller
 * first looks for the signature trailer and cuts it off, then parses what remains; the trailer's
 * digest is not compared here. Parsing stops at the first failed check with a status and no pak,
 * so a caller never gets half an index.
 */
#include "core/DeltaPak.h"

#include <algorithm>
#include <cstring>

namespace nyra::core {

namespace {

uint32_t ReadU32(const uint8_t* p) {
    // Little-endian whatever the host, and byte by byte, so p needs no alignment: 01 02 00 00
    // reads as 513.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint64_t ReadU64(const uint8_t* p) { return uint64_t(ReadU32(p)) | (uint64_t(ReadU32(p + 4)) << 32); }

DeltaPakParseResult Fail(DeltaPakStatus status) { return DeltaPakParseResult{status, std::nullopt}; }

} // namespace

const char* DeltaPakStatusName(DeltaPakStatus status) {
    switch (status) {
    case DeltaPakStatus::Ok: return "Ok";
    case DeltaPakStatus::BadMagic: return "BadMagic";
    case DeltaPakStatus::BadVersion: return "BadVersion";
    case DeltaPakStatus::Truncated: return "Truncated";
    case DeltaPakStatus::BadParentId: return "BadParentId";
    }
    return "?";
}

bool HasDeltaSignature(std::span<const uint8_t> file) {
    return file.size() > 35 && std::memcmp(file.data() + file.size() - kDeltaTrailerSize, "NDPS", 4) == 0;
}

std::span<const uint8_t> StripDeltaSignature(std::span<const uint8_t> file) {
    return HasDeltaSignature(file) ? file.first(file.size() - kDeltaTrailerSize) : file;
}

DeltaPakParseResult ParseDeltaPak(std::span<const uint8_t> body) {
    const uint64_t length = body.size();
    const uint8_t* data = body.data();
    if (length < 4) return Fail(DeltaPakStatus::Truncated);
    // The magic is tested before the full header length, so a short foreign file reports BadMagic
    // rather than Truncated.
    if (std::memcmp(data, "NDPK", 4) != 0) return Fail(DeltaPakStatus::BadMagic);
    if (length < 8) return Fail(DeltaPakStatus::Truncated);
    if (ReadU32(data + 4) != 1) return Fail(DeltaPakStatus::BadVersion);
    if (length < kDeltaHeaderSize) return Fail(DeltaPakStatus::Truncated);

    const uint32_t entryCount = ReadU32(data + 8);
    const uint64_t indexOffset = ReadU32(data + 12);
    const uint64_t indexSize = ReadU32(data + 16);
    // Both are 32-bit, so their 64-bit sum cannot overflow.
    if (indexOffset < kDeltaHeaderSize || indexOffset + indexSize > length) return Fail(DeltaPakStatus::Truncated);

    DeltaPak pak;
    // The id sits in a fixed 64-byte field. Zeros at its end are cut, zeros inside it are kept,
    // and a field of only zeros gives an empty id.
    size_t idLength = 64;
    while (idLength > 0 && data[24 + idLength - 1] == 0) --idLength;
    pak.parentId.assign(reinterpret_cast<const char*>(data + 24), idLength);
    pak.payload.assign(data + kDeltaHeaderSize, data + indexOffset);

    // Records are read by count; each takes at least 21 bytes, which bounds what is reserved.
    constexpr uint64_t kMinRecord = 4 + 1 + 8 + 8;
    pak.entries.reserve(static_cast<size_t>(std::min<uint64_t>(entryCount, (length - indexOffset) / kMinRecord)));
    uint64_t cursor = indexOffset;
    for (uint32_t i = 0; i < entryCount; ++i) {
        // The cursor never passes length, so these subtractions cannot wrap; nameLength is added
        // to it only once the name is known to fit.
        if (length - cursor < 4) return Fail(DeltaPakStatus::Truncated);
        const uint64_t nameLength = ReadU32(data + cursor);
        cursor += 4;
        if (length - cursor < nameLength || length - cursor - nameLength < 1 + 8 + 8) {
            return Fail(DeltaPakStatus::Truncated);
        }
        DeltaEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(data + cursor), static_cast<size_t>(nameLength));
        cursor += nameLength;
        entry.kind = data[cursor];
        const uint64_t offset = ReadU64(data + cursor + 1);
        const uint64_t size = ReadU64(data + cursor + 9);
        cursor += 17;
        if (entry.kind != kDeltaKindRemoved) {
            // The order matters: once offset is at most indexOffset the subtraction cannot wrap,
            // whereas offset + size could overflow 64 bits.
            if (offset < kDeltaHeaderSize || offset > indexOffset || size > indexOffset - offset) {
                return Fail(DeltaPakStatus::Truncated);
            }
            // Rebased to pak.payload, which starts right after the header: offset kDeltaHeaderSize
            // + 10 becomes 10.
            entry.offset = offset - kDeltaHeaderSize;
            entry.size = size;
        }
        pak.entries.push_back(std::move(entry));
    }
    return DeltaPakParseResult{DeltaPakStatus::Ok, std::move(pak)};
}

} // namespace nyra::core
