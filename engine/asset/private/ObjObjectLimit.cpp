#include "asset/private/ObjObjectLimit.h"

namespace nyra::asset {

namespace {

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t'; }

// The offset of the "o" or "g" that starts the statement of the line at `start`, or nothing.
std::optional<size_t> ObjectStatement(const uint8_t* data, size_t size, size_t start) {
    size_t i = start;
    while (i < size && IsBlank(data[i])) ++i;
    if (i >= size || (data[i] != 'o' && data[i] != 'g')) return std::nullopt;
    if (i + 1 < size && !IsBlank(data[i + 1]) && data[i + 1] != '\n' && data[i + 1] != '\r') return std::nullopt;
    return i;
}

} // namespace

std::optional<BoundedObj> BoundObjObjects(const uint8_t* data, size_t size) {
    // Counted first: most files are below the bound and are not copied.
    std::vector<size_t> statements;
    for (size_t line = 0; line < size;) {
        if (const std::optional<size_t> at = ObjectStatement(data, size, line)) statements.push_back(*at);
        while (line < size && data[line] != '\n') ++line;
        ++line;
    }
    if (statements.size() <= kMaxObjObjects) return std::nullopt;
    BoundedObj bounded;
    bounded.statements = statements.size();
    bounded.bytes.assign(data, data + size);
    for (size_t k = kMaxObjObjects; k < statements.size(); ++k) bounded.bytes[statements[k]] = '#';
    return bounded;
}

} // namespace nyra::asset
