// The lines of a Wavefront OBJ or material library file as the importer splits them: a line
// ends at a line feed, a carriage return, a NUL or a form feed, so a file of carriage returns
// alone is as many lines as one of line feeds. Shared by the OBJ bounds. Private to the asset
// area. Any thread; pure.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nyra::asset {

inline bool IsObjLineEnd(uint8_t c) { return c == '\n' || c == '\r' || c == '\0' || c == '\f'; }

inline bool IsObjBlank(uint8_t c) { return c == ' ' || c == '\t'; }

// Calls `line(start, end)` for every line of the bytes, its leading blanks passed over.
template <typename Fn>
void ForEachObjLine(const uint8_t* data, size_t size, Fn&& line) {
    size_t i = 0;
    while (i < size) {
        while (i < size && IsObjBlank(data[i])) ++i;
        const size_t start = i;
        while (i < size && !IsObjLineEnd(data[i])) ++i;
        line(start, i);
        ++i;
    }
}

} // namespace nyra::asset
