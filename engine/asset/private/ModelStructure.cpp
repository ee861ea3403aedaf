/*
 * Measures a model file's raw bytes before the importer gets them and answers with a reason to
 * refuse it, or an empty string. CheckModelStructure picks one walk from the leading bytes and the
 * extension. The XML and FBX walks use explicit stacks instead of recursion and stop at once when
 * nesting passes the depth limit. They gather child lists that go to MeasureNodeGraph only after
 * the walk, since a reference may name a node that comes later. The XML walk also feeds
 * ColladaGeometry, whose total is held against a limit scaled by the file size.
 */
#include "asset/private/ModelStructure.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "asset/private/GltfStructure.h"
#include "asset/private/ModelGeometry.h"
#include "asset/private/ModelGraph.h"

namespace nyra::asset {

namespace {

// ---- Text nesting ------------------------------------------------------------------------------

bool LooksBinary(const uint8_t* data, size_t size) {
    // A NUL within the first 64 KB decides it; one further in leaves the file counted as text.
    return std::memchr(data, 0, std::min<size_t>(size, 65536)) != nullptr;
}

// Returns the index just past the match, or `size` when there is none. An unterminated comment or
// declaration therefore ends the caller's loop instead of leaving it in place.
size_t Find(const uint8_t* data, size_t size, size_t from, std::string_view what) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t at = text.find(what, from);
    return at == std::string_view::npos ? size : at + what.size();
}

// ---- XML ---------------------------------------------------------------------------------------

std::string_view LocalName(std::string_view name) {
    // Drops a namespace prefix, so "c:node" is counted as "node" too.
    const size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The attributes of a start tag's text (the bytes after its name) that the check reads.
struct Attributes {
    // Views into the tag's text, left empty for an attribute that is absent. The callers treat
    // absent and empty alike.
    std::string_view id, url, source, offset, target;
};

// A tolerant scan: an attribute without "=" or without a quoted value is passed over and the scan
// goes on. When an attribute is repeated, the last one counts.
Attributes TagAttributes(std::string_view tag) {
    Attributes out;
    size_t i = 0;
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < tag.size()) {
        while (i < tag.size() && (space(tag[i]) || tag[i] == '/')) ++i;
        const size_t nameStart = i;
        while (i < tag.size() && !space(tag[i]) && tag[i] != '=' && tag[i] != '/') ++i;
        const std::string_view name = tag.substr(nameStart, i - nameStart);
        while (i < tag.size() && space(tag[i])) ++i;
        if (i >= tag.size() || tag[i] != '=') {
            // No name was read, so nothing has moved past the current byte. This step guarantees
            // progress; without it the loop could stay where it is.
            if (i == nameStart) ++i;
            continue;
        }
        ++i;
        while (i < tag.size() && space(tag[i])) ++i;
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
        const char quote = tag[i++];
        const size_t valueStart = i;
        while (i < tag.size() && tag[i] != quote) ++i;
        const std::string_view value = tag.substr(valueStart, i - valueStart);
        // Steps over the closing quote. With no closing quote the index ends one past the tag,
        // which the loop condition takes as the end.
        ++i;
        if (name == "id") out.id = value;
        else if (name == "url") out.url = value;
        else if (name == "source") out.source = value;
        else if (name == "offset") out.offset = value;
        else if (name == "target") out.target = value;
    }
    return out;
}

// "#arm" gives "arm". A reference that does not start with "#", such as one into another document,
// gives an empty view, which the callers take as no target.
std::string_view Fragment(std::string_view reference) {
    return reference.starts_with('#') ? reference.substr(1) : std::string_view();
}

bool IsColladaPrimitive(std::string_view name) {
    return name == "triangles" || name == "polylist" || name == "polygons" || name == "lines" || name == "linestrips" ||
           name == "tristrips" || name == "trifans";
}

// What the importer builds of a COLLADA file's meshes: one vertex for every corner of a
// geometry's primitives (the index tuples of their "p" elements), for every distinct pair of a
// geometry (named directly or through a skin or morph controller) and the materials an instance
// binds to it. Nodes that show the same pair share its mesh; our conversion's copy for each of
// them is measured in the imported scene.
class ColladaGeometry {
public:
    // The open geometry's id is the key its corners are added under, so it must be set before its
    // primitives close. A geometry without an id leaves the key empty and is not counted, as no
    // instance could name it.
    void OpenGeometry(std::string_view id) { m_Geometry = id; }
    void CloseGeometry() { m_Geometry = {}; }
    void OpenController(std::string_view id) { m_Controller = id; }
    void CloseController() { m_Controller = {}; }
    // A "skin" or "morph" of the open controller.
    void ControllerSource(std::string_view source) {
        // The first source recorded for a controller stays, because emplace does not overwrite.
        // Both views point into the file's bytes.
        if (!m_Controller.empty() && !Fragment(source).empty()) m_ControllerSources.emplace(m_Controller, Fragment(source));
    }
    // Stride and token count belong to one primitive and start afresh here. Stride starts at 1, so
    // the division in ClosePrimitive has a non-zero divisor even when no input is given.
    void OpenPrimitive() {
        m_Stride = 1;
        m_Tokens = 0;
    }
    void Input(std::string_view offset) {
        uint64_t value = 0;
        for (const char c : offset) {
            // Stops at the first character that is no digit, and once the value has passed 2^20,
            // long before the multiplication could overflow 64 bits.
            if (c < '0' || c > '9' || value > 1u << 20) break;
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        // Inputs may share an offset, so the tuple length is the highest offset plus one and not
        // the number of inputs. Offsets 0, 1 and 1 give a stride of 2.
        m_Stride = std::max(m_Stride, value + 1);
    }
    // The bytes of a "p" element's text.
    void Indices(const uint8_t* data, size_t from, size_t to) {
        // Counts the starts of tokens, meaning a non-blank byte after a blank one, without parsing
        // the numbers. " 0 1 12" adds 3. The count carries on over all "p" elements of the same
        // primitive.
        bool blank = true;
        for (size_t i = from; i < to; ++i) {
            const bool now = data[i] <= ' ';
            if (blank && !now) ++m_Tokens;
            blank = now;
        }
    }
    void ClosePrimitive() {
        // With offsets 0 to 2 the stride is 3, so a "p" of 9 numbers gives 3 corners. An
        // incomplete last tuple is dropped by the division. The sum runs over all primitives of
        // the geometry.
        if (!m_Geometry.empty()) m_Corners[m_Geometry] += m_Tokens / m_Stride;
    }
    // An "instance_geometry" or "instance_controller" inside a node, and the "instance_material"
    // targets inside it.
    void OpenInstance(std::string_view url, bool controller) {
        m_Instance = Use{std::string(Fragment(url)), {}, controller};
    }
    void InstanceMaterial(std::string_view target) {
        // The line break keeps neighbouring targets apart in the joined key: "ab" then "c" must
        // not equal "a" then "bc".
        if (m_Instance) m_Instance->materials.append(target).push_back('\n');
    }
    void CloseInstance() {
        // The set merges instances with the same target, materials and kind, so a geometry shown
        // by ten nodes with the same materials counts once in Total, while a different binding
        // counts again.
        if (m_Instance && !m_Instance->target.empty()) m_Instances.insert(std::move(*m_Instance));
        m_Instance.reset();
    }

    // Runs after the whole file has been walked, because an instance may stand before the geometry
    // or controller it names.
    ModelGeometry Total() const {
        ModelGeometry total;
        for (const Use& use : m_Instances) {
            std::string_view id = use.target;
            // A skin's source may be a morph controller: follow a few links, not a loop.
            for (int step = 0; use.controller && step < 8 && !m_Corners.count(id); ++step) {
                const auto it = m_ControllerSources.find(id);
                if (it == m_ControllerSources.end()) break;
                id = it->second;
            }
            // An id that leads to no counted geometry adds nothing. The corner count serves for
            // both figures, as each corner is taken to give one vertex and one index.
            if (const auto it = m_Corners.find(id); it != m_Corners.end()) total.Add({it->second, it->second});
        }
        return total;
    }

private:
    struct Use {
        std::string target;
        std::string materials;
        bool controller = false;
        // Orders by all three members; the set uses it to decide what is a duplicate, so a member
        // added to Use that tells meshes apart must be added here as well.
        bool operator<(const Use& other) const {
            return std::tie(target, materials, controller) < std::tie(other.target, other.materials, other.controller);
        }
    };
    std::string_view m_Geometry;
    std::string_view m_Controller;
    uint64_t m_Stride = 1;
    uint64_t m_Tokens = 0;
    // The views used as keys point into the bytes handed to CheckXml, so this object must not
    // outlive that buffer.
    std::unordered_map<std::string_view, uint64_t> m_Corners;
    std::unordered_map<std::string_view, std::string_view> m_ControllerSources;
    std::optional<Use> m_Instance;
    std::set<Use> m_Instances;
};

// Element nesting, the graph of "node" elements and what their meshes build. A node's children
// are the nodes inside it and the nodes its "instance_node" elements name by "#id" (COLLADA),
// each built once per reference. Roots are the nodes outside any other node, except those kept in
// a COLLADA "library_nodes", which are built only where they are instanced. Comments, CDATA,
// declarations and quoted attribute values are passed over.
std::string CheckXml(const uint8_t* data, size_t size) {
    // The kinds mark elements whose end tag has work to do, or whose text is read (Indices). An
    // element of kind Other still takes a place on the stack, so that end tags pair up and depth
    // is counted.
    enum class Kind : uint8_t { Other, Node, Library, Geometry, Controller, Primitive, Indices, Instance };
    std::vector<Kind> open;
    std::vector<uint32_t> nodeStack;
    // A count and not a flag, so that closing an inner library leaves an outer one in force.
    uint32_t libraries = 0;
    std::vector<std::vector<uint32_t>> children;
    std::vector<uint32_t> roots;
    std::unordered_map<std::string_view, uint32_t> ids;
    std::vector<std::pair<uint32_t, std::string_view>> instances; // (owner node, "#id")
    ColladaGeometry geometry;
    // Undoes what the start tag did, going by the kind on the stack and not by the end tag's name.
    // nodeStack gains an entry exactly when a Node kind is pushed, so its pop cannot meet an empty
    // stack. A stray end tag is ignored.
    const auto close = [&] {
        if (open.empty()) return;
        switch (open.back()) {
        case Kind::Node: nodeStack.pop_back(); break;
        case Kind::Library: --libraries; break;
        case Kind::Geometry: geometry.CloseGeometry(); break;
        case Kind::Controller: geometry.CloseController(); break;
        case Kind::Primitive: geometry.ClosePrimitive(); break;
        case Kind::Instance: geometry.CloseInstance(); break;
        default: break;
        }
        open.pop_back();
    };
    size_t i = 0;
    while (i < size) {
        if (data[i] != '<' || i + 1 >= size) {
            if (!open.empty() && open.back() == Kind::Indices) {
                const size_t from = i;
                while (i < size && data[i] != '<') ++i;
                geometry.Indices(data, from, i);
                // A lone "<" as the last byte is no tag and is not consumed by the loop above.
                // Without this break the walk would come back to the same byte for ever.
                if (i + 1 >= size) break;
                continue;
            }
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
            close();
            i = Find(data, size, i + 2, ">");
        } else {
            // Looks for the ">" that ends the tag while skipping quoted values, so that in <node
            // name="a>b"> the first ">" does not cut the tag short.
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
            // A tag that never ends stops the walk; what was gathered up to here is still measured
            // below.
            if (j >= size) break;
            const std::string_view tag(reinterpret_cast<const char*>(data) + i + 1, j - i - 1);
            size_t nameEnd = 0;
            while (nameEnd < tag.size() && tag[nameEnd] > ' ' && tag[nameEnd] != '/') ++nameEnd;
            const std::string_view name = LocalName(tag.substr(0, nameEnd));
            const Attributes attributes = TagAttributes(tag.substr(nameEnd));
            // Read before this element is pushed, so it describes the parent. "input" elements
            // elsewhere, for example under "vertices", must not change a primitive's stride.
            const bool inPrimitive = !open.empty() && open.back() == Kind::Primitive;
            Kind kind = Kind::Other;
            if (name == "node") {
                kind = Kind::Node;
                // Tested before the node is stored, so the lists stay bounded however many nodes
                // the file holds.
                if (children.size() >= kMaxModelNodes) return TooManyNodes(children.size() + 1);
                const auto index = static_cast<uint32_t>(children.size());
                children.emplace_back();
                // A node outside any other becomes a root only when no library is open. One inside
                // a library is reached solely through the references resolved after the walk.
                if (!nodeStack.empty()) children[nodeStack.back()].push_back(index);
                else if (libraries == 0) roots.push_back(index);
                // The first node to use an id keeps it; later duplicates are still counted as
                // nodes but cannot be referenced.
                if (!attributes.id.empty()) ids.emplace(attributes.id, index);
                nodeStack.push_back(index);
            } else if (name == "library_nodes") {
                kind = Kind::Library;
                ++libraries;
            } else if (name == "instance_node") {
                if (!nodeStack.empty() && !Fragment(attributes.url).empty())
                    instances.emplace_back(nodeStack.back(), Fragment(attributes.url));
            } else if ((name == "instance_geometry" || name == "instance_controller") && !nodeStack.empty()) {
                kind = Kind::Instance;
                geometry.OpenInstance(attributes.url, name == "instance_controller");
            } else if (name == "instance_material") {
                geometry.InstanceMaterial(attributes.target);
            } else if (name == "geometry") {
                kind = Kind::Geometry;
                geometry.OpenGeometry(attributes.id);
            } else if (name == "controller") {
                kind = Kind::Controller;
                geometry.OpenController(attributes.id);
            } else if (name == "skin" || name == "morph") {
                geometry.ControllerSource(attributes.source);
            } else if (IsColladaPrimitive(name)) {
                kind = Kind::Primitive;
                geometry.OpenPrimitive();
            } else if (inPrimitive && name == "input") {
                geometry.Input(attributes.offset);
            } else if (name == "p") { // in a primitive, or in the "ph" of a polygons primitive
                kind = Kind::Indices;
            }
            open.push_back(kind);
            // A self-closing tag is pushed and closed at once, so it runs the same closing work as
            // a pair of tags. It is not tested against the depth limit, which counts open elements
            // of every kind and not only nodes.
            if (data[j - 1] == '/') close();
            else if (open.size() > kMaxModelNodeDepth) return NodesTooDeep();
            i = j + 1;
        }
    }
    // Resolved only now, because "#id" may name a node further down the file. Every reference adds
    // another edge, so a node instanced twice by one owner appears twice in its list. Unknown ids
    // are skipped.
    for (const auto& [owner, target] : instances) {
        const auto it = ids.find(target);
        if (it != ids.end()) children[owner].push_back(it->second);
    }
    if (std::string refusal = MeasureNodeGraph(children, roots); !refusal.empty()) return refusal;
    return CheckModelGeometry(geometry.Total(), ModelGeometryLimit(size));
}

// For text formats that are neither JSON nor XML; only the nesting of braces is tested.
std::string CheckBraces(const uint8_t* data, size_t size) {
    return BracesNestTooDeep(data, size) ? NodesTooDeep() : std::string();
}

// Little-endian, put together byte by byte, so it needs no alignment and does not depend on the
// host: 10 27 00 00 reads as 10000. The caller must have checked that four bytes are there.
uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

uint64_t ReadU64(const uint8_t* p) { return uint64_t(ReadU32(p)) | uint64_t(ReadU32(p + 4)) << 32; }

// ---- FBX ---------------------------------------------------------------------------------------

// What an FBX file says about its node tree: the ids of its models and its object-to-object
// links (child, parent).
struct FbxLinks {
    std::vector<std::string> models;
    std::vector<std::pair<std::string, std::string>> links;

    // A record of interest: "Model" under "Objects", "C" (7.x) or "Connect" (6.x) under
    // "Connections", both at the second level.
    void Record(const std::vector<std::string>& path, const std::string& name, const std::vector<std::string>& values) {
        // A path of one name means the record lies directly inside a top-level one. Records called
        // "Model" or "C" deeper down are something else and are passed over.
        if (path.size() != 1) return;
        if (path[0] == "Objects" && name == "Model" && !values.empty()) {
            models.push_back(values[0]);
        } else if (path[0] == "Connections" && (name == "C" || name == "Connect") && values.size() >= 3 &&
                   values[0] == "OO") {
            // Only object-to-object links ("OO") build the tree. The values after it are the child
            // and then the parent, the order Measure unpacks them in.
            links.emplace_back(values[1], values[2]);
        }
    }

    // `fileBytes` is the file's size: the FBX importer spends about 5 KB on every node it builds
    // before its scene exists, so a small file builds fewer nodes than the general limit.
    std::string Measure(size_t fileBytes) const {
        const uint64_t nodeLimit = std::clamp<uint64_t>(fileBytes / kFbxFileBytesPerNode, kMinFbxNodeLimit, kMaxModelNodes);
        // Counts every Model record, duplicates included, before any table is built from them.
        if (models.size() > nodeLimit) return TooManyNodes(models.size(), nodeLimit);
        std::unordered_map<std::string, uint32_t> index;
        // Numbers the distinct ids densely from 0. A repeated id leaves the map's size unchanged,
        // so no number is skipped and each one fits the children table.
        for (const std::string& id : models) index.emplace(id, static_cast<uint32_t>(index.size()));
        std::vector<std::vector<uint32_t>> children(index.size());
        for (const auto& [child, parent] : links) {
            const auto c = index.find(child);
            const auto p = index.find(parent);
            // Links also join models to things that are no models, such as geometries and
            // materials. Only those with a model at both ends are edges of the node tree.
            if (c != index.end() && p != index.end()) children[p->second].push_back(c->second);
        }
        return MeasureNodeGraph(children, WithParentlessRoots(children, {}), nodeLimit);
    }
};

// The array's size includes the terminating zero, which is part of the format's signature, so
// CheckModelStructure compares 21 bytes.
constexpr char kFbxBinaryMagic[] = "Kaydara FBX Binary  ";

// One property of a binary record as text: strings as they stand, integers in decimal; other
// kinds are skipped and give nothing. False when the property runs past `end`.
bool FbxProperty(const uint8_t* data, size_t& pos, size_t end, std::string* out) {
    if (pos >= end) return false;
    const uint8_t type = data[pos++];
    // Compares with the bytes left instead of adding to `pos`, so a huge stored length cannot wrap
    // round. It relies on `pos` not being past `end`.
    const auto need = [&](size_t n) { return n <= end - pos; };
    size_t skip = 0;
    switch (type) {
    case 'C': skip = 1; break;
    case 'Y': skip = 2; break;
    case 'F': skip = 4; break;
    case 'D': skip = 8; break;
    case 'I':
    case 'L':
        // Integers become decimal text so that a model's numeric id and the same id in a
        // connection compare equal, and so that the binary and text forms can share FbxLinks.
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
        // An array starts with three 32-bit fields; the third is the number of bytes stored after
        // them, compressed or not, and is all that is needed to step over it.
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
    // The signature and two more bytes fill the first 23, and the version follows as 32 bits.
    // Records start at byte 27.
    if (size < 27) return {};
    const bool wide = ReadU32(data + 23) >= 7500; // 64-bit record offsets
    // Three offsets and one byte for the name's length: 3 * 8 + 1 = 25 in the wide form, 3 * 4 + 1
    // = 13 in the narrow one.
    const size_t header = wide ? 25 : 13;
    FbxLinks fbx;
    std::vector<std::string> path;
    // End offsets of the open records, pushed and popped together with `path`, so both have the
    // same length and that length is the current depth.
    std::vector<uint64_t> ends;
    std::vector<std::string> values;
    size_t pos = 27;
    while (pos + header <= size) {
        // The innermost open record is used up. One record is closed per pass, so several that end
        // at the same offset unwind one after another.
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
        // Inside a record the null entry is stepped over, and the test at the top of the loop then
        // closes the parent. At the top level it marks the end of the records.
        if (end == 0) { // the null record that closes a list
            if (ends.empty()) break;
            pos += header;
            continue;
        }
        if (ends.size() + 1 > kMaxModelNodeDepth) return NodesTooDeep();
        const uint64_t limit = ends.empty() ? size : ends.back();
        // A record must end within its parent and after its own header and name. This keeps the
        // name read below inside the buffer, stops the next subtraction from wrapping, and makes
        // `pos` grow with every record.
        if (end > limit || end < pos + header + nameLength) return {};
        const size_t propsStart = pos + header + nameLength;
        if (listBytes > end - propsStart) return {};
        const std::string name(reinterpret_cast<const char*>(data + pos + header), nameLength);
        if (path.size() == 1 && (name == "Model" || name == "C" || name == "Connect")) {
            values.clear();
            size_t at = propsStart;
            const size_t propsEnd = propsStart + static_cast<size_t>(listBytes);
            // Record looks at no more than the first three values. A property of a kind that gives
            // no text still adds an empty string, so the later ones keep their positions.
            for (uint64_t k = 0; k < count && k < 3; ++k) {
                std::string value;
                if (!FbxProperty(data, at, propsEnd, &value)) break;
                values.push_back(std::move(value));
            }
            fbx.Record(path, name, values);
        }
        const size_t childrenStart = propsStart + static_cast<size_t>(listBytes);
        // Whatever lies between the property list and the record's end is its children. Without
        // any, the walk goes straight on to the next sibling.
        if (childrenStart < end) {
            ends.push_back(end);
            path.push_back(name);
            pos = childrenStart;
        } else {
            pos = static_cast<size_t>(end);
        }
    }
    return fbx.Measure(size);
}

// Searches only the first 4 KB, for the usual opening comment or the header record's name.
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
    // Hands on the record named last, once its values are complete. It must run before `path`
    // changes, because Record judges a record by what encloses it: in "Objects: { Model: 10 {" the
    // Model is recorded while the path is still just "Objects".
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
            if (path.size() + 1 > kMaxModelNodeDepth) return NodesTooDeep();
            // A brace without a key before it pushes an empty name, so that its closing brace
            // still has an entry to pop.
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
            // Quoted text is taken whole, so braces, commas and semicolons inside it have no
            // effect. Values beyond the third are read past but not kept, which keeps long number
            // arrays from filling memory.
            if (open && values.size() < 3) values.emplace_back(reinterpret_cast<const char*>(data + start), i - start);
            ++i;
        } else {
            // The branches above have taken every byte that isWord rejects, so the first byte here
            // is a word byte and the loop moves on by at least one.
            const size_t start = i;
            while (i < size && isWord(data[i])) ++i;
            std::string word(reinterpret_cast<const char*>(data + start), i - start);
            // A word ending in ":" starts a new record and completes the previous one. 'C:
            // "OO",10,20' gives the key "C" and the values "OO", "10" and "20", which link child
            // 10 to parent 20.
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
    // The last record may have no brace or key after it to hand it on.
    flush();
    return fbx.Measure(size);
}

} // namespace

// An empty answer means no objection. The signatures of the binary formats are tested first and
// outrank the extension, so a binary glTF named ".gltf" still goes to CheckGlb.
std::string CheckModelStructure(const uint8_t* data, size_t size, std::string_view extension,
                                const ModelBufferSize& bufferSize) {
    if (!data || size == 0) return {};
    if (size >= sizeof(kFbxBinaryMagic) && std::memcmp(data, kFbxBinaryMagic, sizeof(kFbxBinaryMagic)) == 0)
        return CheckFbxBinary(data, size);
    if (size >= 4 && std::memcmp(data, "glTF", 4) == 0) return CheckGlb(data, size, bufferSize);
    // Text is told by its first byte, whatever follows: a NUL or a byte that is no UTF-8 later in
    // the file changes nothing of how the importer reads what comes before it.
    size_t first = 0;
    // A UTF-8 byte order mark and leading blanks are passed over only to find the first meaningful
    // byte; the walks below still receive the text from its start.
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) first = 3;
    while (first < size && (data[first] == ' ' || data[first] == '\t' || data[first] == '\r' || data[first] == '\n'))
        ++first;
    // Stays 0 when the file holds nothing but blanks, which matches neither "{" nor "<".
    const uint8_t lead = first < size ? data[first] : 0;
    if (lead == '{' || extension == ".gltf") {
        if (lead != '{') return "a .gltf file that is neither JSON nor binary glTF";
        // Content decides as well as the name: text that starts with "{" is checked as glTF JSON
        // whatever its extension.
        return CheckGltfJson(std::string_view(reinterpret_cast<const char*>(data), size), std::nullopt, bufferSize, size);
    }
    if (extension == ".glb") return "a .glb file without the binary glTF header";
    if (lead == '<') return CheckXml(data, size);
    if (LooksBinary(data, size)) return {};
    // Runs ahead of the FBX text walk, and for text in other formats it is the only test made
    // here.
    if (std::string refusal = CheckBraces(data, size); !refusal.empty()) return refusal;
    if (LooksLikeFbxText(data, size)) return CheckFbxText(data, size);
    return {};
}

} // namespace nyra::asset
