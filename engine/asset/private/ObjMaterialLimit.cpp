#include "asset/private/ObjMaterialLimit.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "asset/private/ObjLines.h"

namespace nyra::asset {

namespace {

// The rest of the line after `keyword` and the blanks after it, when the line starts with the
// keyword followed by a blank or its end.
std::optional<std::string_view> Statement(const uint8_t* data, size_t start, size_t end, std::string_view keyword) {
    const std::string_view line(reinterpret_cast<const char*>(data) + start, end - start);
    if (!line.starts_with(keyword)) return std::nullopt;
    if (line.size() > keyword.size() && !IsObjBlank(static_cast<uint8_t>(line[keyword.size()]))) return std::nullopt;
    size_t at = keyword.size();
    while (at < line.size() && IsObjBlank(static_cast<uint8_t>(line[at]))) ++at;
    return line.substr(at);
}

// Where the importer looks for a library: beside the model (the model's folder as the text
// before its last separator), else the model's path with "mtl" for its last three characters.
std::string LibraryPath(const std::string& model, std::string_view name) {
    const size_t slash = model.find_last_of("\\/");
    if (slash == std::string::npos || slash == 0) return std::string(name);
    std::string path = model.substr(0, slash);
    if (path.back() != '/') path += '/';
    return path.append(name);
}

// The names a library defines: a line of "newmtl" (the importer takes any "ne" or "Ne"), its
// name the rest of the line after the first word.
void LibraryNames(const std::vector<uint8_t>& library, std::unordered_set<std::string>& names) {
    ForEachObjLine(library.data(), library.size(), [&](size_t start, size_t end) {
        if (end - start < 2 || (library[start] != 'n' && library[start] != 'N') || library[start + 1] != 'e') return;
        size_t at = start;
        while (at < end && !IsObjBlank(library[at])) ++at;
        while (at < end && IsObjBlank(library[at])) ++at;
        names.emplace(at < end ? std::string(reinterpret_cast<const char*>(library.data()) + at, end - at)
                               : std::string("DefaultMaterial"));
    });
}

} // namespace

std::optional<BoundedObjMaterials> BoundObjMaterials(const uint8_t* data, size_t size, const std::string& path,
                                                     const ObjLibraryReader& read) {
    std::unordered_set<std::string> names;
    std::unordered_map<std::string, std::optional<uint64_t>> libraries; // path -> size, once read
    uint64_t libraryBytes = 0;
    const auto library = [&](const std::string& at) -> std::optional<uint64_t> {
        const auto known = libraries.find(at);
        if (known != libraries.end()) return known->second;
        std::optional<uint64_t> bytes;
        if (const std::optional<std::vector<uint8_t>> text = read ? read(at) : std::nullopt) {
            bytes = text->size();
            LibraryNames(*text, names);
        }
        libraries.emplace(at, bytes);
        return bytes;
    };
    const std::string fallback = path.size() >= 3 ? path.substr(0, path.size() - 3) + "mtl" : std::string();
    bool hasStatements = false;
    ForEachObjLine(data, size, [&](size_t start, size_t end) {
        if (const std::optional<std::string_view> name = Statement(data, start, end, "usemtl")) {
            hasStatements = true;
            if (!name->empty()) names.emplace(*name);
        } else if (const std::optional<std::string_view> file = Statement(data, start, end, "mtllib")) {
            hasStatements = true;
            // Once past the byte bound no more libraries are read: the file is bounded already.
            if (file->empty() || libraryBytes > kMaxObjMaterialLibraryBytes) return;
            std::optional<uint64_t> bytes = library(LibraryPath(path, *file));
            if (!bytes && !fallback.empty()) bytes = library(fallback);
            if (bytes) libraryBytes += *bytes;
        }
    });
    if (!hasStatements) return std::nullopt;
    BoundedObjMaterials bounded;
    if (libraryBytes > kMaxObjMaterialLibraryBytes)
        bounded.reason = fmt::format("its \"mtllib\" statements would have more than {} MiB of material libraries read",
                                     kMaxObjMaterialLibraryBytes >> 20);
    else if (names.size() > kMaxObjMaterials)
        bounded.reason = fmt::format("{} materials, above the limit of {}", names.size(), kMaxObjMaterials);
    else
        return std::nullopt;
    bounded.bytes.assign(data, data + size);
    ForEachObjLine(data, size, [&](size_t start, size_t end) {
        if (Statement(data, start, end, "usemtl") || Statement(data, start, end, "mtllib")) bounded.bytes[start] = '#';
    });
    return bounded;
}

} // namespace nyra::asset
