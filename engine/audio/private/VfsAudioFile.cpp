/*
 * Serves a sound decoder's file callbacks from memory. Opening copies the whole content file into
 * a heap-allocated OpenFile, and later calls touch only its bytes and cursor. Read and Seek move
 * the cursor and keep it within the data, while Tell and Info just report. The caller holds the
 * OpenFile from a successful open until Close deletes it.
 */
#include "audio/private/VfsAudioFile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "audio/private/AudioResult.h"
#include "core/VirtualFileSystem.h"

namespace nyra::audio {

int32_t VfsAudioFile::Open(const char* path, uint32_t openMode, OpenFile** slot) const {
    if (!path || !slot) return kAudioInvalidArgs;
    *slot = nullptr;
    // Tests the bit alone, so a combined read and write mode is refused too.
    if (openMode & kOpenWrite) return kAudioAccessDenied;
    // A content path: one that leaves the content root is refused (and logged) here.
    std::optional<std::vector<uint8_t>> bytes = core::VirtualFileSystem::Get().ReadFile(path);
    if (!bytes) return kAudioDoesNotExist;
    auto* file = new OpenFile;
    file->data = std::move(*bytes);
    *slot = file;
    return kAudioSuccess;
}

int32_t VfsAudioFile::OpenWide(const wchar_t* path, uint32_t openMode, OpenFile** slot) const {
    if (!path) return kAudioInvalidArgs;
    std::string narrow;
    try {
        narrow = std::filesystem::path(path).string();
    } catch (const std::exception&) {
        // A wide path with no narrow form cannot name a file.
        if (slot) *slot = nullptr;
        return kAudioDoesNotExist;
    }
    return Open(narrow.c_str(), openMode, slot);
}

int32_t VfsAudioFile::Close(OpenFile* file) const {
    delete file;
    return kAudioSuccess;
}

int32_t VfsAudioFile::Read(OpenFile* file, void* destination, size_t byteCount, size_t* bytesRead) const {
    // Zeroed before the argument check, so a failed call also leaves a defined count.
    if (bytesRead) *bytesRead = 0;
    if (!file || (!destination && byteCount > 0)) return kAudioInvalidArgs;
    // Capping the cursor at the size keeps this unsigned subtraction from wrapping.
    const uint64_t left = file->data.size() - std::min<uint64_t>(file->cursor, file->data.size());
    const size_t n = static_cast<size_t>(std::min<uint64_t>(byteCount, left));
    // Skipped for zero bytes, when destination may be null.
    if (n > 0) std::memcpy(destination, file->data.data() + file->cursor, n);
    file->cursor += n;
    if (bytesRead) *bytesRead = n;
    // A short read succeeds: with 10 bytes, cursor 8 and 4 requested, n is 2; the next such call
    // returns kAudioAtEnd.
    if (n > 0 || byteCount == 0) return kAudioSuccess;
    return kAudioAtEnd;
}

int32_t VfsAudioFile::Write(OpenFile*, const void*, size_t, size_t* bytesWritten) const {
    if (bytesWritten) *bytesWritten = 0;
    return kAudioAccessDenied;
}

int32_t VfsAudioFile::Seek(OpenFile* file, int64_t offset, int origin) const {
    if (!file) return kAudioInvalidArgs;
    const int64_t size = static_cast<int64_t>(file->data.size());
    int64_t base = 0;
    if (origin == kSeekCurrent) base = static_cast<int64_t>(file->cursor);
    if (origin == kSeekEnd) base = size;
    // Both terms lie in [0, size] or offset is checked against the room left, so the sum
    // cannot overflow.
    if (offset < -base || offset > size - base) return kAudioBadSeek;
    // With size 100 and cursor 40, kSeekCurrent accepts offsets from -40 to 60.
    file->cursor = static_cast<uint64_t>(base + offset);
    return kAudioSuccess;
}

int32_t VfsAudioFile::Tell(OpenFile* file, int64_t* position) const {
    if (!file || !position) return kAudioInvalidArgs;
    *position = static_cast<int64_t>(file->cursor);
    return kAudioSuccess;
}

int32_t VfsAudioFile::Info(OpenFile* file, uint64_t* sizeInBytes) const {
    // The size stays fixed from open to Close, as the bytes are held in memory.
    if (!file || !sizeInBytes) return kAudioInvalidArgs;
    *sizeInBytes = file->data.size();
    return kAudioSuccess;
}

} // namespace nyra::audio
