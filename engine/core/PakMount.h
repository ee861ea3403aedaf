// One opened pak file: the header and the whole index in memory, file data read on request
// through one open handle with positioned reads. Filled once on the main thread by Open;
// afterwards ReadEntry may be called from any thread at once (pread shares no file position).
//
// Pak layout (little-endian): a 32-byte PakHeader; the entries' stored bytes; at indexOffset,
// entryCount records of name length (u32), name bytes, data offset, stored size, original
// size (u64 each) and the CRC-32 of the original bytes (u32); a signed pak (flags bit 2) ends
// with the SHA-256 of every byte before those last 32. An entry whose stored size differs from
// its original size is compressed: in a version 1 pak it is one raw LZ4 block; in a version 2
// pak it is a block table followed by independent raw LZ4 blocks. The table is the block size
// B (u32, bytes of original content per block) and then one u32 stored size per block, for
// ceil(original size / B) blocks; the blocks follow the table back to back and fill the rest
// of the entry exactly, and block i decodes to bytes [i * B, min((i + 1) * B, original size)).
// The index's CRC-32 covers the whole original content in both versions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nyra::core {

struct PakHeader {
    uint32_t magic = 0x4B41504Eu; // "NPAK" read as a little-endian u32
    uint32_t version = 2;
    uint32_t entryCount = 0;
    uint32_t indexOffset = 0;
    uint32_t indexSize = 0;
    uint32_t flags = 0;
    uint64_t reserved = 0;
};

inline constexpr uint32_t kPakMagic = 0x4B41504Eu;
// The version the writer produces; readers also accept kPakOldestVersion and every version up to it.
inline constexpr uint32_t kPakVersion = 2;
inline constexpr uint32_t kPakOldestVersion = 1;
// Original bytes per LZ4 block in the entries the writer compresses.
inline constexpr uint32_t kPakLz4BlockSize = uint32_t{256} << 10;
inline constexpr uint32_t kPakHeaderSize = 32;
inline constexpr uint32_t kPakFlagCompressed = 1u << 0;
inline constexpr uint32_t kPakFlagSigned = 1u << 2;
inline constexpr uint32_t kPakSignatureSize = 32;
// The largest index a pak may declare; a larger one refuses the pak.
inline constexpr uint32_t kPakMaxIndexSize = uint32_t{256} << 20;
// Name length, three u64 fields and the CRC: the smallest index record (empty name).
inline constexpr uint32_t kPakMinRecordSize = 4 + 8 + 8 + 8 + 4;

struct PakEntry {
    std::string name;
    uint64_t dataOffset = 0;
    uint64_t storedSize = 0;
    uint64_t uncompressedSize = 0;
    uint32_t crc = 0;

    bool IsCompressed() const { return storedSize != uncompressedSize; }
};

class PakMount {
public:
    PakMount() = default;
    ~PakMount();
    PakMount(const PakMount&) = delete;
    PakMount& operator=(const PakMount&) = delete;
    PakMount(PakMount&& other) noexcept;
    PakMount& operator=(PakMount&& other) noexcept;

    // Opens the pak and reads its index; the file stays open until the mount is destroyed.
    // A file that cannot be opened, or is no regular file (a FIFO is refused, never waited
    // on), gives false without a log line (the caller reports). A file that is no valid pak
    // (short header, wrong magic or version, an index or entry outside the file, an index
    // larger than kPakMaxIndexSize, a signature trailer that does not match) gives false with one Asset
    // error "Invalid pak file: <path> (<reason>)" and leaves the mount unopened. Records naming the
    // same path: the later one wins. Entries whose names leave the content root (absolute,
    // or a ".." climbing above it) are dropped with one Asset warning each.
    bool Open(std::string_view path);

    // Exact, case-sensitive match; no normalisation here.
    bool Contains(std::string_view name) const;
    const PakEntry* Find(std::string_view name) const;
    // Every entry name, in the index map's iteration order.
    std::vector<std::string> ListEntries() const;

    // The entry's original bytes: read with one positioned read, decoded when LZ4, and checked
    // against the stored CRC-32. The blocks of a version 2 entry are decoded and checked on the
    // job system's workers when the pool runs (on the calling thread otherwise). A short read, a
    // failed decode (a broken block, or a block table that is cut short, runs past the entry or
    // does not add up to it) or a CRC mismatch gives an empty optional and one Asset error naming
    // the entry. Any thread, job bodies included.
    std::optional<std::vector<uint8_t>> ReadEntry(const PakEntry& entry) const;

    bool IsOpen() const { return m_Opened; }
    const std::string& Path() const { return m_Path; }
    const PakHeader& Header() const { return m_Header; }
    const std::unordered_map<std::string, PakEntry>& Entries() const { return m_Entries; }

private:
    void Close();

    std::string m_Path;
    PakHeader m_Header;
    std::unordered_map<std::string, PakEntry> m_Entries;
    bool m_Opened = false;
    int m_Fd = -1;
};

} // namespace nyra::core
