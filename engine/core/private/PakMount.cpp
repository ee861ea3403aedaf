#include "core/PakMount.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <lz4.h>

#include "core/Crc32.h"
#include "core/Files.h"
#include "core/JobSystem.h"
#include "core/Log.h"
#include "core/Sha256.h"
#include "core/VirtualPath.h"

namespace nyra::core {

namespace {

uint32_t ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint64_t ReadU64(const uint8_t* p) { return uint64_t(ReadU32(p)) | (uint64_t(ReadU32(p + 4)) << 32); }

// Reads exactly `size` bytes at `offset`; false on an error or when the file ends first.
bool ReadAt(int fd, void* out, size_t size, uint64_t offset) {
    auto* dst = static_cast<uint8_t*>(out);
    while (size > 0) {
        const size_t chunk = size < (size_t{1} << 30) ? size : (size_t{1} << 30);
        const ssize_t n = ::pread(fd, dst, chunk, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        dst += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// True when [offset, offset + size) lies inside [begin, end), computed without overflow.
bool RangeInside(uint64_t offset, uint64_t size, uint64_t begin, uint64_t end) {
    return offset >= begin && offset <= end && size <= end - offset;
}

bool SignatureMatches(int fd, uint64_t bodySize) {
    Sha256 sha;
    std::vector<uint8_t> chunk(size_t{1} << 20);
    for (uint64_t done = 0; done < bodySize;) {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(chunk.size(), bodySize - done));
        if (!ReadAt(fd, chunk.data(), take, done)) return false;
        sha.Update(chunk.data(), take);
        done += take;
    }
    uint8_t trailer[kPakSignatureSize];
    if (!ReadAt(fd, trailer, sizeof(trailer), bodySize)) return false;
    const Sha256Digest digest = sha.Finish();
    return std::memcmp(digest.data(), trailer, sizeof(trailer)) == 0;
}

// The largest original size one LZ4 block of `stored` bytes can decode to: a match grows by at
// most 255 bytes per input byte, so anything beyond this bound is a lie told by the index.
uint64_t MaxLz4Output(uint64_t stored) { return stored * 256u + 64u; }

// One raw LZ4 block into exactly `outSize` bytes; false when it is broken or decodes to another size.
bool DecodeBlock(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
    const int produced = LZ4_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out),
                                             static_cast<int>(inSize), static_cast<int>(outSize));
    return produced >= 0 && static_cast<size_t>(produced) == outSize;
}

// Decodes a version 2 entry (block table, then blocks) into `out` and returns the CRC-32 of the
// decoded bytes, or nothing when the table or a block is broken. The sizes come from outside:
// every one is checked against the stored bytes before it is used. The blocks are independent,
// so each is decoded and its CRC taken on whichever thread claims it, while its bytes are still
// in that core's cache; the CRCs are joined afterwards.
std::optional<uint32_t> DecodeBlocks(const uint8_t* stored, size_t storedSize, uint8_t* out, size_t outSize) {
    if (storedSize < 4) return std::nullopt;
    const size_t blockSize = ReadU32(stored);
    if (blockSize == 0) return std::nullopt;
    const size_t count = outSize / blockSize + (outSize % blockSize != 0);
    if (count > (storedSize - 4) / 4) return std::nullopt;
    // At most 2^30 sizes below 2^32 each: the sums cannot wrap, so blocks that end exactly at
    // the entry's end all lie inside it.
    std::vector<size_t> starts(count + 1);
    starts[0] = 4 + 4 * count;
    for (size_t i = 0; i < count; ++i) starts[i + 1] = starts[i] + ReadU32(stored + 4 + 4 * i);
    if (starts[count] != storedSize) return std::nullopt;

    std::vector<uint32_t> crcs(count);
    std::atomic<bool> broken{false};
    JobSystem::Get().ParallelFor(count, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end && !broken.load(std::memory_order_relaxed); ++i) {
            uint8_t* block = out + i * blockSize;
            const size_t blockOut = std::min(blockSize, outSize - i * blockSize);
            if (!DecodeBlock(stored + starts[i], starts[i + 1] - starts[i], block, blockOut)) {
                broken.store(true, std::memory_order_relaxed);
                return;
            }
            crcs[i] = Crc32(block, blockOut);
        }
    }, 1);
    if (broken.load()) return std::nullopt;
    return Crc32OfPieces(crcs.data(), count, blockSize, outSize);
}

} // namespace

PakMount::~PakMount() { Close(); }

PakMount::PakMount(PakMount&& other) noexcept
    : m_Path(std::move(other.m_Path)),
      m_Header(other.m_Header),
      m_Entries(std::move(other.m_Entries)),
      m_Opened(other.m_Opened),
      m_Fd(other.m_Fd) {
    other.m_Opened = false;
    other.m_Fd = -1;
}

PakMount& PakMount::operator=(PakMount&& other) noexcept {
    if (this != &other) {
        Close();
        m_Path = std::move(other.m_Path);
        m_Header = other.m_Header;
        m_Entries = std::move(other.m_Entries);
        m_Opened = other.m_Opened;
        m_Fd = other.m_Fd;
        other.m_Opened = false;
        other.m_Fd = -1;
    }
    return *this;
}

void PakMount::Close() {
    if (m_Fd >= 0) ::close(m_Fd);
    m_Fd = -1;
    m_Opened = false;
}

bool PakMount::Open(std::string_view pathView) {
    Close();
    m_Entries.clear();
    const std::string path(pathView);
    // Non-blocking and checked with fstat: a FIFO or a device named like a pak is refused, not
    // waited on.
    const int fd = OpenRegularFileForReading(path);
    if (fd < 0) return false;
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);

    auto fail = [&](std::string_view reason) {
        LogAsset.Error("Invalid pak file: {} ({})", path, reason);
        ::close(fd);
        m_Entries.clear();
        return false;
    };

    uint8_t raw[kPakHeaderSize];
    if (fileSize < kPakHeaderSize)
        return fail(fmt::format("{} bytes, shorter than the {}-byte header", fileSize, kPakHeaderSize));
    if (!ReadAt(fd, raw, sizeof(raw), 0)) return fail("the header cannot be read");
    PakHeader header;
    header.magic = ReadU32(raw);
    header.version = ReadU32(raw + 4);
    header.entryCount = ReadU32(raw + 8);
    header.indexOffset = ReadU32(raw + 12);
    header.indexSize = ReadU32(raw + 16);
    header.flags = ReadU32(raw + 20);
    header.reserved = ReadU64(raw + 24);
    if (header.magic != kPakMagic) return fail("not a pak: it does not begin with \"NPAK\"");
    if (header.version < kPakOldestVersion || header.version > kPakVersion)
        return fail(fmt::format("version {}, not one this engine reads ({} to {})", header.version, kPakOldestVersion,
                                kPakVersion));

    // A signed pak is checked whole before its index is trusted; the trailer is not content.
    uint64_t bodyEnd = fileSize;
    if (header.flags & kPakFlagSigned) {
        if (fileSize < uint64_t{kPakHeaderSize} + kPakSignatureSize) return fail("too short for its signature");
        bodyEnd = fileSize - kPakSignatureSize;
        if (!SignatureMatches(fd, bodyEnd)) return fail("signature does not match");
    }

    if (header.indexOffset < kPakHeaderSize || header.indexOffset > bodyEnd) {
        return fail("index offset outside the file");
    }
    // The index is exactly the header's index size: checked against the file and a limit before
    // anything is allocated, so a forged header on a huge (or sparse) file costs nothing.
    if (header.indexSize > bodyEnd - header.indexOffset) return fail("index runs past the end of the file");
    if (header.indexSize > kPakMaxIndexSize) return fail("index larger than 256 MiB");
    const uint64_t indexBytes = header.indexSize;
    if (header.entryCount > indexBytes / kPakMinRecordSize) return fail("index runs past the end of the file");
    std::vector<uint8_t> index(static_cast<size_t>(indexBytes));
    if (!ReadAt(fd, index.data(), index.size(), header.indexOffset)) return fail("index cannot be read");

    std::vector<std::string> refusedNames;
    size_t cursor = 0;
    for (uint32_t i = 0; i < header.entryCount; ++i) {
        if (index.size() - cursor < 4) return fail("index runs past the end of the file");
        const uint32_t nameLength = ReadU32(index.data() + cursor);
        cursor += 4;
        if (nameLength > index.size() - cursor || index.size() - cursor - nameLength < kPakMinRecordSize - 4) {
            return fail("index runs past the end of the file");
        }
        PakEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(index.data() + cursor), nameLength);
        cursor += nameLength;
        entry.dataOffset = ReadU64(index.data() + cursor);
        entry.storedSize = ReadU64(index.data() + cursor + 8);
        entry.uncompressedSize = ReadU64(index.data() + cursor + 16);
        entry.crc = ReadU32(index.data() + cursor + 24);
        cursor += kPakMinRecordSize - 4;

        if (!RangeInside(entry.dataOffset, entry.storedSize, kPakHeaderSize, header.indexOffset)) {
            LogAsset.Error("Invalid pak file: {} (entry '{}' lies outside the data area)", path, entry.name);
            ::close(fd);
            m_Entries.clear();
            return false;
        }
        if (entry.IsCompressed() &&
            (entry.storedSize > LZ4_MAX_INPUT_SIZE || entry.uncompressedSize > INT_MAX ||
             entry.uncompressedSize > MaxLz4Output(entry.storedSize))) {
            LogAsset.Error("Invalid pak file: {} (entry '{}' has impossible LZ4 sizes)", path, entry.name);
            ::close(fd);
            m_Entries.clear();
            return false;
        }
        if (!IsContentPathInsideRoot(entry.name)) {
            refusedNames.push_back(std::move(entry.name));
            continue;
        }
        std::string key = entry.name;
        m_Entries.insert_or_assign(std::move(key), std::move(entry));
    }

    // Dropped names are logged only once the pak is known to be valid as a whole.
    for (const std::string& name : refusedNames) {
        LogAsset.Warn("Pak {}: entry '{}' leaves the content root; ignored", path, name);
    }
    m_Fd = fd;
    m_Path = path;
    m_Header = header;
    m_Opened = true;
    LogAsset.Info("Pak file opened: {} ({} entries)", path, m_Entries.size());
    return true;
}

bool PakMount::Contains(std::string_view name) const { return Find(name) != nullptr; }

const PakEntry* PakMount::Find(std::string_view name) const {
    // NOTE: a heterogeneous lookup would avoid this copy, but std::unordered_map needs a
    // transparent hash for that; paths are short, so the copy stays cheap.
    const auto it = m_Entries.find(std::string(name));
    return it == m_Entries.end() ? nullptr : &it->second;
}

std::vector<std::string> PakMount::ListEntries() const {
    std::vector<std::string> names;
    names.reserve(m_Entries.size());
    for (const auto& [name, entry] : m_Entries) names.push_back(name);
    return names;
}

std::optional<std::vector<uint8_t>> PakMount::ReadEntry(const PakEntry& entry) const {
    if (!m_Opened) return std::nullopt;
    // The index was bounds-checked at open, but the file may have shrunk since: a short read is
    // a failure, never a zero-filled success.
    auto readFailed = [&] {
        LogAsset.Error("Pak entry '{}' could not be read from {}", entry.name, m_Path);
        return std::nullopt;
    };
    auto decodeFailed = [&] {
        LogAsset.Error("LZ4 decompress failed for entry '{}'", entry.name);
        return std::nullopt;
    };
    std::vector<uint8_t> bytes;
    uint32_t crc = 0;
    if (!entry.IsCompressed()) {
        // NOTE: std::vector cannot grow without value-initialising; the caller wants a vector.
        bytes.resize(static_cast<size_t>(entry.storedSize));
        if (!ReadAt(m_Fd, bytes.data(), bytes.size(), entry.dataOffset)) return readFailed();
        crc = Crc32OnWorkers(bytes.data(), bytes.size());
    } else {
        // The LZ4 bytes are read into memory nobody looks at before the read has filled it.
        const size_t storedSize = static_cast<size_t>(entry.storedSize);
        const auto stored = std::make_unique_for_overwrite<uint8_t[]>(storedSize);
        if (!ReadAt(m_Fd, stored.get(), storedSize, entry.dataOffset)) return readFailed();
        bytes.resize(static_cast<size_t>(entry.uncompressedSize));
        if (m_Header.version == 1) {
            // One block decodes on one thread; its CRC is then checked in slices on the workers,
            // which would otherwise cost nearly as much as the decode.
            if (!DecodeBlock(stored.get(), storedSize, bytes.data(), bytes.size())) return decodeFailed();
            crc = Crc32OnWorkers(bytes.data(), bytes.size());
        } else {
            const std::optional<uint32_t> decoded = DecodeBlocks(stored.get(), storedSize, bytes.data(), bytes.size());
            if (!decoded) return decodeFailed();
            crc = *decoded;
        }
    }
    if (crc != entry.crc) {
        LogAsset.Error("Pak entry '{}' failed its CRC-32 check in {}", entry.name, m_Path);
        return std::nullopt;
    }
    return bytes;
}

} // namespace nyra::core
