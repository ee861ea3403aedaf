/*
 * Gives Assimp its files from memory: Open reads a whole file through the reader and returns a
 * stream over the bytes, which Close deletes.
 */
#include "asset/private/VFSIOSystem.h"

#include <algorithm>
#include <cstring>
#include <string>


namespace nyra::asset {

namespace {

std::string ForwardSlashes(const char* path) {
    std::string text = path ? path : "";
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

} // namespace

size_t MemoryIOStream::Read(void* buffer, size_t size, size_t count) {
    if (size == 0 || buffer == nullptr) return 0;
    // The position never passes the end, so this cannot wrap. Dividing avoids overflow in size *
    // count: 10 bytes left and items of 4 give 2 items, and the last 2 bytes stay unread.
    const uint64_t left = m_Bytes.size() - m_Position;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, left / size));
    if (n == 0) return 0;
    std::memcpy(buffer, m_Bytes.data() + m_Position, n * size);
    m_Position += static_cast<uint64_t>(n) * size;
    return n;
}

size_t MemoryIOStream::Write(const void*, size_t, size_t) { return 0; }

aiReturn MemoryIOStream::Seek(size_t offset, aiOrigin origin) {
    const uint64_t base = origin == aiOrigin_SET ? 0 : (origin == aiOrigin_CUR ? m_Position : m_Bytes.size());
    const uint64_t target = base + static_cast<uint64_t>(offset);
    // The position is assigned only after this check, which keeps Read's subtraction valid.
    if (target > m_Bytes.size()) return aiReturn_FAILURE;
    m_Position = target;
    return aiReturn_SUCCESS;
}

bool VFSIOSystem::Exists(const char* path) const {
    return m_Files.Exists(ForwardSlashes(path));
}

Assimp::IOStream* VFSIOSystem::Open(const char* path, const char* mode) {
    if (mode && (std::strchr(mode, 'w') || std::strchr(mode, 'a'))) return nullptr;
    std::optional<std::vector<uint8_t>> bytes = m_Files.Read(ForwardSlashes(path));
    if (!bytes) return nullptr;
    // Assimp holds the raw pointer until it calls Close.
    return new MemoryIOStream(std::move(*bytes));
}

void VFSIOSystem::Close(Assimp::IOStream* stream) { delete stream; }

} // namespace nyra::asset
