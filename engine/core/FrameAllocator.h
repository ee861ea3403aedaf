// The per-frame linear allocator: one block taken at start-up, handed out by bumping an offset
// and reclaimed all at once when the main loop resets it each frame. Main thread only.
//
//   if (auto* verts = frame->AllocateArray<Vertex>(count)) { ... }  // valid until Reset
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

namespace nyra::core {

inline constexpr uint64_t kFrameAllocatorCapacity = 16ull * 1024 * 1024;

class FrameAllocator {
public:
    // Takes a block of `capacity` bytes from the heap; check IsValid (false when the heap
    // refused). The block's start is aligned to kBlockAlignment.
    explicit FrameAllocator(uint64_t capacity);
    virtual ~FrameAllocator();
    FrameAllocator(const FrameAllocator&) = delete;
    FrameAllocator& operator=(const FrameAllocator&) = delete;

    // `size` bytes at an address aligned to `alignment` (a power of two), or null when they do
    // not fit (then nothing changes) or the alignment is not a power of two. Never logs, never
    // grows. Valid until the next Reset.
    virtual void* Allocate(uint64_t size, uint64_t alignment);
    // Single allocations are not returned; Reset frees everything at once.
    virtual void Free(void* pointer);
    virtual void Reset();
    virtual uint64_t GetUsedBytes() const { return m_Offset; }

    uint64_t GetCapacity() const { return m_Capacity; }
    uint64_t GetHighWaterMark() const { return m_HighWater; }
    bool IsValid() const { return m_Buffer != nullptr; }

    // Uninitialised room for `count` objects, or null (also when count * sizeof(T) overflows).
    template <typename T>
    T* AllocateArray(uint64_t count) {
        static_assert(std::is_trivially_destructible_v<T>, "frame memory is never destroyed");
        if (count > UINT64_MAX / sizeof(T)) return nullptr;
        return static_cast<T*>(Allocate(count * sizeof(T), alignof(T)));
    }

    static constexpr uint64_t kBlockAlignment = 64;

private:
    unsigned char* m_Buffer = nullptr;
    uint64_t m_Capacity = 0;
    uint64_t m_Offset = 0;
    uint64_t m_HighWater = 0;
};

// The holder of the process-wide allocator; null until CreateFrameAllocator fills it.
std::unique_ptr<FrameAllocator>& GetFrameAllocator();

// Puts a new allocator of `capacity` bytes in `holder`, destroying the one held before. When
// the heap cannot provide the block it logs one Core error, leaves `holder` as it was and
// returns false.
bool CreateFrameAllocator(std::unique_ptr<FrameAllocator>& holder, uint64_t capacity);

} // namespace nyra::core
