#include "asset/private/ObjObjectLimit.h"

#include "asset/private/ObjLines.h"

namespace nyra::asset {

std::optional<BoundedObj> BoundObjObjects(const uint8_t* data, size_t size) {
    // Counted first: most files are below the bound and are not copied. A statement is an "o" or
    // "g" alone or followed by a blank.
    std::vector<size_t> statements;
    ForEachObjLine(data, size, [&](size_t start, size_t end) {
        if (start < end && (data[start] == 'o' || data[start] == 'g') && (start + 1 == end || IsObjBlank(data[start + 1])))
            statements.push_back(start);
    });
    if (statements.size() <= kMaxObjObjects) return std::nullopt;
    BoundedObj bounded;
    bounded.statements = statements.size();
    bounded.bytes.assign(data, data + size);
    for (size_t k = kMaxObjObjects; k < statements.size(); ++k) bounded.bytes[statements[k]] = '#';
    return bounded;
}

} // namespace nyra::asset
