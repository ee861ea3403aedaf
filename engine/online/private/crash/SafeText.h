// Text assembled into a buffer the caller owns, without allocating, locking or calling into
// the C library: the crash handler formats its reports with it. A text that does not fit is
// cut at the buffer's end (Overflowed tells).
#pragma once

#include <cstddef>
#include <cstdint>

namespace nyra::core::crash {

class SafeText {
public:
    SafeText(char* buffer, size_t capacity) : m_Buffer(buffer), m_Capacity(capacity) {}

    void Char(char c) {
        if (m_Size < m_Capacity) m_Buffer[m_Size++] = c;
        else m_Overflowed = true;
    }
    void Append(const char* text, size_t length) {
        for (size_t i = 0; i < length; ++i) Char(text[i]);
    }
    // A NUL-terminated text.
    void Append(const char* text) {
        while (*text) Char(*text++);
    }
    void Decimal(uint64_t value) {
        char digits[20];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0) Char(digits[--n]);
    }
    // Lower-case hexadecimal, at least `minDigits` digits (zero-padded), no prefix.
    void Hex(uint64_t value, int minDigits = 1) {
        static constexpr char kDigits[] = "0123456789abcdef";
        char digits[16];
        int n = 0;
        do {
            digits[n++] = kDigits[value & 0xF];
            value >>= 4;
        } while (value != 0);
        while (n < minDigits && n < 16) digits[n++] = '0';
        while (n > 0) Char(digits[--n]);
    }
    // The bytes as the inside of a JSON string: tab, line feed, carriage return, quote and
    // backslash get their short escapes, other bytes below 0x20 "\u00XX"; every other byte,
    // 0x80-0xFF included, is copied as it is.
    void JsonEscaped(const char* text, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            switch (c) {
            case '\t': Append("\\t", 2); break;
            case '\n': Append("\\n", 2); break;
            case '\r': Append("\\r", 2); break;
            case '"': Append("\\\"", 2); break;
            case '\\': Append("\\\\", 2); break;
            default:
                if (c < 0x20) {
                    Append("\\u", 2);
                    Hex(c, 4);
                } else {
                    Char(static_cast<char>(c));
                }
            }
        }
    }

    const char* Data() const { return m_Buffer; }
    size_t Size() const { return m_Size; }
    bool Overflowed() const { return m_Overflowed; }
    // Ends the text with a NUL inside the buffer (cutting the last character when full).
    const char* CString() {
        if (m_Capacity == 0) return "";
        if (m_Size >= m_Capacity) m_Size = m_Capacity - 1;
        m_Buffer[m_Size] = '\0';
        return m_Buffer;
    }

private:
    char* m_Buffer;
    size_t m_Capacity;
    size_t m_Size = 0;
    bool m_Overflowed = false;
};

// Length of a NUL-terminated text, without the C library.
inline size_t SafeLength(const char* text) {
    size_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

} // namespace nyra::core::crash
