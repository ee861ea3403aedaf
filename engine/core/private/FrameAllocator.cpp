#include "core/FrameAllocator.h"

#include <cstdlib>

#include "core/Log.h"

namespace nyra::core {

FrameAllocator::FrameAllocator(uint64_t capacity) {
    void* block = nullptr;
    // posix_memalign rejects a zero size on some systems; one byte keeps the block real.
    const uint64_t bytes = capacity != 0 ? capacity : 1;
    if (bytes <= SIZE_MAX && posix_memalign(&block, kBlockAlignment, static_cast<size_t>(bytes)) == 0) {
        m_Buffer = static_cast<unsigned char*>(block);
        m_Capacity = capacity;
    }
}

FrameAllocator::~FrameAllocator() { std::free(m_Buffer); }

void* FrameAllocator::Allocate(uint64_t size, uint64_t alignment) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
    // Align the address rather than the offset, so that alignments above the block's own are
    // honoured too. Every step compares against the room left instead of adding first, so
    // no sum can wrap around.
    const uintptr_t position = reinterpret_cast<uintptr_t>(m_Buffer) + m_Offset;
    const uint64_t misalignment = position & (alignment - 1);
    const uint64_t padding = misalignment != 0 ? alignment - misalignment : 0;
    const uint64_t room = m_Capacity - m_Offset;
    if (padding > room || size > room - padding) return nullptr;
    const uint64_t start = m_Offset + padding;
    m_Offset = start + size;
    if (m_Offset > m_HighWater) m_HighWater = m_Offset;
    return m_Buffer + start;
}

void FrameAllocator::Free(void*) {}

void FrameAllocator::Reset() { m_Offset = 0; }

std::unique_ptr<FrameAllocator>& GetFrameAllocator() {
    static std::unique_ptr<FrameAllocator> holder;
    return holder;
}

bool CreateFrameAllocator(std::unique_ptr<FrameAllocator>& holder, uint64_t capacity) {
    auto allocator = std::make_unique<FrameAllocator>(capacity);
    if (!allocator->IsValid()) {
        LogCore.Error("Cannot allocate the frame allocator ({} bytes); {}", capacity,
                      holder ? "keeping the previous one" : "running without one");
        return false;
    }
    holder = std::move(allocator);
    return true;
}

} // namespace nyra::core
