/*
 * Decides from a glTF file's JSON and buffer sizes whether its structure is sound and its geometry
 * within a limit, before an importer builds anything from it. CheckGlb unpacks the binary
 * container and hands its text and body size to CheckGltfJson, which parses the text, then checks
 * the nodes, the data and the geometry in that order. Each step relies on what the earlier ones
 * have accepted. Refusals travel as strings: an empty one means the step passed, and the first
 * that is not empty ends the check. Sizes are added and multiplied with saturation, so huge
 * declared numbers fail a limit instead of wrapping round it.
 */
#include "asset/private/GltfStructure.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "asset/private/ModelGeometry.h"
#include "asset/private/ModelGraph.h"

namespace nyra::asset {

namespace {

using nlohmann::json;

uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Sums stick at the largest 64-bit value. An offset of UINT64_MAX plus a length of 8 stays
// UINT64_MAX and fails a bounds test, where plain addition would wrap to 7 and pass it.
uint64_t SatAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The test for a zero b guards the division; a product with zero is then simply 0.
uint64_t SatMul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// ---- Reading the JSON --------------------------------------------------------------------------

// The text as the importer's JSON reader takes it: it passes over bytes that are not UTF-8,
// where our parser would refuse them. Every byte of 0x80 and up is therefore carried over as the
// character of the same number (Latin-1 to UTF-8): one to one, so keys and the names that refer
// to them stay distinct, and nothing can fail on encoding. (Both readers end the text at a NUL
// byte.)
std::string AsImporterReadsIt(std::string_view text) {
    // A byte order mark must go before the loop, which would otherwise turn its three bytes into
    // ordinary characters ahead of the JSON.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char ch : text) {
        const auto c = static_cast<uint8_t>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            // Two bytes carry the eight bits: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9,
            // the UTF-8 form of U+00E9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The first key an object of the JSON repeats. A pass of its own: the parser's callback form
// walks every finished object's parent again, which made a file of many small objects take
// quadratic time.
class RepeatedKeys final : public nlohmann::json_sax<json> {
public:
    const std::optional<std::string>& First() const { return m_First; }

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        m_Open.emplace_back();
        return true;
    }
    bool key(string_t& key) override {
        // Only the innermost open object is searched, so {"a":1,"b":{"a":2}} has no repeat while
        // {"a":1,"a":2} reports "a". Later repeats do not replace the first one found.
        if (!m_Open.empty() && !m_Open.back().insert(key).second && !m_First) m_First = key;
        return true;
    }
    bool end_object() override {
        if (!m_Open.empty()) m_Open.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // One set of keys for each object still open, innermost last; start_object and end_object keep
    // it in step with the nesting.
    std::vector<std::unordered_set<std::string>> m_Open;
    std::optional<std::string> m_First;
};

// NOTE: the importer takes the first of two members with one key and our parser the last, so a
// repeated key would let the check measure other nodes than those the importer builds; such a
// file is refused.
std::string ParseGltf(std::string_view raw, json& document) {
    const std::string text = AsImporterReadsIt(raw);
    // Nesting depth is judged on the raw text, so a file nested too deep is refused before a
    // document tree is built from it.
    if (BracesNestTooDeep(reinterpret_cast<const uint8_t*>(text.data()), text.size())) return NodesTooDeep();
    try {
        // The parse and the search for repeated keys below must both read the converted text, so
        // that they see the same keys.
        document = json::parse(text);
    } catch (const json::exception& e) {
        // The parser quotes the token it stopped in, which can be most of the file.
        std::string what = e.what();
        if (what.size() > 240) what = what.substr(0, 237) + "...";
        return "its JSON does not parse: " + what;
    }
    RepeatedKeys repeated;
    // The result of this pass can be ignored: the same text has just parsed without an error, so
    // only the repeated key matters.
    json::sax_parse(text, &repeated);
    if (repeated.First()) return fmt::format("a JSON object repeats the key '{}'", *repeated.First());
    if (!document.is_object()) return "its JSON is not an object";
    return {};
}

// ---- Collections -------------------------------------------------------------------------------

// A top-level collection: glTF 2 lists its elements in an array and names them by index; glTF 1
// keeps them in an object and names them by key.
class Collection {
public:
    // Stores pointers into the document, which must outlive the collection and stay unchanged. A
    // member that is missing, or neither array nor object, gives an empty collection. Object
    // elements are numbered in the JSON library's sorted key order, not file order: keys "b" and
    // "a" give "a" index 0. Collections built from the same document therefore agree on their
    // indices, which lets separate checks share them.
    Collection(const json& document, const char* name) {
        const auto it = document.find(name);
        if (it == document.end()) return;
        if (it->is_array()) {
            for (const json& element : *it) m_Items.push_back(&element);
        } else if (it->is_object()) {
            for (const auto& [key, value] : it->items()) {
                m_Keys.emplace(key, static_cast<uint32_t>(m_Items.size()));
                m_ItemKeys.push_back(key);
                m_Items.push_back(&value);
            }
        }
    }

    size_t Size() const { return m_Items.size(); }
    const json& At(size_t i) const { return *m_Items[i]; }
    // The glTF 1 key of element i; empty in glTF 2.
    std::string_view KeyOf(size_t i) const { return i < m_ItemKeys.size() ? std::string_view(m_ItemKeys[i]) : std::string_view(); }

    // The element a reference names, or nothing.
    std::optional<uint32_t> Find(const json& ref) const {
        // Accepts a whole number of zero or more as an index; -1 and 2.0 name nothing.
        if (ref.is_number_unsigned() || (ref.is_number_integer() && ref.get<int64_t>() >= 0)) {
            const uint64_t v = ref.get<uint64_t>();
            // Keyed elements cannot be named by number. In an array of three elements 2 resolves
            // and 3 does not; the size test also keeps the narrowing below within the collection.
            if (v >= m_Items.size() || !m_Keys.empty()) return std::nullopt;
            return static_cast<uint32_t>(v);
        }
        if (ref.is_string()) {
            const auto it = m_Keys.find(ref.get<std::string>());
            if (it != m_Keys.end()) return it->second;
        }
        return std::nullopt;
    }

private:
    std::vector<const json*> m_Items;
    std::vector<std::string> m_ItemKeys;
    std::unordered_map<std::string, uint32_t> m_Keys;
};

// Appends the indices that the list under this key resolves to, keeping order and duplicates.
// References that name nothing are skipped without a refusal, as is a missing or malformed list.
// Since out is not cleared, CheckNodes can gather the roots of several scenes in one list.
void References(const Collection& target, const json& object, const char* key, std::vector<uint32_t>& out) {
    if (!object.is_object()) return;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return;
    for (const json& ref : *it)
        if (const std::optional<uint32_t> index = target.Find(ref)) out.push_back(*index);
}

// Node indices as Collection numbers them, with children[i] belonging to node i. CheckNodes fills
// it, and CheckGeometry later counts instances from the same lists.
struct NodeGraph {
    std::vector<std::vector<uint32_t>> children;
    std::vector<uint32_t> roots;
};

std::string CheckNodes(const json& document, NodeGraph& graph) {
    const Collection nodes(document, "nodes");
    // The count is limited before the child lists are allocated.
    if (nodes.Size() > kMaxModelNodes) return TooManyNodes(nodes.Size());
    graph.children.resize(nodes.Size());
    for (size_t i = 0; i < nodes.Size(); ++i) References(nodes, nodes.At(i), "children", graph.children[i]);
    const Collection scenes(document, "scenes");
    for (size_t i = 0; i < scenes.Size(); ++i) References(nodes, scenes.At(i), "nodes", graph.roots);
    // The completed root list replaces the scenes' own, so that the measurement here and the
    // instance count in CheckGeometry start from the same roots.
    graph.roots = WithParentlessRoots(graph.children, std::move(graph.roots));
    return MeasureNodeGraph(graph.children, graph.roots);
}

// ---- Buffers, views and accessors --------------------------------------------------------------

// A member that must be a whole number of zero or more when it is there.
enum class Whole : uint8_t { Absent, Read, Bad };
// Leaves out untouched unless it returns Read, so the value a caller sets beforehand is its
// default. Null counts as absent; -1, 1.5 and "3" are Bad. Callers mostly test for Bad alone and
// let an absent member stand as zero.
Whole ReadWhole(const json& object, const char* key, uint64_t& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return Whole::Absent;
    if (it->is_number_unsigned() || (it->is_number_integer() && it->get<int64_t>() >= 0)) {
        out = it->get<uint64_t>();
        return Whole::Read;
    }
    return Whole::Bad;
}

std::string NotWhole(const char* what, size_t index, const char* key) {
    return fmt::format("{} {}: \"{}\" is not a whole number of zero or more", what, index, key);
}

// Bytes a base64 text decodes to.
uint64_t Base64Bytes(std::string_view text) {
    // Padding carries no data: "TWE=" leaves three characters, and 3 * 3 / 4 rounds down to the
    // two bytes they encode.
    size_t n = text.size();
    while (n > 0 && text[n - 1] == '=') --n;
    return uint64_t{n} * 3 / 4;
}

// Zero marks an unknown type, which CheckAccessors turns into a refusal. An absent componentType
// is also read as 0 and ends the same way.
uint64_t ComponentBytes(uint64_t componentType) {
    switch (componentType) {
    case 5120: case 5121: return 1; // BYTE, UNSIGNED_BYTE
    case 5122: case 5123: return 2; // SHORT, UNSIGNED_SHORT
    case 5124: case 5125: case 5126: return 4; // INT (glTF 1), UNSIGNED_INT, FLOAT
    default: return 0;
    }
}

// The number of components in one element, matched by exact upper-case name. Zero stands for an
// unknown type, as in ComponentBytes.
uint64_t ComponentCount(const std::string& type) {
    static const std::unordered_map<std::string, uint64_t> kCounts = {
        {"SCALAR", 1}, {"VEC2", 2}, {"VEC3", 3}, {"VEC4", 4}, {"MAT2", 4}, {"MAT3", 9}, {"MAT4", 16}};
    const auto it = kCounts.find(type);
    return it == kCounts.end() ? 0 : it->second;
}

// What the accessor checks need of a buffer view whose range has already been checked. A stride of
// 0 means the view sets none, so CheckAccessors falls back on the accessor's own stride or on
// tightly packed elements.
struct View {
    uint64_t length = 0;
    uint64_t stride = 0;
};

// Each buffer's declared length, checked against the data behind it.
std::string CheckBuffers(const Collection& buffers, std::optional<uint64_t> binaryBody, const ModelBufferSize& bufferSize,
                         std::vector<uint64_t>& lengths, uint64_t& externalBytes) {
    for (size_t i = 0; i < buffers.Size(); ++i) {
        const json& buffer = buffers.At(i);
        if (!buffer.is_object()) return fmt::format("buffer {} is not an object", i);
        uint64_t length = 0;
        if (ReadWhole(buffer, "byteLength", length) == Whole::Bad) return NotWhole("buffer", i, "byteLength");
        const auto uri = buffer.find("uri");
        std::optional<uint64_t> held;
        // glTF 1 names its binary body by this key.
        if (buffers.KeyOf(i) == "binary_glTF" || uri == buffer.end() || !uri->is_string()) {
            // A buffer without a string uri is measured against the container's body. With no body
            // it holds 0 bytes, so a declared length above zero is refused below.
            held = binaryBody.value_or(0);
        } else if (const std::string& text = uri->get_ref<const std::string&>(); text.starts_with("data:")) {
            const size_t comma = text.find(',');
            if (comma == std::string::npos) return fmt::format("buffer {}: its data URI holds no data", i);
            // The 5 skips "data:". For "data:application/octet-stream;base64,TWE=" the part before
            // the comma ends in ";base64", so the payload "TWE=" counts as two bytes; without that
            // ending its characters are counted as they stand.
            const std::string_view meta = std::string_view(text).substr(5, comma - 5);
            const std::string_view payload = std::string_view(text).substr(comma + 1);
            held = meta.ends_with(";base64") ? Base64Bytes(payload) : payload.size();
        } else if (bufferSize) {
            held = bufferSize(text);
            if (!held) return fmt::format("buffer {}: its file '{}' cannot be read", i, text);
            // Bytes in separate files add to the size from which CheckGltfJson derives the
            // geometry limit. Only sizes obtained through the callback count here.
            externalBytes = SatAdd(externalBytes, *held);
        } else {
            held = length; // sized by the importer's own read
        }
        // Declaring less than the data holds is fine, as when a chunk is padded; declaring more is
        // refused.
        if (length > *held)
            return fmt::format("buffer {} declares {} bytes, but its data holds {}", i, length, *held);
        // One length is stored for every buffer that passes, so position i belongs to buffer i;
        // CheckViews indexes the list on that basis.
        lengths.push_back(length);
    }
    return {};
}

std::string CheckViews(const Collection& views, const Collection& buffers, const std::vector<uint64_t>& bufferLengths,
                       std::vector<View>& out) {
    for (size_t i = 0; i < views.Size(); ++i) {
        const json& view = views.At(i);
        if (!view.is_object()) return fmt::format("buffer view {} is not an object", i);
        const auto ref = view.find("buffer");
        const std::optional<uint32_t> buffer = ref == view.end() ? std::nullopt : buffers.Find(*ref);
        // Unlike an accessor's view, a view's buffer is required: a missing reference is refused
        // just like one that does not resolve.
        if (!buffer) return fmt::format("buffer view {} names no buffer of the file", i);
        uint64_t offset = 0, length = 0, stride = 0;
        if (ReadWhole(view, "byteOffset", offset) == Whole::Bad) return NotWhole("buffer view", i, "byteOffset");
        if (ReadWhole(view, "byteLength", length) == Whole::Bad) return NotWhole("buffer view", i, "byteLength");
        if (ReadWhole(view, "byteStride", stride) == Whole::Bad) return NotWhole("buffer view", i, "byteStride");
        const uint64_t bufferLength = bufferLengths[*buffer];
        // The range is held against the buffer's declared length, not the possibly larger amount
        // of data behind it. Offset 96 and length 24 make 120, which a buffer of 100 bytes
        // refuses.
        if (SatAdd(offset, length) > bufferLength)
            return fmt::format("buffer view {} runs past the end of buffer {} ({} + {} > {})", i, *buffer, offset, length,
                               bufferLength);
        out.push_back({length, stride});
    }
    return {};
}

// The view a member names; `refusal` is set when it names none.
std::optional<uint32_t> ViewOf(const json& object, const Collection& views, std::string& refusal, const std::string& what) {
    const auto ref = object.find("bufferView");
    // An absent or null member returns nothing and leaves refusal empty. Callers must test refusal
    // first, then the view: CheckAccessors takes the absence as an accessor of zeros, while
    // CheckSparse refuses it.
    if (ref == object.end() || ref->is_null()) return std::nullopt;
    const std::optional<uint32_t> view = views.Find(*ref);
    if (!view) refusal = what + " names no buffer view of the file";
    return view;
}

// Checks the two lists of a sparse accessor: indices, which say which elements to replace, and
// values, which hold the replacements. Here count is the accessor's own element count and element
// the byte size of one of its elements. Both lists must be present even when the sparse count is
// zero.
std::string CheckSparse(const json& sparse, size_t index, uint64_t count, uint64_t element, const Collection& views,
                        const std::vector<View>& viewInfo) {
    if (!sparse.is_object()) return fmt::format("accessor {}: \"sparse\" is not an object", index);
    uint64_t sparseCount = 0;
    if (ReadWhole(sparse, "count", sparseCount) == Whole::Bad)
        return fmt::format("accessor {}: its sparse \"count\" is not a whole number of zero or more", index);
    if (sparseCount > count)
        return fmt::format("accessor {}: its sparse count {} is above its count {}", index, sparseCount, count);
    struct Part {
        const char* key;
        bool indices;
    };
    for (const Part part : {Part{"indices", true}, Part{"values", false}}) {
        const auto it = sparse.find(part.key);
        if (it == sparse.end() || !it->is_object())
            return fmt::format("accessor {}: its sparse {} are missing", index, part.key);
        std::string refusal;
        const std::optional<uint32_t> view =
            ViewOf(*it, views, refusal, fmt::format("accessor {}: its sparse {}", index, part.key));
        if (!refusal.empty()) return refusal;
        if (!view) return fmt::format("accessor {}: its sparse {} name no buffer view", index, part.key);
        uint64_t offset = 0;
        if (ReadWhole(*it, "byteOffset", offset) == Whole::Bad)
            return fmt::format("accessor {}: its sparse {} have a \"byteOffset\" that is not a whole number", index,
                               part.key);
        uint64_t size = element;
        if (part.indices) {
            uint64_t componentType = 0;
            // The result needs no test, because an absent or malformed type leaves 0, which the
            // next condition refuses.
            ReadWhole(*it, "componentType", componentType);
            if (componentType != 5121 && componentType != 5123 && componentType != 5125)
                return fmt::format("accessor {}: its sparse indices have componentType {}, not an unsigned integer type",
                                   index, componentType);
            size = ComponentBytes(componentType);
        }
        // Both lists are measured as tightly packed; the view's stride plays no part. Ten entries
        // with unsigned short indices need 20 bytes, and their float VEC3 values need 120.
        const uint64_t bytes = SatMul(sparseCount, size);
        if (SatAdd(offset, bytes) > viewInfo[*view].length)
            return fmt::format("accessor {}: its sparse {} run past the end of buffer view {} ({} + {} > {})", index,
                               part.key, *view, offset, bytes, viewInfo[*view].length);
    }
    return {};
}

// Checks that each accessor's elements fit in its buffer view, and adds up the memory for
// accessors that have none. It needs viewInfo in the same order as views, which CheckViews
// guarantees when it succeeds.
std::string CheckAccessors(const json& document, const Collection& views, const std::vector<View>& viewInfo,
                           uint64_t implicitLimit) {
    const Collection accessors(document, "accessors");
    uint64_t implicitBytes = 0;
    for (size_t i = 0; i < accessors.Size(); ++i) {
        const json& accessor = accessors.At(i);
        if (!accessor.is_object()) return fmt::format("accessor {} is not an object", i);
        uint64_t componentType = 0, count = 0, offset = 0, stride = 0;
        if (ReadWhole(accessor, "componentType", componentType) == Whole::Bad)
            return NotWhole("accessor", i, "componentType");
        const uint64_t componentBytes = ComponentBytes(componentType);
        if (componentBytes == 0) return fmt::format("accessor {}: unknown componentType {}", i, componentType);
        const auto type = accessor.find("type");
        const uint64_t components = type != accessor.end() && type->is_string() ? ComponentCount(type->get<std::string>()) : 0;
        if (components == 0) return fmt::format("accessor {}: its \"type\" is none of SCALAR, VEC2..4, MAT2..4", i);
        if (ReadWhole(accessor, "count", count) == Whole::Bad) return NotWhole("accessor", i, "count");
        if (ReadWhole(accessor, "byteOffset", offset) == Whole::Bad) return NotWhole("accessor", i, "byteOffset");
        if (ReadWhole(accessor, "byteStride", stride) == Whole::Bad) return NotWhole("accessor", i, "byteStride");
        // At most 16 components of 4 bytes, so 64 at the largest, and no saturation is needed.
        const uint64_t element = components * componentBytes;

        std::string refusal;
        const std::optional<uint32_t> view = ViewOf(accessor, views, refusal, fmt::format("accessor {}", i));
        if (!refusal.empty()) return refusal;
        if (view) {
            // glTF 2 keeps the stride on the view, glTF 1 on the accessor.
            if (viewInfo[*view].stride != 0) stride = viewInfo[*view].stride;
            if (stride == 0) stride = element;
            // The last element needs only its own bytes, not a full stride. Ten float VEC3
            // elements at stride 32 take 32 * 9 + 12 = 300 bytes. Zero elements are handled apart
            // because count - 1 would wrap.
            const uint64_t footprint = count == 0 ? 0 : SatAdd(SatMul(stride, count - 1), element);
            if (SatAdd(offset, footprint) > viewInfo[*view].length)
                return fmt::format("accessor {} runs past the end of buffer view {} ({} + {} > {})", i, *view, offset,
                                   footprint, viewInfo[*view].length);
        } else {
            // No view means no bytes in the file to bound the count, so a few characters of JSON
            // could ask for a huge block. The sizes are summed over all accessors and held against
            // one limit after the loop.
            implicitBytes = SatAdd(implicitBytes, SatMul(count, element));
        }
        if (const auto sparse = accessor.find("sparse"); sparse != accessor.end()) {
            if (std::string bad = CheckSparse(*sparse, i, count, element, views, viewInfo); !bad.empty()) return bad;
        }
    }
    if (implicitBytes > implicitLimit)
        return fmt::format("its accessors without buffer views would hold {} bytes of zeros, above the limit of {}",
                           implicitBytes, implicitLimit);
    return {};
}

// The order is fixed: views are checked against the lengths CheckBuffers gathered, and accessors
// against the ranges CheckViews gathered. Stopping at the first refusal keeps a later step from
// indexing an incomplete list.
std::string CheckData(const json& document, std::optional<uint64_t> binaryBody, const ModelBufferSize& bufferSize,
                      uint64_t& externalBytes) {
    const Collection buffers(document, "buffers");
    std::vector<uint64_t> bufferLengths;
    if (std::string refusal = CheckBuffers(buffers, binaryBody, bufferSize, bufferLengths, externalBytes); !refusal.empty())
        return refusal;
    const Collection views(document, "bufferViews");
    std::vector<View> viewInfo;
    if (std::string refusal = CheckViews(views, buffers, bufferLengths, viewInfo); !refusal.empty()) return refusal;
    uint64_t held = 0;
    for (const uint64_t length : bufferLengths) held = SatAdd(held, length);
    // The allowance for zeros is the larger of the fixed constant and the sum of all declared
    // buffer lengths, so a file with much real data may also have more implicit data.
    return CheckAccessors(document, views, viewInfo, std::max(kMaxGltfImplicitBytes, held));
}

// ---- Geometry ----------------------------------------------------------------------------------

// The importer builds every mesh, each primitive with its own copy of the accessors it names and
// each morph target with another, and gives every primitive of a node with a skin a new set of
// bones, one for each joint; our conversion then copies a mesh's primitives once for every node
// that shows it. A primitive without indices gets one index per vertex.
std::string CheckGeometry(const json& document, const NodeGraph& graph, uint64_t limit) {
    const Collection accessors(document, "accessors");
    // Gives the element count of the accessor a member names, or 0 when the member is missing or
    // names none. CheckData has already refused counts that are not whole numbers, so the result
    // of ReadWhole is not tested.
    const auto countOf = [&](const json& object, const char* key) -> uint64_t {
        const auto ref = object.find(key);
        if (ref == object.end()) return 0;
        const std::optional<uint32_t> accessor = accessors.Find(*ref);
        uint64_t count = 0;
        if (accessor && accessors.At(*accessor).is_object()) ReadWhole(accessors.At(*accessor), "count", count);
        return count;
    };
    const Collection meshes(document, "meshes");
    std::vector<ModelGeometry> perMesh(meshes.Size());
    std::vector<uint64_t> primitiveCount(meshes.Size(), 0);
    ModelGeometry total;
    for (size_t m = 0; m < meshes.Size(); ++m) {
        const json& mesh = meshes.At(m);
        const auto primitives = mesh.is_object() ? mesh.find("primitives") : mesh.end();
        // A mesh without a list of primitives adds nothing; its primitive count stays 0, so it
        // adds no bones either.
        if (!mesh.is_object() || primitives == mesh.end() || !primitives->is_array()) continue;
        primitiveCount[m] = primitives->size();
        for (const json& primitive : *primitives) {
            if (!primitive.is_object()) continue;
            const auto attributes = primitive.find("attributes");
            const uint64_t vertices =
                attributes != primitive.end() && attributes->is_object() ? countOf(*attributes, "POSITION") : 0;
            const auto indices = primitive.find("indices");
            const bool indexed = indices != primitive.end() && !indices->is_null();
            // Null indices are treated like absent ones: a primitive of 300 vertices then counts
            // 300 indices.
            perMesh[m].Add({vertices, indexed ? countOf(primitive, "indices") : vertices});
            const auto targets = primitive.find("targets");
            // Morph targets go straight into the total, once for each target, and not into
            // perMesh, whose contents are added again for every instance of the mesh.
            if (targets != primitive.end() && targets->is_array()) total.Add({vertices, 0}, targets->size());
        }
    }
    const Collection skins(document, "skins");
    const Collection nodes(document, "nodes");
    // One instance count per node, in the order of the nodes collection. CheckNodes must have
    // accepted the graph first, which CheckGltfJson ensures by returning on its refusal.
    const std::vector<uint64_t> instances = NodeInstances(graph.children, graph.roots);
    std::vector<bool> shown(meshes.Size(), false);
    std::vector<uint32_t> shows;
    for (size_t i = 0; i < nodes.Size(); ++i) {
        const json& node = nodes.At(i);
        if (!node.is_object()) continue;
        // The list is reused from node to node, and References only appends, so without clearing
        // it a node would also be charged for the meshes of those before it.
        shows.clear();
        // glTF 2 names one mesh, glTF 1 a list.
        if (const auto mesh = node.find("mesh"); mesh != node.end())
            if (const std::optional<uint32_t> index = meshes.Find(*mesh)) shows.push_back(*index);
        References(meshes, node, "meshes", shows);
        uint64_t joints = 0;
        // A skin matters only on a node that shows a mesh; elsewhere it adds no bones and its
        // matrices are not looked for.
        if (const auto ref = node.find("skin"); ref != node.end() && !shows.empty()) {
            if (const std::optional<uint32_t> skin = skins.Find(*ref); skin && skins.At(*skin).is_object()) {
                const json& object = skins.At(*skin);
                // NOTE: the importer reads such a skin's matrices without looking, and crashes.
                const auto matrices = object.find("inverseBindMatrices");
                if (matrices == object.end() || matrices->is_null())
                    return fmt::format("skin {} has no \"inverseBindMatrices\", which the importer cannot do without",
                                       *skin);
                if (const auto list = object.find("joints"); list != object.end() && list->is_array())
                    joints = list->size();
            }
        }
        for (const uint32_t m : shows) {
            total.Add(perMesh[m], instances[i]);
            // Bones grow with primitives as well as instances: a skin of 50 joints on a mesh of 3
            // primitives shown twice counts 50 joints 6 times, or 300 bones.
            total.Add({0, 0, joints}, SatMul(primitiveCount[m], instances[i]));
            if (instances[i] > 0) shown[m] = true;
        }
    }
    // A mesh that no node instance shows is still built, so it is added once. Meshes that are
    // shown have been added per instance above.
    for (size_t m = 0; m < meshes.Size(); ++m)
        if (!shown[m]) total.Add(perMesh[m]);
    return CheckModelGeometry(total, limit);
}

} // namespace

std::string CheckGltfJson(std::string_view text, std::optional<uint64_t> binaryBody, const ModelBufferSize& bufferSize,
                          uint64_t fileBytes) {
    json document;
    if (std::string refusal = ParseGltf(text, document); !refusal.empty()) return refusal;
    NodeGraph graph;
    if (std::string refusal = CheckNodes(document, graph); !refusal.empty()) return refusal;
    uint64_t externalBytes = 0;
    if (std::string refusal = CheckData(document, binaryBody, bufferSize, externalBytes); !refusal.empty())
        return refusal;
    // The limit grows with the bytes the model really brings: the file itself plus the external
    // buffers that CheckData has summed by now.
    return CheckGeometry(document, graph, ModelGeometryLimit(SatAdd(fileBytes, externalBytes)));
}

std::string CheckGlb(const uint8_t* data, size_t size, const ModelBufferSize& bufferSize) {
    constexpr uint32_t kJsonChunk = 0x4E4F534Au; // "JSON"
    constexpr uint32_t kBinChunk = 0x004E4942u;  // "BIN\0"
    // Twenty bytes cover all the fixed fields read below, the last of which starts at offset 16.
    // The test also keeps size - 20 from wrapping.
    if (size < 20) return fmt::format("a binary glTF of {} bytes, shorter than its header", size);
    const uint32_t version = ReadU32(data + 4);
    const uint64_t declared = ReadU32(data + 8);
    if (declared > size)
        return fmt::format("the binary glTF says it is {} bytes long, but the file holds {}", declared, size);
    const uint64_t jsonLength = ReadU32(data + 12);
    const uint64_t left = size - 20;
    if (version != 1 && version != 2) return fmt::format("binary glTF version {}, which the importer does not read", version);
    if (version == 2 && ReadU32(data + 16) != kJsonChunk) return "the binary glTF's first chunk is not its JSON";
    // Checked before the text view is formed, so the view stays inside the data and the
    // subtraction for the body cannot wrap.
    if (jsonLength > left)
        return fmt::format("the binary glTF's JSON runs past the end of the file ({} bytes declared, {} left)", jsonLength,
                           left);
    const std::string_view text(reinterpret_cast<const char*>(data + 20), static_cast<size_t>(jsonLength));
    // In version 1 everything after the JSON is the body: a file of 148 bytes with 100 bytes of
    // JSON leaves 28.
    uint64_t body = left - jsonLength;
    if (version == 2) {
        body = 0;
        const uint64_t next = 20 + jsonLength;
        // Version 2 puts an 8-byte chunk header, length then type, before the body. In the same
        // 148 bytes next is 120, 28 bytes remain, and the chunk may declare up to 20. If there is
        // no room for a header, or the chunk has another type, the body stays 0.
        if (size - next >= 8 && ReadU32(data + next + 4) == kBinChunk) {
            body = ReadU32(data + next);
            if (body > size - next - 8)
                return fmt::format("the binary glTF's BIN chunk runs past the end of the file ({} bytes declared, {} left)",
                                   body, size - next - 8);
        }
    }
    return CheckGltfJson(text, body, bufferSize, size);
}

} // namespace nyra::asset
