/*
 * Packs queued files and byte buffers into one pak and checks the digest at the end of such a pak.
 * Entries only collect in m_Entries until Write streams them out in order: a provisional header,
 * the stored contents, the index, then the final header over the first one, and for a signed pak a
 * SHA-256 digest behind it all. The index is built in memory while the contents go out, because
 * offsets and stored sizes are known only then. Write and VerifyPakSignature share HashFilePrefix,
 * so both hash the same range, the bytes before the digest.
 */
#include "asset/PakWriter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <lz4.h>

#include "core/Crc32.h"
#include "core/Files.h"
#include "core/Log.h"
#include "core/PakMount.h"

namespace nyra::asset {

using core::kPakHeaderSize;

namespace {

// Low byte first whatever the host's byte order: 0x11223344 goes out as 44 33 22 11.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutU64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Six 32-bit fields and one 64-bit field make 32 bytes. Write sends kPakHeaderSize bytes of this
// buffer to the file, so a field added here has to be matched by that constant. VerifyPakSignature
// reads the flags at byte 20, after five 4-byte fields, so the order matters too.
std::vector<uint8_t> EncodeHeader(const core::PakHeader& h) {
    std::vector<uint8_t> out;
    out.reserve(kPakHeaderSize);
    PutU32(out, h.magic);
    PutU32(out, h.version);
    PutU32(out, h.entryCount);
    PutU32(out, h.indexOffset);
    PutU32(out, h.indexSize);
    PutU32(out, h.flags);
    PutU64(out, h.reserved);
    return out;
}

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const size_t chunk = size < (size_t{1} << 30) ? size : (size_t{1} << 30);
        const ssize_t n = ::write(fd, p, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// pwrite leaves the descriptor's own position alone, so the header can be rewritten at offset 0
// without moving the place where WriteAll appends.
bool WriteAllAt(int fd, const void* data, size_t size, uint64_t offset) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool ReadExactly(int fd, void* out, size_t size) {
    auto* p = static_cast<uint8_t*>(out);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The content as a block table and independent LZ4 blocks of kPakLz4BlockSize original bytes
// each (see core/PakMount.h), so a reader can decode and check the blocks on several threads.
// False, leaving `out` unspecified, when that is not smaller than the content.
bool CompressInBlocks(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::vector<uint8_t>& scratch) {
    const size_t blockSize = core::kPakLz4BlockSize;
    const size_t count = (size + blockSize - 1) / blockSize;
    out.clear();
    PutU32(out, core::kPakLz4BlockSize);
    // Makes room for the table: the block size, then one 32-bit compressed size per block, filled
    // in as the blocks are done. Content of two and a half blocks has count 3 and a table of 4 + 4
    // * 3 = 16 bytes.
    out.resize(4 + 4 * count);
    scratch.resize(static_cast<size_t>(LZ4_compressBound(static_cast<int>(blockSize))));
    for (size_t i = 0; i < count; ++i) {
        const int srcSize = static_cast<int>(std::min(blockSize, size - i * blockSize));
        const int n = LZ4_compress_default(reinterpret_cast<const char*>(data + i * blockSize),
                                           reinterpret_cast<char*>(scratch.data()), srcSize,
                                           static_cast<int>(scratch.size()));
        if (n < 1 || out.size() + static_cast<size_t>(n) >= size) return false;
        for (int b = 0; b < 4; ++b) out[4 + 4 * i + b] = static_cast<uint8_t>(static_cast<uint32_t>(n) >> (8 * b));
        out.insert(out.end(), scratch.begin(), scratch.begin() + n);
    }
    return true;
}

} // namespace

// Only the path is kept; the file is read in Write, so it has to exist until then, and its content
// at that time is what gets packed.
void PakWriter::AddFile(const std::string& sourcePath, const std::string& name) {
    m_Entries.push_back(PakWriterEntry{name, sourcePath, {}});
}

void PakWriter::AddBytes(const std::string& name, std::vector<uint8_t> bytes) {
    m_Entries.push_back(PakWriterEntry{name, {}, std::move(bytes)});
}

bool PakWriter::Write(const std::string& pakPath) {
    // As WriteFileAtomic: a fresh temporary file beside the pak (never a file or link planted at
    // its name), renamed over the pak once complete, then the folder synced.
    const std::string temp = core::TemporaryNameBeside(pakPath);
    const int fd = core::CreateTemporaryFile(temp);
    if (fd < 0) {
        LogAsset.Error("Failed to open pak file for writing: {}", pakPath);
        return false;
    }
    auto fail = [&] {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    };
    auto writeFailed = [&] {
        LogAsset.Error("Failed to write pak file: {}", pakPath);
        return fail();
    };

    // A placeholder for the first bytes of the file; the index position, the flags and the real
    // entry count are not known yet.
    core::PakHeader header;
    header.version = core::kPakVersion;
    header.entryCount = static_cast<uint32_t>(m_Entries.size());
    if (!WriteAll(fd, EncodeHeader(header).data(), kPakHeaderSize)) return writeFailed();

    std::vector<uint8_t> index;
    // Counts what was really written: unreadable files are skipped, so m_Entries.size() can be too
    // high for the final header.
    uint32_t records = 0;
    uint64_t position = kPakHeaderSize;
    std::vector<uint8_t> compressed, scratch;
    for (const PakWriterEntry& pending : m_Entries) {
        std::vector<uint8_t> loaded;
        const std::vector<uint8_t>* content = &pending.bytes;
        if (!pending.sourcePath.empty()) {
            // A pak's index must end below 4 GiB, so no source can be larger.
            core::FileReadError error = core::FileReadError::None;
            std::optional<std::string> file = core::ReadWholeFile(pending.sourcePath, UINT32_MAX, &error);
            if (!file && error == core::FileReadError::CannotOpen) {
                LogAsset.Warn("Skipping missing file: {}", pending.sourcePath);
                continue;
            }
            if (!file) {
                LogAsset.Warn("Skipping file: {} {}", pending.sourcePath, core::FileReadErrorText(error));
                continue;
            }
            loaded.assign(file->begin(), file->end());
            content = &loaded;
        }
        const uint64_t originalSize = content->size();
        // Taken over the original content, so it checks the result of decompression and not the
        // stored bytes.
        const uint32_t crc = core::Crc32(content->data(), content->size());
        const uint8_t* stored = content->data();
        uint64_t storedSize = originalSize;
        // Empty content and content that does not shrink are stored as they are. The header flag
        // is set once one entry is compressed; the index has no mark per entry, only a stored size
        // smaller than the original size.
        if (m_Compress && !content->empty() && content->size() <= LZ4_MAX_INPUT_SIZE &&
            CompressInBlocks(content->data(), content->size(), compressed, scratch)) {
            stored = compressed.data();
            storedSize = compressed.size();
            header.flags |= core::kPakFlagCompressed;
        }
        if (!WriteAll(fd, stored, static_cast<size_t>(storedSize))) return writeFailed();

        // One record is 32 bytes plus the name: 4 for the name length, 8 each for position, stored
        // size and original size, and 4 for the CRC. A name of 7 bytes gives a record of 39.
        PutU32(index, static_cast<uint32_t>(pending.name.size()));
        index.insert(index.end(), pending.name.begin(), pending.name.end());
        PutU64(index, position);
        PutU64(index, storedSize);
        PutU64(index, originalSize);
        PutU32(index, crc);
        position += storedSize;
        ++records;
    }

    // The header's index fields are 32-bit: a pak whose index would start or end at 4 GiB or
    // beyond cannot be described, so it is refused rather than written with a wrong header.
    if (position + index.size() > UINT32_MAX) {
        LogAsset.Error("Pak file too large (its index must end below 4 GiB): {}", pakPath);
        return fail();
    }
    header.indexOffset = static_cast<uint32_t>(position);
    header.indexSize = static_cast<uint32_t>(index.size());
    header.entryCount = records;
    if (m_Sign) header.flags |= core::kPakFlagSigned;
    if (!WriteAll(fd, index.data(), index.size())) return writeFailed();
    // The signed flag and the final header must be in the file before hashing, because the digest
    // covers the header as well.
    if (!WriteAllAt(fd, EncodeHeader(header).data(), kPakHeaderSize, 0)) return writeFailed();
    if (::fsync(fd) != 0) return writeFailed();

    if (m_Sign) {
        core::Sha256Digest digest;
        if (!HashFilePrefix(temp, position + index.size(), digest)) {
            LogAsset.Error("Sign: failed to hash pak body: {}", pakPath);
            return fail();
        }
        if (!WriteAllAt(fd, digest.data(), digest.size(), position + index.size()) || ::fsync(fd) != 0) {
            LogAsset.Error("Sign: failed to append signature to {}", pakPath);
            return fail();
        }
    }
    // close can report a late write error, and then the rename is not tried, so an existing pak at
    // pakPath stays as it was.
    if (::close(fd) != 0 || ::rename(temp.c_str(), pakPath.c_str()) != 0) {
        ::unlink(temp.c_str());
        LogAsset.Error("Failed to write pak file: {}", pakPath);
        return false;
    }
    // The rename has already happened here, so false means that the new pak is in place but may
    // not survive a power loss.
    if (!core::SyncParentDirectory(pakPath)) {
        LogAsset.Error("Failed to write pak file: {} (its folder could not be synced)", pakPath);
        return false;
    }
    LogAsset.Info("Pak file written: {} ({} entries{})", pakPath, records, m_Sign ? ", signed" : "");
    return true;
}

// Fails when the file is shorter than size, and sets out only on success. With full reads, 20000
// bytes are taken as 8192, 8192 and 3616.
bool HashFilePrefix(const std::string& path, uint64_t size, core::Sha256Digest& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    core::Sha256 sha;
    uint8_t chunk[8192];
    for (uint64_t remaining = size; remaining > 0;) {
        const size_t want = remaining < sizeof(chunk) ? static_cast<size_t>(remaining) : sizeof(chunk);
        const ssize_t n = ::read(fd, chunk, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        sha.Update(chunk, static_cast<size_t>(n));
        remaining -= static_cast<uint64_t>(n);
    }
    ::close(fd);
    out = sha.Finish();
    return true;
}

// NotAPak covers a file that cannot be opened, is shorter than a header or has another magic. Once
// the signed flag is found, each later failure, a read error included, gives Mismatch.
PakSignatureStatus VerifyPakSignature(const std::string& pakPath) {
    const int fd = ::open(pakPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return PakSignatureStatus::NotAPak;
    uint8_t raw[kPakHeaderSize];
    struct stat st{};
    const bool headerRead = ReadExactly(fd, raw, sizeof(raw));
    const bool statOk = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!headerRead || std::memcmp(raw, "NPAK", 4) != 0) return PakSignatureStatus::NotAPak;
    const uint32_t flags = uint32_t(raw[20]) | (uint32_t(raw[21]) << 8) | (uint32_t(raw[22]) << 16) |
                           (uint32_t(raw[23]) << 24);
    if (!(flags & core::kPakFlagSigned)) return PakSignatureStatus::Unsigned;
    if (!statOk || st.st_size < static_cast<off_t>(core::kPakSignatureSize)) return PakSignatureStatus::Mismatch;
    // In a file of 1000 bytes with a 32-byte digest, the first 968 are hashed and the result is
    // compared with the last 32.
    const uint64_t bodySize = static_cast<uint64_t>(st.st_size) - core::kPakSignatureSize;

    core::Sha256Digest digest;
    if (!HashFilePrefix(pakPath, bodySize, digest)) return PakSignatureStatus::Mismatch;
    const int again = ::open(pakPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (again < 0) return PakSignatureStatus::Mismatch;
    uint8_t trailer[core::kPakSignatureSize];
    const bool ok = ::lseek(again, static_cast<off_t>(bodySize), SEEK_SET) >= 0 && ReadExactly(again, trailer, sizeof(trailer));
    ::close(again);
    if (!ok) return PakSignatureStatus::Mismatch;
    return std::memcmp(trailer, digest.data(), digest.size()) == 0 ? PakSignatureStatus::Valid
                                                                   : PakSignatureStatus::Mismatch;
}

} // namespace nyra::asset
