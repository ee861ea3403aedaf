// A growable array of trivially copyable records that moves by its bytes.
#pragma once

#include <cstddef>
#include <span>
#include <type_traits>

namespace nyra::core {

// The storage of the World's tables. GrowBlock returns a block of `newBytes` (more than
// `blockBytes`) holding every byte of `block`, a block of `blockBytes` from an earlier GrowBlock
// (null and 0 for a first block), which is gone afterwards. FreeBlock releases a block of
// `bytes`, the size it was last grown to. Small blocks come from malloc; from kMappedBlockBytes
// on a block is its own mapping, grown by remapping its pages (no copy, and the pages already
// touched stay touched). Running out of memory fails as new does (std::bad_alloc). Any thread.
inline constexpr size_t kMappedBlockBytes = size_t{1} << 20;
void* GrowBlock(void* block, size_t blockBytes, size_t newBytes);
void FreeBlock(void* block, size_t bytes);

// The World's tables of plain records: like std::vector for push_back and indexing, but grown
// through GrowBlock, so a large table grows by remapping its pages instead of copying them and
// faulting in a second copy. Capacity doubles from 16. Elements past size() are unwritten.
template <typename T>
class RelocatingArray {
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved by their bytes");

public:
    RelocatingArray() = default;
    ~RelocatingArray() { FreeBlock(m_Data, m_Capacity * sizeof(T)); }
    RelocatingArray(const RelocatingArray&) = delete;
    RelocatingArray& operator=(const RelocatingArray&) = delete;

    size_t size() const { return m_Size; }
    bool empty() const { return m_Size == 0; }
    T& operator[](size_t i) { return m_Data[i]; }
    const T& operator[](size_t i) const { return m_Data[i]; }
    T* begin() { return m_Data; }
    T* end() { return m_Data + m_Size; }
    std::span<const T> View() const { return {m_Data, m_Size}; }

    void push_back(const T& value) {
        if (m_Size == m_Capacity) Grow(m_Capacity ? m_Capacity * 2 : 16);
        m_Data[m_Size++] = value;
    }
    // Room for `count` elements in all, so that many push_backs do not grow the table.
    void reserve(size_t count) {
        if (count > m_Capacity) Grow(count);
    }

private:
    void Grow(size_t capacity) {
        m_Data = static_cast<T*>(GrowBlock(m_Data, m_Capacity * sizeof(T), capacity * sizeof(T)));
        m_Capacity = capacity;
    }

    T* m_Data = nullptr;
    size_t m_Size = 0;
    size_t m_Capacity = 0;
};

} // namespace nyra::core
