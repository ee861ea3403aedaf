// A read cursor over received bytes: a data pointer, the size and the position. Reading past
// the end yields zeros and leaves the position at the end; `Overran` tells that it happened.
// Also the little-endian writers the payload builders share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace nyra::net {

class NetReader {
public:
    NetReader() = default;
    NetReader(const uint8_t* data, size_t size) : m_Data(data), m_Size(data ? size : 0) {}

    // A u32, or 0 with the position moved to the end when fewer than 4 bytes remain.
    uint32_t ReadU32() {
        uint8_t bytes[4] = {};
        if (!ReadBytes(bytes, 4)) return 0;
        return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
               (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    }
    float ReadF32() {
        const uint32_t bits = ReadU32();
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }
    // Copies `count` bytes to `out`. With fewer left, `out` gets `count` zero bytes, the
    // position moves to the end and the result is false.
    bool ReadBytes(void* out, size_t count) {
        if (count > Remaining()) {
            if (count > 0) std::memset(out, 0, count);
            m_Position = m_Size;
            m_Overran = true;
            return false;
        }
        if (count > 0) std::memcpy(out, m_Data + m_Position, count);
        m_Position += count;
        return true;
    }
    // Advances by `count`, stopping at the end.
    void Skip(size_t count) {
        if (count > Remaining()) {
            m_Position = m_Size;
            m_Overran = true;
        } else {
            m_Position += count;
        }
    }

    const uint8_t* Data() const { return m_Data; }
    size_t Size() const { return m_Size; }
    size_t Position() const { return m_Position; }
    size_t Remaining() const { return m_Size - m_Position; }
    bool AtEnd() const { return m_Position == m_Size; }
    // True once a read or skip asked for more bytes than were left.
    bool Overran() const { return m_Overran; }

private:
    const uint8_t* m_Data = nullptr;
    size_t m_Size = 0;
    size_t m_Position = 0;
    bool m_Overran = false;
};

inline void AppendU32(std::vector<uint8_t>& out, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    out.insert(out.end(), bytes, bytes + 4);
}

inline void AppendBytes(std::vector<uint8_t>& out, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

} // namespace nyra::net
