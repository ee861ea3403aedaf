// Pak fixtures for the reader tests: a byte-level builder that can also write what no writer
// would (bad offsets, lying sizes), and a runner for the independent Python pak tool.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <lz4.h>

#include "core/Crc32.h"
#include "core/Sha256.h"

namespace nyra::test {

// Entry helpers turn a name and text into stored bytes with their original size and checksum, and
// BuildPak or BuildDeltaBody lays such entries out as a complete image in memory. Numbers go
// through the Put helpers, low byte first whatever the host. The builders copy an entry's claims
// into the index unchecked, so a test can change one field between the two steps and get an image
// with just that lie. Signing comes last, because the digest covers the bytes before it.
// RunPakTool takes another route: it hands a layout to an external script and reports its exit
// status.
inline std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Nothing ties these fields together: `original` and `crc` go into the index as they stand. The
// helpers below compute both from the uncompressed text, not from `stored`.
struct RawPakEntry {
    std::string name;
    std::vector<uint8_t> stored;
    uint64_t original = 0;
    uint32_t crc = 0;
};

inline RawPakEntry StoredEntry(std::string name, std::string_view text) {
    return RawPakEntry{std::move(name), Bytes(text), text.size(), core::Crc32(text.data(), text.size())};
}

inline RawPakEntry Lz4Entry(std::string name, std::string_view text) {
    // LZ4's worst case is larger than the input, for example 1019 bytes for 1000, so compression
    // cannot run out of room here.
    std::vector<uint8_t> block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(text.size()))));
    const int n = LZ4_compress_default(text.data(), reinterpret_cast<char*>(block.data()), static_cast<int>(text.size()),
                                       static_cast<int>(block.size()));
    // Cuts the unused tail; BuildPak takes the stored size from this vector's length.
    block.resize(static_cast<size_t>(n));
    return RawPakEntry{std::move(name), std::move(block), text.size(), core::Crc32(text.data(), text.size())};
}

// Little-endian by shifting: 0x01020304 is appended as 04 03 02 01.
inline void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A version 2 LZ4 entry: the block size, one stored size per block, then the blocks.
inline RawPakEntry BlockedLz4Entry(std::string name, std::string_view text, uint32_t blockSize) {
    // The size table precedes the blocks but is known only after compressing them, so sizes and
    // blocks grow in separate buffers and are joined at the end.
    std::vector<uint8_t> stored;
    PutU32(stored, blockSize);
    std::vector<uint8_t> blocks;
    // Ten characters with a block size of 4 give blocks of 4, 4 and 2, since substr clamps the
    // last one; the first block then starts at byte 4 + 3 * 4 = 16. The block size must not be 0,
    // or `at` would never advance.
    for (size_t at = 0; at < text.size(); at += blockSize) {
        const RawPakEntry block = Lz4Entry({}, text.substr(at, blockSize));
        PutU32(stored, static_cast<uint32_t>(block.stored.size()));
        blocks.insert(blocks.end(), block.stored.begin(), block.stored.end());
    }
    stored.insert(stored.end(), blocks.begin(), blocks.end());
    return RawPakEntry{std::move(name), std::move(stored), text.size(), core::Crc32(text.data(), text.size())};
}

// The caller must ensure that `at + 3` is inside the vector. Each byte is widened before shifting,
// so a high top byte does not land in the sign bit of an int.
inline uint32_t U32At(const std::vector<uint8_t>& in, size_t at) {
    return uint32_t(in[at]) | (uint32_t(in[at + 1]) << 8) | (uint32_t(in[at + 2]) << 16) | (uint32_t(in[at + 3]) << 24);
}
inline void PutU64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Overwrites in place without growing the vector, for patching a finished image: in BuildPak's
// output, `at` 12 is the index offset. Patching a signed image leaves its digest stale.
inline void SetU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Header, data blocks in order, index; with `sign`, flags bit 2 and the SHA-256 trailer. Version 1
// by default: the format shipped games' paks were written in.
inline std::vector<uint8_t> BuildPak(const std::vector<RawPakEntry>& entries, bool sign = false, uint32_t version = 1) {
    // Reserving the header first makes out.size() a true file offset from the start: the first
    // entry lands at 32, and after 5 stored bytes the next lands at 37.
    std::vector<uint8_t> out(32, 0);
    std::vector<uint8_t> index;
    for (const RawPakEntry& e : entries) {
        const uint64_t offset = out.size();
        out.insert(out.end(), e.stored.begin(), e.stored.end());
        PutU32(index, static_cast<uint32_t>(e.name.size()));
        index.insert(index.end(), e.name.begin(), e.name.end());
        PutU64(index, offset);
        PutU64(index, e.stored.size());
        PutU64(index, e.original);
        PutU32(index, e.crc);
    }
    const uint32_t indexOffset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), index.begin(), index.end());
    std::vector<uint8_t> header;
    header.insert(header.end(), {'N', 'P', 'A', 'K'});
    PutU32(header, version);
    PutU32(header, static_cast<uint32_t>(entries.size()));
    PutU32(header, indexOffset);
    PutU32(header, static_cast<uint32_t>(index.size()));
    PutU32(header, sign ? 4u : 0u);
    PutU64(header, 0);
    // The fields add up to 4 + 5 * 4 + 8 = 32 bytes, exactly the space reserved. A longer header
    // would overwrite the first entry's data.
    std::copy(header.begin(), header.end(), out.begin());
    if (sign) {
        // Hashed after the header is in place and before the trailer is appended, so the digest
        // covers the flags but not itself.
        const core::Sha256Digest digest = core::HashSha256(out.data(), out.size());
        out.insert(out.end(), digest.begin(), digest.end());
    }
    return out;
}

struct RawDeltaEntry {
    RawDeltaEntry(std::string n, uint8_t k, std::string c, std::optional<uint64_t> o = {}, std::optional<uint64_t> s = {})
        : name(std::move(n)), kind(k), content(std::move(c)), offset(o), size(s) {}
    std::string name;
    uint8_t kind = 1;
    std::string content;             // appended to the payload for kinds other than 2
    std::optional<uint64_t> offset;  // body offset; default: where the content was placed
    // Like `offset`, this changes only what the index claims; the payload still holds the whole
    // content.
    std::optional<uint64_t> size;
};

// A delta-pak body (no trailer): header, parent id, payload, index.
inline std::vector<uint8_t> BuildDeltaBody(const std::vector<RawDeltaEntry>& entries, std::string_view parent = "") {
    std::vector<uint8_t> payload, index;
    for (const RawDeltaEntry& e : entries) {
        uint64_t offset = 0, size = 0;
        if (e.kind != 2) {
            // 88 is the 24-byte header plus the 64-byte parent id. After 10 bytes of content the
            // next entry defaults to 98, whatever offset the index claims for the first.
            offset = 88 + payload.size();
            size = e.content.size();
            payload.insert(payload.end(), e.content.begin(), e.content.end());
        }
        PutU32(index, static_cast<uint32_t>(e.name.size()));
        index.insert(index.end(), e.name.begin(), e.name.end());
        index.push_back(e.kind);
        PutU64(index, e.offset.value_or(offset));
        PutU64(index, e.size.value_or(size));
    }
    std::vector<uint8_t> out{'N', 'D', 'P', 'K'};
    PutU32(out, 1);
    PutU32(out, static_cast<uint32_t>(entries.size()));
    PutU32(out, static_cast<uint32_t>(88 + payload.size()));
    PutU32(out, static_cast<uint32_t>(index.size()));
    PutU32(out, 0);
    // The id field stays 64 bytes, zero-padded or cut to fit, because the offsets above count on
    // it.
    std::vector<uint8_t> id(64, 0);
    std::copy(parent.begin(), parent.begin() + std::min<size_t>(parent.size(), 64), id.begin());
    out.insert(out.end(), id.begin(), id.end());
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), index.begin(), index.end());
    return out;
}

// The body followed by "NDPS" and the body's SHA-256.
inline std::vector<uint8_t> SignDelta(std::vector<uint8_t> body) {
    // Hash before appending: the marker is not covered by the digest.
    const core::Sha256Digest digest = core::HashSha256(body.data(), body.size());
    body.insert(body.end(), {'N', 'D', 'P', 'S'});
    body.insert(body.end(), digest.begin(), digest.end());
    return body;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty vector, the same as an empty file.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Debian's python3 carries lz4; the python3 on PATH may not, so the tool is run explicitly.
inline const char* kPython = "/usr/bin/python3";

inline std::string PakToolPath() { return std::string(NYRA_SOURCE_ROOT) + "/tests/core/data/pak_tool.py"; }

// True only if the interpreter runs and can import the LZ4 module; the import error is discarded.
inline bool PakToolAvailable() {
    return std::system((std::string(kPython) + " -c 'import lz4.block' 2>/dev/null").c_str()) == 0;
}

// Runs "pak_tool.py <command> <out> <layout file>" with the JSON layout written beside `out`.
inline bool RunPakTool(const std::string& command, const std::string& out, const std::string& layoutJson) {
    const std::string layoutPath = out + ".json";
    {
        // The inner scope closes the stream, so the layout is flushed before the tool opens it.
        std::ofstream layout(layoutPath, std::ios::trunc);
        layout << layoutJson;
    }
    // The single quotes keep paths with spaces whole, so `out` must not contain one itself.
    // `command` is unquoted and the shell splits it at spaces.
    const std::string line = std::string(kPython) + " '" + PakToolPath() + "' " + command + " '" + out + "' '" + layoutPath + "'";
    return std::system(line.c_str()) == 0;
}

} // namespace nyra::test
