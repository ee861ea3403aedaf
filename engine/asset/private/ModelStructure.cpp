#include "asset/private/ModelStructure.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace nyra::asset {

namespace {

std::string TooDeep() { return fmt::format("nodes nest deeper than {} levels", kMaxModelNodeDepth); }

std::string TooMany(uint64_t count) {
    return count > kMaxModelNodes ? fmt::format("more than {} nodes", kMaxModelNodes)
                                  : fmt::format("{} nodes, above the limit of {}", count, kMaxModelNodes);
}

// ---- Node graphs -------------------------------------------------------------------------------

// The node graph as the importer would walk it: from each root down through the children, a
// node under two parents built twice. Fails when a path is too long, a node reaches itself, or
// the built tree is too large. Indices past the end are skipped (the importer reports them).
// NOTE: an explicit stack, for the reason this check exists.
std::string MeasureGraph(const std::vector<std::vector<uint32_t>>& children, const std::vector<uint32_t>& roots) {
    const size_t n = children.size();
    enum : uint8_t { kNew, kOpen, kDone };
    std::vector<uint8_t> state(n, kNew);
    std::vector<uint32_t> height(n, 0);
    std::vector<uint64_t> built(n, 0); // nodes the importer builds for this one, its own included
    struct Frame {
        uint32_t node;
        size_t next;
    };
    std::vector<Frame> stack;
    // Post-order over everything below `root` that is not done yet.
    const auto walk = [&](uint32_t root) -> std::string {
        state[root] = kOpen;
        stack.push_back({root, 0});
        while (!stack.empty()) {
            if (stack.size() > kMaxModelNodeDepth) return TooDeep();
            const uint32_t node = stack.back().node;
            const std::vector<uint32_t>& kids = children[node];
            if (stack.back().next < kids.size()) {
                const uint32_t child = kids[stack.back().next++];
                if (child >= n) continue;
                if (state[child] == kOpen) return "a node lies inside itself";
                if (state[child] == kNew) {
                    state[child] = kOpen;
                    stack.push_back({child, 0});
                }
                continue;
            }
            uint32_t h = 1;
            uint64_t count = 1;
            for (const uint32_t child : kids) {
                if (child >= n) continue;
                h = std::max(h, height[child] + 1);
                count = std::min(count + built[child], kMaxModelNodes + 1);
            }
            if (h > kMaxModelNodeDepth) return TooDeep();
            height[node] = h;
            built[node] = count;
            state[node] = kDone;
            stack.pop_back();
        }
        return {};
    };
    uint64_t total = 0;
    for (const uint32_t root : roots) {
        if (root >= n) continue;
        if (state[root] == kNew) {
            if (std::string refusal = walk(root); !refusal.empty()) return refusal;
        }
        total = std::min(total + built[root], kMaxModelNodes + 1);
        if (total > kMaxModelNodes) return TooMany(total);
    }
    // What is left hangs only from cycles: walked too, so that they are found.
    for (uint32_t i = 0; i < n; ++i) {
        if (state[i] != kNew) continue;
        if (std::string refusal = walk(i); !refusal.empty()) return refusal;
    }
    return {};
}

// Roots: the listed ones and every node that is nobody's child.
std::vector<uint32_t> WithParentless(const std::vector<std::vector<uint32_t>>& children, std::vector<uint32_t> roots) {
    std::vector<bool> isChild(children.size(), false);
    for (const auto& kids : children)
        for (const uint32_t child : kids)
            if (child < isChild.size()) isChild[child] = true;
    std::unordered_set<uint32_t> listed(roots.begin(), roots.end());
    for (uint32_t i = 0; i < children.size(); ++i)
        if (!isChild[i] && !listed.count(i)) roots.push_back(i);
    return roots;
}

// ---- Text nesting ------------------------------------------------------------------------------

bool LooksBinary(const uint8_t* data, size_t size) {
    return std::memchr(data, 0, std::min<size_t>(size, 65536)) != nullptr;
}

size_t Find(const uint8_t* data, size_t size, size_t from, std::string_view what) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t at = text.find(what, from);
    return at == std::string_view::npos ? size : at + what.size();
}

// XML element nesting: comments, CDATA, declarations and quoted attribute values skipped.
bool XmlNestsTooDeep(const uint8_t* data, size_t size) {
    uint32_t depth = 0;
    size_t i = 0;
    while (i < size) {
        if (data[i] != '<' || i + 1 >= size) {
            ++i;
            continue;
        }
        const uint8_t next = data[i + 1];
        if (next == '?') {
            i = Find(data, size, i + 2, "?>");
        } else if (next == '!') {
            if (size - i >= 4 && std::memcmp(data + i, "<!--", 4) == 0) i = Find(data, size, i + 4, "-->");
            else if (size - i >= 9 && std::memcmp(data + i, "<![CDATA[", 9) == 0) i = Find(data, size, i + 9, "]]>");
            else i = Find(data, size, i + 2, ">");
        } else if (next == '/') {
            if (depth > 0) --depth;
            i = Find(data, size, i + 2, ">");
        } else {
            uint8_t quote = 0;
            size_t j = i + 1;
            for (; j < size; ++j) {
                if (quote) {
                    if (data[j] == quote) quote = 0;
                } else if (data[j] == '"' || data[j] == '\'') {
                    quote = data[j];
                } else if (data[j] == '>') {
                    break;
                }
            }
            if (j < size && data[j - 1] != '/' && ++depth > kMaxModelNodeDepth) return true;
            i = j + 1;
        }
    }
    return false;
}

// Brace and bracket nesting outside double-quoted strings (JSON, BVH, FBX text, DirectX text,
// ASE and the like).
bool BracesNestTooDeep(const uint8_t* data, size_t size) {
    uint32_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = data[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxModelNodeDepth) return true;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return false;
}

bool TextNestsTooDeep(const uint8_t* data, size_t size) {
    size_t first = 0;
    while (first < size && (data[first] == ' ' || data[first] == '\t' || data[first] == '\r' || data[first] == '\n' ||
                            data[first] == 0xEF || data[first] == 0xBB || data[first] == 0xBF))
        ++first;
    if (first < size && data[first] == '<') return XmlNestsTooDeep(data, size);
    return BracesNestTooDeep(data, size);
}

// ---- glTF --------------------------------------------------------------------------------------

// glTF 2 lists nodes in an array and names children by index; glTF 1 keeps them in an object and
// names children by key.
std::string CheckGltf(const nlohmann::json& document) {
    const auto nodesIt = document.find("nodes");
    if (nodesIt == document.end()) return {};
    const nlohmann::json& nodes = *nodesIt;
    if (!nodes.is_array() && !nodes.is_object()) return {};
    if (nodes.size() > kMaxModelNodes) return TooMany(nodes.size());

    std::unordered_map<std::string, uint32_t> indexOfKey; // glTF 1
    if (nodes.is_object()) {
        uint32_t i = 0;
        for (const auto& [key, value] : nodes.items()) indexOfKey.emplace(key, i++);
    }
    const auto indexOf = [&](const nlohmann::json& ref, uint32_t& out) {
        if (ref.is_number_unsigned() || (ref.is_number_integer() && ref.get<int64_t>() >= 0)) {
            const uint64_t v = ref.get<uint64_t>();
            if (v >= nodes.size()) return false;
            out = static_cast<uint32_t>(v);
            return true;
        }
        if (ref.is_string()) {
            const auto it = indexOfKey.find(ref.get<std::string>());
            if (it == indexOfKey.end()) return false;
            out = it->second;
            return true;
        }
        return false;
    };
    const auto refs = [&](const nlohmann::json& object, const char* key, std::vector<uint32_t>& out) {
        if (!object.is_object()) return;
        const auto it = object.find(key);
        if (it == object.end() || !it->is_array()) return;
        for (const nlohmann::json& ref : *it) {
            uint32_t index = 0;
            if (indexOf(ref, index)) out.push_back(index);
        }
    };

    std::vector<std::vector<uint32_t>> children(nodes.size());
    uint32_t i = 0;
    for (const nlohmann::json& node : nodes) refs(node, "children", children[i++]);
    std::vector<uint32_t> roots;
    if (const auto scenes = document.find("scenes"); scenes != document.end() && (scenes->is_array() || scenes->is_object())) {
        for (const nlohmann::json& scene : *scenes) refs(scene, "nodes", roots);
    }
    return MeasureGraph(children, WithParentless(children, std::move(roots)));
}

std::string CheckGltfText(const uint8_t* data, size_t size) {
    const nlohmann::json document = nlohmann::json::parse(data, data + size, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return {};
    return CheckGltf(document);
}

uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

uint64_t ReadU64(const uint8_t* p) { return uint64_t(ReadU32(p)) | uint64_t(ReadU32(p + 4)) << 32; }

// The JSON of a binary glTF: version 2 keeps it in the first chunk, version 1 right after the
// header. Empty when the container is damaged (the importer says so).
std::string_view GlbJson(const uint8_t* data, size_t size) {
    if (size < 20) return {};
    const uint32_t version = ReadU32(data + 4);
    const uint64_t length = ReadU32(data + 12);
    if (length > size - 20) return {};
    if (version == 1 || ReadU32(data + 16) == 0x4E4F534Au) // "JSON"
        return {reinterpret_cast<const char*>(data + 20), static_cast<size_t>(length)};
    return {};
}

// ---- FBX ---------------------------------------------------------------------------------------

// What an FBX file says about its node tree: the ids of its models and its object-to-object
// links (child, parent).
struct FbxLinks {
    std::vector<std::string> models;
    std::vector<std::pair<std::string, std::string>> links;

    // A record of interest: "Model" under "Objects", "C" (7.x) or "Connect" (6.x) under
    // "Connections", both at the second level.
    void Record(const std::vector<std::string>& path, const std::string& name, const std::vector<std::string>& values) {
        if (path.size() != 1) return;
        if (path[0] == "Objects" && name == "Model" && !values.empty()) {
            models.push_back(values[0]);
        } else if (path[0] == "Connections" && (name == "C" || name == "Connect") && values.size() >= 3 &&
                   values[0] == "OO") {
            links.emplace_back(values[1], values[2]);
        }
    }

    std::string Measure() const {
        if (models.size() > kMaxModelNodes) return TooMany(models.size());
        std::unordered_map<std::string, uint32_t> index;
        for (const std::string& id : models) index.emplace(id, static_cast<uint32_t>(index.size()));
        std::vector<std::vector<uint32_t>> children(index.size());
        for (const auto& [child, parent] : links) {
            const auto c = index.find(child);
            const auto p = index.find(parent);
            if (c != index.end() && p != index.end()) children[p->second].push_back(c->second);
        }
        return MeasureGraph(children, WithParentless(children, {}));
    }
};

constexpr char kFbxBinaryMagic[] = "Kaydara FBX Binary  ";

// One property of a binary record as text: strings as they stand, integers in decimal; other
// kinds are skipped and give nothing. False when the property runs past `end`.
bool FbxProperty(const uint8_t* data, size_t& pos, size_t end, std::string* out) {
    if (pos >= end) return false;
    const uint8_t type = data[pos++];
    const auto need = [&](size_t n) { return n <= end - pos; };
    size_t skip = 0;
    switch (type) {
    case 'C': skip = 1; break;
    case 'Y': skip = 2; break;
    case 'F': skip = 4; break;
    case 'D': skip = 8; break;
    case 'I':
    case 'L':
        skip = type == 'I' ? 4 : 8;
        if (!need(skip)) return false;
        if (out)
            *out = type == 'I' ? std::to_string(static_cast<int32_t>(ReadU32(data + pos)))
                               : std::to_string(static_cast<int64_t>(ReadU64(data + pos)));
        break;
    case 'S':
    case 'R': {
        if (!need(4)) return false;
        const uint32_t length = ReadU32(data + pos);
        pos += 4;
        if (!need(length)) return false;
        if (out && type == 'S') out->assign(reinterpret_cast<const char*>(data + pos), length);
        skip = length;
        break;
    }
    case 'f': case 'd': case 'l': case 'i': case 'b': {
        if (!need(12)) return false;
        const uint32_t stored = ReadU32(data + pos + 8);
        pos += 12;
        skip = stored;
        break;
    }
    default: return false;
    }
    if (!need(skip)) return false;
    pos += skip;
    return true;
}

std::string CheckFbxBinary(const uint8_t* data, size_t size) {
    if (size < 27) return {};
    const bool wide = ReadU32(data + 23) >= 7500; // 64-bit record offsets
    const size_t header = wide ? 25 : 13;
    FbxLinks fbx;
    std::vector<std::string> path;
    std::vector<uint64_t> ends;
    std::vector<std::string> values;
    size_t pos = 27;
    while (pos + header <= size) {
        if (!ends.empty() && pos >= ends.back()) {
            pos = static_cast<size_t>(ends.back());
            ends.pop_back();
            path.pop_back();
            continue;
        }
        const uint64_t end = wide ? ReadU64(data + pos) : ReadU32(data + pos);
        const uint64_t count = wide ? ReadU64(data + pos + 8) : ReadU32(data + pos + 4);
        const uint64_t listBytes = wide ? ReadU64(data + pos + 16) : ReadU32(data + pos + 8);
        const uint8_t nameLength = data[pos + header - 1];
        if (end == 0) { // the null record that closes a list
            if (ends.empty()) break;
            pos += header;
            continue;
        }
        if (ends.size() + 1 > kMaxModelNodeDepth) return TooDeep();
        const uint64_t limit = ends.empty() ? size : ends.back();
        if (end > limit || end < pos + header + nameLength) return {};
        const size_t propsStart = pos + header + nameLength;
        if (listBytes > end - propsStart) return {};
        const std::string name(reinterpret_cast<const char*>(data + pos + header), nameLength);
        if (path.size() == 1 && (name == "Model" || name == "C" || name == "Connect")) {
            values.clear();
            size_t at = propsStart;
            const size_t propsEnd = propsStart + static_cast<size_t>(listBytes);
            for (uint64_t k = 0; k < count && k < 3; ++k) {
                std::string value;
                if (!FbxProperty(data, at, propsEnd, &value)) break;
                values.push_back(std::move(value));
            }
            fbx.Record(path, name, values);
        }
        const size_t childrenStart = propsStart + static_cast<size_t>(listBytes);
        if (childrenStart < end) {
            ends.push_back(end);
            path.push_back(name);
            pos = childrenStart;
        } else {
            pos = static_cast<size_t>(end);
        }
    }
    return fbx.Measure();
}

bool LooksLikeFbxText(const uint8_t* data, size_t size) {
    const std::string_view head(reinterpret_cast<const char*>(data), std::min<size_t>(size, 4096));
    return head.find("; FBX") != std::string_view::npos || head.find("FBXHeaderExtension") != std::string_view::npos;
}

// The text form: "Key: value, value {" opens a record's children, "}" closes them, ";" starts a
// comment. A record's values run until the next key, brace or end.
std::string CheckFbxText(const uint8_t* data, size_t size) {
    FbxLinks fbx;
    std::vector<std::string> path;
    std::string current;
    std::vector<std::string> values;
    bool open = false; // a record has been named and not yet handed on
    const auto flush = [&] {
        if (open) fbx.Record(path, current, values);
        open = false;
    };
    const auto isWord = [](uint8_t c) { return c > ' ' && c != ',' && c != '{' && c != '}' && c != '"' && c != ';'; };
    size_t i = 0;
    while (i < size) {
        const uint8_t c = data[i];
        if (c <= ' ' || c == ',') {
            ++i;
        } else if (c == ';') {
            while (i < size && data[i] != '\n') ++i;
        } else if (c == '{') {
            flush();
            if (path.size() + 1 > kMaxModelNodeDepth) return TooDeep();
            path.push_back(current);
            current.clear();
            ++i;
        } else if (c == '}') {
            flush();
            if (!path.empty()) path.pop_back();
            ++i;
        } else if (c == '"') {
            const size_t start = ++i;
            while (i < size && data[i] != '"') ++i;
            if (open && values.size() < 3) values.emplace_back(reinterpret_cast<const char*>(data + start), i - start);
            ++i;
        } else {
            const size_t start = i;
            while (i < size && isWord(data[i])) ++i;
            std::string word(reinterpret_cast<const char*>(data + start), i - start);
            if (!word.empty() && word.back() == ':') {
                flush();
                word.pop_back();
                current = std::move(word);
                values.clear();
                open = true;
            } else if (open && values.size() < 3) {
                values.push_back(std::move(word));
            }
        }
    }
    flush();
    return fbx.Measure();
}

} // namespace

std::string CheckModelStructure(const uint8_t* data, size_t size) {
    if (!data || size == 0) return {};
    if (size >= sizeof(kFbxBinaryMagic) && std::memcmp(data, kFbxBinaryMagic, sizeof(kFbxBinaryMagic)) == 0)
        return CheckFbxBinary(data, size);
    if (size >= 4 && std::memcmp(data, "glTF", 4) == 0) {
        const std::string_view json = GlbJson(data, size);
        const auto* bytes = reinterpret_cast<const uint8_t*>(json.data());
        if (json.empty()) return {};
        if (BracesNestTooDeep(bytes, json.size())) return TooDeep();
        return CheckGltfText(bytes, json.size());
    }
    if (LooksBinary(data, size)) return {};
    if (TextNestsTooDeep(data, size)) return TooDeep();
    if (LooksLikeFbxText(data, size)) return CheckFbxText(data, size);
    size_t first = 0;
    while (first < size && (data[first] <= ' ' || data[first] >= 0x80)) ++first;
    if (first < size && data[first] == '{') return CheckGltfText(data, size);
    return {};
}

} // namespace nyra::asset
