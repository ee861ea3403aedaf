// Sound files read through the virtual file system: loose files, mounted paks and DLC deltas
// alike. A file is read whole at open and served from memory; writing is refused. The decoder
// reads through these callbacks only. Stateless; each open file is used by one reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nyra::audio {

class VfsAudioFile {
public:
    // Open-mode bits.
    static constexpr uint32_t kOpenRead = 0x1;
    static constexpr uint32_t kOpenWrite = 0x2;
    // Seek origins.
    static constexpr int kSeekStart = 0;
    static constexpr int kSeekCurrent = 1;
    static constexpr int kSeekEnd = 2;

    struct OpenFile {
        std::vector<uint8_t> data;
        uint64_t cursor = 0;
    };

    // Every call returns an AudioResult code.
    // -2 for a null path or slot, -6 (slot null) with the write bit, -7 when the file system
    // has no such content path; otherwise 0 and a new file in `slot`, to be closed with Close.
    int32_t Open(const char* path, uint32_t openMode, OpenFile** slot) const;
    int32_t OpenWide(const wchar_t* path, uint32_t openMode, OpenFile** slot) const;
    // Accepts null.
    int32_t Close(OpenFile* file) const;
    // Copies up to byteCount bytes; -17 when nothing was left although bytes were asked for.
    int32_t Read(OpenFile* file, void* destination, size_t byteCount, size_t* bytesRead) const;
    // Always -6.
    int32_t Write(OpenFile* file, const void* source, size_t byteCount, size_t* bytesWritten) const;
    // From the start (any origin but 1 and 2), the cursor (1) or the end (2); -25, cursor
    // unchanged, outside 0 to the file size. Seeking exactly to the end is allowed.
    int32_t Seek(OpenFile* file, int64_t offset, int origin) const;
    int32_t Tell(OpenFile* file, int64_t* position) const;
    int32_t Info(OpenFile* file, uint64_t* sizeInBytes) const;
};

} // namespace nyra::audio
