// The shape check a source model passes before the importer sees it: deep, shared and cyclic node
// graphs in glTF (text and binary), FBX (binary and text) and COLLADA, deep nesting in any text
// model, a glTF the check cannot read and glTF data outside its buffers are refused; ordinary
// files pass. Fixtures are written here, a few kilobytes each.
#include "asset/private/ModelStructure.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ModelFixtures.h"
#include "TestSupport.h"
#include "asset/CookPipeline.h"
#include "asset/ModelLoader.h"
#include "asset/ProductionCookers.h"

using namespace nyra;
using asset::CheckModelStructure;

namespace {

// Hands the string's bytes to the check and returns its verdict: a reason text for a refusal,
// nothing for an admitted model. The size travels with the pointer, so fixtures may hold NUL
// bytes. By default no extension is passed, leaving the check to judge by the bytes alone, and no
// callback to size buffers kept in other files.
std::string Check(const std::string& bytes, std::string_view extension = {}, const asset::ModelBufferSize& sizes = {}) {
    return CheckModelStructure(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), extension, sizes);
}

// One triangle in a data URI, so that a file the check admits also imports.
const char* kTriangleTail =
    R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
    R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}],)"
    R"("bufferViews":[{"buffer":0,"byteLength":36}],)"
    R"("buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}]})";

// A glTF whose node i has the given children; node 0 carries the triangle and is the scene.
std::string Gltf(const std::vector<std::vector<int>>& children, const std::string& extra = "") {
    // Builds the node array by hand: a comma goes before every entry but the first, and a node's
    // place in the vector is its glTF index. Child numbers are written without a range check, so a
    // caller can make cycles or shared nodes.
    std::string nodes;
    for (size_t i = 0; i < children.size(); ++i) {
        nodes += i ? "," : "";
        // Only node 0 gets the mesh, so an imported model has one mesh however many nodes hang
        // below it.
        nodes += i == 0 ? R"({"mesh":0,"children":[)" : R"({"children":[)";
        for (size_t k = 0; k < children[i].size(); ++k) nodes += (k ? "," : "") + std::to_string(children[i][k]);
        nodes += "]}";
    }
    // The extra text lands between the node array and the tail's "meshes" member, so a non-empty
    // one has to be complete members ending in a comma. The tail closes the JSON object.
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[)" + nodes + "]," + extra +
           kTriangleTail;
}

// Gives a chain of count nodes, each the only child of the one before: Chain(4) is 0 > 1 > 2 > 3.
// The depth equals count, with node 0 as the first level.
std::vector<std::vector<int>> Chain(int count) {
    std::vector<std::vector<int>> nodes(static_cast<size_t>(count));
    // The bound i + 1 < count leaves the last node without children, so no index points past the
    // array.
    for (int i = 0; i + 1 < count; ++i) nodes[static_cast<size_t>(i)] = {i + 1};
    return nodes;
}

// Node i has node i + 1 twice: 2^levels nodes once built.
std::vector<std::vector<int>> Ladder(int levels) {
    // Needs one node more than the levels, for the leaf. Counting all levels, the tree built is 1
    // + 2 + ... + 2^levels = 2^(levels + 1) - 1 nodes: Ladder(15) gives 65,535 and Ladder(16)
    // gives 131,071, one on each side of the 65,536 limit, from a file of 16 or 17 nodes.
    std::vector<std::vector<int>> nodes(static_cast<size_t>(levels + 1));
    for (int i = 0; i < levels; ++i) nodes[static_cast<size_t>(i)] = {i + 1, i + 1};
    return nodes;
}

// A binary glTF (version 2) around the JSON.
std::string Glb(const std::string& json) {
    // Chunks of a binary glTF are aligned to 4 bytes. JSON is padded with spaces because a parser
    // skips them as whitespace.
    std::string padded = json;
    while (padded.size() % 4) padded += ' ';
    // Copies the integer as it lies in memory, so the file has the little-endian fields glTF asks
    // for only on a little-endian machine.
    const auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    // The 20 bytes are the 12-byte file header plus the 8-byte chunk header. The fields land at
    // fixed offsets: version at 4, total length at 8, JSON length at 12, JSON text at 20. Later
    // tests overwrite them in place, so this layout must not shift.
    return "glTF" + u32(2) + u32(static_cast<uint32_t>(20 + padded.size())) + u32(static_cast<uint32_t>(padded.size())) +
           "JSON" + padded;
}

// ---- FBX -----------------------------------------------------------------------------------------

struct FbxRecord {
    // Its length is written into a single byte, so names have to stay short.
    std::string name;
    std::string props; // already encoded
    // Must equal the number of values encoded in props; nothing here derives or compares it.
    uint32_t propCount = 0;
    // An empty list also means that no closing null record is written for this record.
    std::vector<FbxRecord> children;
};

// Raw bytes in the machine's order, which matches the little-endian FBX fields on a little-endian
// machine. The string constructor takes an explicit length, so zero bytes are kept.
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// A type letter followed by the value: 9 bytes for a 64-bit integer. Object ids and the two ends
// of a connection are written this way.
std::string PropL(int64_t v) { return "L" + std::string(reinterpret_cast<const char*>(&v), 8); }
// A type letter, a 32-bit length and the characters with no terminator, so "Model" takes 1 + 4 + 5
// = 10 bytes.
std::string PropS(const std::string& s) { return "S" + U32(static_cast<uint32_t>(s.size())) + s; }

// Version 7400: 32-bit offsets, a 13-byte null record closing every list of children.
void WriteRecord(const FbxRecord& record, std::string& out) {
    // Remembers where this record begins, since its end offset comes first in the record but is
    // known only after all children have been written.
    const size_t start = out.size();
    // The first field is a placeholder for that end offset. With the property count, the property
    // bytes and the name length that follow, the header is 4 + 4 + 4 + 1 = 13 bytes.
    out += U32(0) + U32(record.propCount) + U32(static_cast<uint32_t>(record.props.size()));
    out += static_cast<char>(record.name.size());
    out += record.name + record.props;
    if (!record.children.empty()) {
        for (const FbxRecord& child : record.children) WriteRecord(child, out);
        out += std::string(13, '\0');
    }
    // The end offset counts from the start of the file, not of the record. It is right only
    // because out already holds everything written so far, the file header included.
    const uint32_t end = static_cast<uint32_t>(out.size());
    // Fills in the placeholder. The position is kept as an index and not as a pointer because
    // appending may have moved the string's storage.
    std::memcpy(out.data() + start, &end, 4);
}

std::string FbxBinary(const std::vector<FbxRecord>& top) {
    // The NUL bytes are added as single characters because a string built from a literal would
    // stop at the first one. The header is 20 + 3 + 4 = 27 bytes, so the first record starts at
    // offset 27, which the damaged-file test relies on.
    std::string out = std::string("Kaydara FBX Binary  ") + '\0' + '\x1a' + '\0' + U32(7400);
    for (const FbxRecord& record : top) WriteRecord(record, out);
    // The list of top-level records is closed by a null record, just as a list of children is.
    return out + std::string(13, '\0');
}

// Models 1..count; links (child, parent).
std::string FbxBinaryModels(int count, const std::vector<std::pair<int, int>>& links) {
    FbxRecord objects{"Objects", "", 0, {}};
    // Ids start at 1. Each of these records takes 13 header bytes, 5 for its name, 9 for the id
    // and 10 for the string: 37 bytes in all, so even thousands of models make a small file.
    for (int i = 1; i <= count; ++i) objects.children.push_back({"Model", PropL(i) + PropS("Model"), 2, {}});
    FbxRecord connections{"Connections", "", 0, {}};
    // Links are written as given, with no look at whether the ids exist or form a tree. Models
    // that no link names as a child simply have no parent in the file.
    for (const auto& [child, parent] : links)
        connections.children.push_back({"C", PropS("OO") + PropL(child) + PropL(parent), 3, {}});
    return FbxBinary({objects, connections});
}

// The text twin of FbxBinaryModels: the same count and links describe the same graph, so a test
// can expect the same refusal from both encodings.
std::string FbxText(int count, const std::vector<std::pair<int, int>>& links) {
    std::string out = "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n}\nObjects:  {\n";
    for (int i = 1; i <= count; ++i) out += "\tModel: " + std::to_string(i) + ", \"Model::n\", \"Null\" {\n\t}\n";
    out += "}\nConnections:  {\n";
    for (const auto& [child, parent] : links)
        out += "\tC: \"OO\"," + std::to_string(child) + "," + std::to_string(parent) + "\n";
    return out + "}\n";
}

std::vector<std::pair<int, int>> ChainLinks(int count) {
    std::vector<std::pair<int, int>> links;
    // Starts at 2 because model 1 is the top of the chain: ChainLinks(4) is (2,1), (3,2), (4,3),
    // with the child first in each pair.
    for (int i = 2; i <= count; ++i) links.emplace_back(i, i - 1);
    return links;
}

// Models a_i = 2i + 1 and b_i = 2i + 2: both of level i + 1 under both of level i.
std::vector<std::pair<int, int>> LadderLinks(int levels) {
    // Level 0 is models 1 and 2, level 1 is models 3 and 4, linked as (3,1), (3,2), (4,1), (4,2).
    // Every model is built once per path to it, so level i holds 2^(i + 1) nodes and the whole
    // ladder 2^(levels + 1) - 2. The caller has to create 2 * levels models to match.
    std::vector<std::pair<int, int>> links;
    for (int i = 0; i + 1 < levels; ++i)
        for (int child : {2 * i + 3, 2 * i + 4})
            for (int parent : {2 * i + 1, 2 * i + 2}) links.emplace_back(child, parent);
    return links;
}

// Gives an empty string for zero times, so builders can be asked for no nesting at all.
std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

std::string Bvh(int depth) {
    // The root and each joint declare three channels, so the single frame holds 3 * (depth + 1)
    // values. The closing braces are repeated apart from the opening ones, which makes the joints
    // nest and not follow each other.
    return "HIERARCHY\nROOT Hips\n{\nOFFSET 0 0 0\nCHANNELS 3 Xrotation Yrotation Zrotation\n" +
           Repeat("JOINT j\n{\nOFFSET 0 1 0\nCHANNELS 3 Xrotation Yrotation Zrotation\n", depth) + Repeat("}\n", depth) +
           "}\nMOTION\nFrames: 1\nFrame Time: 0.033\n" + Repeat("0 0 0 ", depth + 1) + "\n";
}

std::string Collada(int depth) {
    // Holds traps for a reader that only looks for angle brackets: a node tag inside a comment, a
    // ">" inside an attribute value and a self-closing element that opens no level. Counting any
    // of them wrongly would move the measured depth away from the real one.
    return R"(<?xml version="1.0"?><!-- <node> in a comment --><COLLADA><library_visual_scenes><visual_scene id="s">)" +
           Repeat(R"(<node id="n" name="a>b"><matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</matrix><extra/>)", depth) +
           Repeat("</node>", depth) + "</visual_scene></library_visual_scenes></COLLADA>";
}

} // namespace

// Runs each fixture through the check without importing anything. Limits are tested from both
// sides where the format allows it, so a change that makes the check too strict fails as surely as
// one that makes it too lax.
TEST(ModelStructure, RefusesDeepSharedAndCyclicNodesInEveryFormItReads) {
    // 1025, the smallest depth that has to be refused.
    const uint32_t over = asset::kMaxModelNodeDepth + 1;
    const std::string deep = "nodes nest deeper than 1024 levels";
    std::vector<std::vector<int>> cycle = Chain(4);
    // Points the last node back at node 1, giving 0 > 1 > 2 > 3 > 1. The scene still enters
    // through node 0, which lies outside the loop.
    cycle[3] = {1};
    std::vector<std::pair<int, int>> fbxCycle = ChainLinks(4);
    // Makes model 1 a child of model 4. Unlike the glTF loop this takes in every model, so none is
    // left without a parent and a walk that starts only at parentless models would find nothing to
    // visit.
    fbxCycle.emplace_back(1, 4);
    struct Case {
        const char* what;
        std::string bytes;
        std::string refusal; // empty: admitted
    };
    // The FBX ladders link 34 models in 17 levels, 2^18 - 2 = 262,142 nodes once built, far above
    // the 16,384 that a small FBX may have. The two cases with "extras" carry the same 1025
    // opening brackets: as JSON arrays they count as nesting, inside a string they are only text.
    const Case cases[] = {
        {"glTF chain at the limit", Gltf(Chain(static_cast<int>(asset::kMaxModelNodeDepth))), ""},
        {"glTF chain past the limit", Gltf(Chain(static_cast<int>(over))), deep},
        {"glTF ladder of 16 levels", Gltf(Ladder(15)), ""},
        {"glTF ladder of 17 levels", Gltf(Ladder(16)), "more than 65536 nodes"},
        {"glTF cycle", Gltf(cycle), "a node lies inside itself"},
        {"glTF deep extras", Gltf({{}}, R"("extras":)" + Repeat("[", over) + Repeat("]", over) + ","), deep},
        {"glTF braces inside a string", Gltf({{}}, R"("extras":")" + Repeat("[", over) + R"(",)"), ""},
        {"binary glTF chain", Glb(Gltf(Chain(static_cast<int>(over)))), deep},
        {"binary glTF ladder", Glb(Gltf(Ladder(16))), "more than 65536 nodes"},
        {"binary FBX chain at the limit", FbxBinaryModels(1024, ChainLinks(1024)), ""},
        {"binary FBX chain", FbxBinaryModels(static_cast<int>(over), ChainLinks(static_cast<int>(over))), deep},
        {"binary FBX ladder", FbxBinaryModels(34, LadderLinks(17)), "more than 16384 nodes"},
        {"binary FBX cycle", FbxBinaryModels(4, fbxCycle), "a node lies inside itself"},
        {"text FBX chain", FbxText(static_cast<int>(over), ChainLinks(static_cast<int>(over))), deep},
        {"text FBX ladder", FbxText(34, LadderLinks(17)), "more than 16384 nodes"},
        {"BVH at the limit", Bvh(1000), ""},
        {"BVH past the limit", Bvh(static_cast<int>(over)), deep},
        {"COLLADA past the limit", Collada(static_cast<int>(over)), deep},
        {"COLLADA at the limit", Collada(1000), ""},
        {"OBJ", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", ""},
    };
    // Compares the whole message, so a fixture refused for another reason than the intended one
    // fails too.
    for (const Case& c : cases) EXPECT_EQ(Check(c.bytes), c.refusal) << c.what;

    // A record nested in records as deep as the limit allows, and one deeper.
    for (const uint32_t depth : {asset::kMaxModelNodeDepth, over}) {
        // The root record is the first level, which is why the loop below starts at 1: a depth of
        // 1024 adds 1023 records under it.
        FbxRecord root{"Objects", "", 0, {}};
        FbxRecord* at = &root;
        for (uint32_t i = 1; i < depth; ++i) {
            at->children.push_back({"Node", "", 0, {}});
            // Each record receives exactly one child, and the pointer moves on to that child at
            // once. No list it points into grows again, so the pointer stays valid.
            at = &at->children.back();
        }
        // These records are named "Node" and no connection links them, so it is the nesting of the
        // records themselves that is measured here, not a graph of models.
        EXPECT_EQ(Check(FbxBinary({root})), depth > asset::kMaxModelNodeDepth ? deep : "") << depth;
    }
}

// An empty result means only that the check raises no objection: a container whose records cannot
// be followed gives nothing to measure. The cases also show that reading a broken offset or a
// short file ends normally.
TEST(ModelStructure, DamagedFbxContainersAreLeftToTheImporter) {
    const std::string fbx = FbxBinaryModels(3, ChainLinks(3));
    // The cuts fall on different edges: an empty file, inside the signature, just after the
    // 27-byte header, just after the first record's 13-byte header (27 + 13 = 40), amid the
    // records, and one byte short of the end.
    for (size_t cut : {size_t{0}, size_t{10}, size_t{27}, size_t{40}, fbx.size() / 2, fbx.size() - 1})
        EXPECT_EQ(Check(fbx.substr(0, cut)), "") << cut;
    // A record whose end lies inside its own header or name (found by the fuzzer).
    for (const uint32_t end : {27u + 5u, 27u + 13u, 27u + 14u}) {
        std::string shortRecord = fbx;
        // Overwrites the end offset of "Objects", the first record. Its header covers bytes 27 to
        // 39 and its name bytes 40 to 46, so the values 32, 40 and 41 fall inside the header, at
        // the first byte of the name and within the name.
        std::memcpy(shortRecord.data() + 27, &end, 4);
        EXPECT_EQ(Check(shortRecord), "") << end;
    }
    // A null pointer with a size of zero counts as an empty file, so it must not be read.
    EXPECT_EQ(CheckModelStructure(nullptr, 0), "");
}

// The importer spends kilobytes on every FBX node it builds before its scene exists: a file
// builds at most one node per 64 of its bytes, and never fewer than 16,384, in either encoding.
TEST(ModelStructure, FbxNodesAreHeldToTheFilesSize) {
    // There are no links here, so every model is a node by itself. At 37 bytes a model the file is
    // about 600 KB, which at one node per 64 bytes would allow fewer than 10,000 nodes; it passes
    // because of the floor of 16,384.
    EXPECT_EQ(Check(FbxBinaryModels(16384, {})), "");
    EXPECT_EQ(Check(FbxBinaryModels(16385, {})), "more than 16384 nodes");
    EXPECT_EQ(Check(FbxText(16385, {})), "more than 16384 nodes");
    // A ladder of 14 levels builds 32,766 nodes: refused in a small file, built in one large
    // enough for them (a comment stands in for its media).
    const std::string ladder = FbxText(28, LadderLinks(14));
    EXPECT_EQ(Check(ladder), "more than 16384 nodes");
    // The comment alone adds 32,766 * 64 = 2,097,024 bytes, enough at 64 bytes a node for exactly
    // the 32,766 nodes of the ladder. The graph is unchanged, so only the file's size turns the
    // refusal into a pass.
    EXPECT_EQ(Check(ladder + "; " + std::string(32766 * 64, 'x') + "\n"), "");
}

// A glTF is read as the importer reads it, so whatever the check cannot read is refused rather
// than passed on unmeasured: the ladder below builds 2^17 nodes once imported, however it is
// wrapped.
TEST(ModelStructure, AGltfTheCheckCannotReadIsRefusedNotPassedOn) {
    // Most cases below wrap this ladder. Expecting its node-count refusal, and not just any
    // refusal, proves that the check read the graph through the wrapping.
    const std::string ladder = Gltf(Ladder(16));
    const std::string many = "more than 65536 nodes";
    const std::string deep = "nodes nest deeper than 1024 levels";
    std::string badUtf8 = ladder;
    // Adds a member in front of "version" within the asset object, with its own trailing comma so
    // that the JSON stays well formed. Only the two bytes 0xFF and 0xFE, which never occur in
    // UTF-8, are wrong.
    badUtf8.insert(badUtf8.find(R"("version":"2.0")"), "\"generator\":\"G\xff\xfeX\",");
    // glTF 1 keeps nodes in an object: keys that differ only in bytes that are no UTF-8 stay
    // different nodes.
    std::string keyed = R"({"asset":{"version":"1.0"},"scene":"s","scenes":{"s":{"nodes":["n)" + std::string(1, '\x80') +
                        R"("]}},"nodes":{)";
    // Node k has the key "n" plus the byte 0x80 + k and names node k + 1 twice. With the leaf
    // added after the loop there are 18 levels, 2^18 - 1 = 262,143 nodes. If the odd bytes were
    // dropped or replaced by one common character, all keys would become the same and the ladder
    // could not be counted.
    for (int i = 0; i < 17; ++i) {
        const std::string self = "n" + std::string(1, static_cast<char>(0x80 + i));
        const std::string next = "n" + std::string(1, static_cast<char>(0x81 + i));
        keyed += (i ? "," : "") + ("\"" + self + "\":{\"children\":[\"" + next + "\",\"" + next + "\"]}");
    }
    // The leaf, key byte 0x91, ends the ladder with an empty object. The braces after it close the
    // node table and the document.
    keyed += R"(,"n)" + std::string(1, static_cast<char>(0x80 + 17)) + R"(":{}}})";
    const auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    std::string chunkPastEnd = Glb(Gltf(Chain(3)));
    // Offset 12 is the JSON chunk's length. The bytes read as 0xFFFFFFF0 in little-endian order,
    // the 4294967280 of the expected message.
    std::memcpy(chunkPastEnd.data() + 12, "\xF0\xFF\xFF\xFF", 4);
    std::string lengthPastEnd = Glb(Gltf(Chain(3)));
    // Offset 8 is the declared length of the whole file; these bytes read as 0x1000 = 4096, more
    // than the small fixture holds. The copy takes a fixed 4 bytes, so the NULs in the literal do
    // no harm.
    std::memcpy(lengthPastEnd.data() + 8, "\x00\x10\x00\x00", 4);
    std::string version3 = Glb(Gltf(Chain(3)));
    // Offset 4 is the low byte of the version field, whose other bytes are already zero.
    version3[4] = 3;
    // Appends a second chunk that declares 0xFFFFFF00 = 4294967040 bytes but holds four. The chunk
    // type is four bytes, so the NUL after "BIN" is added separately.
    const std::string binPastEnd = Glb(Gltf(Chain(3))) + u32(0xFFFFFF00u) + "BIN" + '\0' + "1234";
    const std::string v1Json = Gltf(Ladder(16));
    // A version 1 header is also 20 bytes: signature, version, total length, length of the JSON
    // and its format, which is 0 for JSON. The JSON length is therefore at offset 12 here too, and
    // the patch below can use the same position as for version 2.
    const std::string v1 = "glTF" + u32(1) + u32(static_cast<uint32_t>(20 + v1Json.size())) +
                           u32(static_cast<uint32_t>(v1Json.size())) + u32(0) + v1Json;
    std::string v1PastEnd = v1;
    std::memcpy(v1PastEnd.data() + 12, "\xF0\xFF\xFF\xFF", 4);
    std::string fixedLength = binPastEnd;
    const uint32_t total = static_cast<uint32_t>(fixedLength.size());
    // The appended chunk made the file longer than its header says. With the total corrected, the
    // BIN chunk lies within the declared file and its own length is the one fault left to report.
    std::memcpy(fixedLength.data() + 8, &total, 4);
    struct Case {
        const char* what;
        std::string bytes;
        const char* extension;
        std::string refusal; // the start of it
    };
    // Two cases carry valid JSON followed by a NUL and differ from the one with a NUL at byte 40,
    // inside the JSON: the first two are measured up to the NUL, the last does not parse. An
    // extension is given where it decides the wording, or to hold the bytes to the format the name
    // promises.
    const Case cases[] = {
        {"a NUL after the JSON", ladder + std::string(1, '\0') + "trailing", "", many},
        {"a NUL after a chain past the limit", Gltf(Chain(3000)) + std::string(1, '\0'), "", deep},
        {"a byte that is no UTF-8 in a string", badUtf8, "", many},
        {"glTF 1 keys that are no UTF-8", keyed, ".gltf", many},
        {"a byte-order mark", "\xEF\xBB\xBF" + ladder, "", many},
        {"a repeated key", R"({"nodes":[{"children":[1,1]},{}],"nodes":[{}]})", "", "a JSON object repeats the key 'nodes'"},
        {"JSON that does not parse", "{ this is not JSON", "", "its JSON does not parse: [json.exception.parse_error.101]"},
        {"a NUL inside the JSON", ladder.substr(0, 40) + std::string(1, '\0') + ladder.substr(40), "", "its JSON does not parse: "},
        {"JSON that is no object", "[1, 2]", ".gltf", "a .gltf file that is neither JSON nor binary glTF"},
        {"a .gltf of other text", "solid x\nendsolid x\n", ".gltf", "a .gltf file that is neither JSON nor binary glTF"},
        {"a .glb without its header", "solid x\n", ".glb", "a .glb file without the binary glTF header"},
        {"a GLB cut inside its header", Glb(Gltf(Chain(3))).substr(0, 19), "", "a binary glTF of 19 bytes, shorter than its header"},
        {"a GLB whose JSON chunk runs past the end", chunkPastEnd, ".glb",
         "the binary glTF's JSON runs past the end of the file (4294967280 bytes declared, "},
        {"a GLB longer than its file", lengthPastEnd, "", "the binary glTF says it is 4096 bytes long, but the file holds "},
        {"a GLB of version 3", version3, "", "binary glTF version 3, which the importer does not read"},
        {"a GLB whose BIN chunk runs past the end", fixedLength, "",
         "the binary glTF's BIN chunk runs past the end of the file (4294967040 bytes declared, 4 left)"},
        {"a version 1 GLB", v1, "", many},
        {"a version 1 GLB whose JSON runs past the end", v1PastEnd, "", "the binary glTF's JSON runs past the end of the file"},
    };
    for (const Case& c : cases) {
        const std::string refusal = Check(c.bytes, c.extension);
        // Compares only the start, since some messages go on with parser text or file sizes. The
        // test for an empty expectation is needed because every string starts with the empty one,
        // so such a case would pass whatever the check said.
        EXPECT_TRUE(refusal.starts_with(c.refusal) && !c.refusal.empty()) << c.what << ": " << refusal;
    }
    // The same files, once mended, pass.
    EXPECT_EQ(Check(Gltf(Ladder(15)) + std::string(1, '\0') + "trailing"), "");
    // These wrappings are harmless in themselves: a byte-order mark or trailing bytes after a NUL
    // lead to a refusal only through the graph they carry.
    EXPECT_EQ(Check("\xEF\xBB\xBF" + Gltf(Chain(3))), "");
    EXPECT_EQ(Check(Glb(Gltf(Chain(3))), ".glb"), "");
}

// Ties the check to the loader: the refusal has to reach the log with the model's path, and a file
// within the limits has to come out as a usable model.
TEST(ModelStructure, LoadModelRefusesADeepFileBeforeImportAndStillImportsAShallowOne) {
    test::TempDir dir;
    test::WorkingFolder folder(dir.Path());
    test::WriteTextFile(dir / "Models/deep.gltf", Gltf(Chain(static_cast<int>(asset::kMaxModelNodeDepth) + 1)));
    test::WriteTextFile(dir / "Models/shallow.gltf", Gltf(Chain(64)));
    test::LogCapture log;
    EXPECT_FALSE(asset::LoadModel("Models/deep.gltf").loaded);
    // Asks for one line that names both the model and the reason. The words "before import" set
    // this refusal apart from one made on the imported scene.
    EXPECT_EQ(log.Count("[Rendering] Assimp failed to load 'Models/deep.gltf': refused before import: nodes nest deeper "
                        "than 1024 levels"),
              1u);
    const asset::Model shallow = asset::LoadModel("Models/shallow.gltf");
    EXPECT_TRUE(shallow.loaded);
    // The 64 nodes give a single mesh because only node 0 refers to it.
    EXPECT_EQ(shallow.meshes.size(), 1u);
}

namespace {

// A COLLADA file: `library` nodes in a library_nodes, `scene` nodes in the visual scene.
std::string ColladaFile(const std::string& library, const std::string& scene) {
    // Both arguments are placed as raw XML, so they may be empty or hold several nodes. The ending
    // makes visual scene "s" the one that is shown; library nodes are reached only through an
    // instance_node.
    return R"(<?xml version="1.0"?><COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">)"
           "<library_nodes>" + library + "</library_nodes><library_visual_scenes><visual_scene id=\"s\">" + scene +
           R"(</visual_scene></library_visual_scenes><scene><instance_visual_scene url="#s"/></scene></COLLADA>)";
}

// Library node n_i instances n_(i-1) twice: the scene's one node builds 2^(levels + 1) nodes.
std::string InstanceLadder(int levels) {
    // Node n_i stands for 2^(i + 1) - 1 nodes, itself included, and the scene's own node brings
    // the total to 2^(levels + 1). InstanceLadder(15) is therefore exactly 65,536 nodes. One url
    // of each pair is in double quotes and the other in single quotes; a reader that knew only one
    // form would count far too few.
    std::string library = R"(<node id="n0" name="n0"/>)";
    for (int i = 1; i <= levels; ++i)
        library += "<node id=\"n" + std::to_string(i) + "\"><instance_node url=\"#n" + std::to_string(i - 1) +
                   "\"/><instance_node url='#n" + std::to_string(i - 1) + "'/></node>";
    return ColladaFile(library, "<node id=\"root\"><instance_node url=\"#n" + std::to_string(levels) + "\"/></node>");
}

// A flat scene: its depth stays small at any count, so only the limit on the number of nodes can
// refuse it.
std::string Siblings(int count) {
    std::string scene;
    for (int i = 0; i < count; ++i) scene += "<node id=\"s" + std::to_string(i) + "\"/>";
    return ColladaFile("", scene);
}

} // namespace

// XML models get the node limits of glTF and FBX: an instanced node counts once per instance.
TEST(ModelStructure, ColladaNodesAreCountedWithTheirInstances) {
    // c1025 is the top of 1026 library nodes, each instancing the one before it. The elements
    // themselves are barely nested, so the depth shows only when the instances are followed.
    std::string chain = R"(<node id="c0"/>)";
    for (int i = 1; i <= 1025; ++i)
        chain += "<node id=\"c" + std::to_string(i) + "\"><instance_node url=\"#c" + std::to_string(i - 1) + "\"/></node>";
    struct Case {
        const char* what;
        std::string bytes;
        std::string refusal;
    };
    // The 40-level ladder stands for 2^41 nodes in 41 short library nodes. Instances that lead
    // nowhere and library nodes that are never instanced add nothing that could be refused, so
    // those cases are admitted.
    const Case cases[] = {
        {"an instance ladder at the limit", InstanceLadder(15), ""},
        {"an instance ladder past the limit", InstanceLadder(16), "more than 65536 nodes"},
        {"40 levels of instances", InstanceLadder(40), "more than 65536 nodes"},
        {"65,536 siblings", Siblings(65536), ""},
        {"70,000 siblings", Siblings(70000), "more than 65536 nodes"},
        {"an instance chain past the depth limit",
         ColladaFile(chain, R"(<node id="r"><instance_node url="#c1025"/></node>)"), "nodes nest deeper than 1024 levels"},
        {"nodes that instance each other",
         ColladaFile(R"(<node id="a"><instance_node url="#b"/></node><node id="b"><instance_node url="#a"/></node>)",
                     R"(<node id="r"><instance_node url="#a"/></node>)"),
         "a node lies inside itself"},
        {"an instance of a node the file lacks", ColladaFile("", R"(<node id="r"><instance_node url="#gone"/></node>)"), ""},
        {"library nodes nobody instances", ColladaFile(R"(<node id="a"/><node id="b"/>)", R"(<node id="r"/>)"), ""},
        // "sid" and "url" inside other attributes' values are no ids.
        {"look-alike attributes",
         ColladaFile(R"(<node sid="n1" name='id="n1"'/>)",
                     R"(<node id="r"><instance_node url="#n1"/><instance_node url="#n1"/></node>)"),
         ""},
        {"a NUL after the XML", InstanceLadder(16) + std::string(1, '\0') + "x", "more than 65536 nodes"},
    };
    for (const Case& c : cases) EXPECT_EQ(Check(c.bytes), c.refusal) << c.what;
}

namespace {

// A triangle glTF whose buffers, views and accessors are given.
std::string GltfData(const std::string& accessors, const std::string& views, const std::string& buffers) {
    // One node shows one primitive whose positions are accessor 0. The three arguments are
    // complete JSON arrays, so a case can spoil one part and keep the others valid.
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"accessors":)" + accessors +
           ",\"bufferViews\":" + views + ",\"buffers\":" + buffers + "}";
}

// 36 bytes: three float positions.
const std::string kTriangleUri =
    R"("data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA")";
// Built from the string defined just above it. Strings at this scope are initialised in the order
// they are written within a file, so the two must keep their order. The URI already includes its
// quotation marks.
const std::string kBuffer = R"([{"byteLength":36,"uri":)" + kTriangleUri + "}]";
// Covers the whole 36-byte buffer, so an accessor of three elements of 12 bytes fits to the last
// byte and one byte more has to be refused.
const std::string kView = R"([{"buffer":0,"byteLength":36}])";

// Fixes the element as three 4-byte floats, 12 bytes, which is the factor behind the sizes
// expected below. The members follow a comma, so they must not be empty.
std::string Accessor(const std::string& members) {
    return R"([{"componentType":5126,"type":"VEC3",)" + members + "}]";
}

} // namespace

// Accessors, sparse accessors and buffer views are checked against the data behind them before
// the importer trusts their offsets.
TEST(ModelStructure, GltfDataOutsideItsBuffersIsRefused) {
    // A view of 12 bytes holds three 4-byte indices but only one 12-byte position. The sparse
    // cases use it for both indices and values and vary the count to overrun either.
    const std::string sparse12 = R"([{"buffer":0,"byteLength":12}])";
    const std::string buffer12 =
        R"([{"byteLength":12,"uri":"data:application/octet-stream;base64,AAAAAAEAAAACAAAA"}])";
    struct Case {
        const char* what;
        std::string bytes;
        std::string refusal;
    };
    // The messages show offset + needed > available. With a stride the last element needs only its
    // own size: 2 * 16 + 12 = 44. A count of 2^64 - 1 times 12 stays at the largest 64-bit value;
    // had it wrapped round, the sum could have seemed to fit. For accessors without a view,
    // 349,525 * 12 = 4,194,300 bytes pass and one element more makes 4,194,312, above 4,194,304.
    const Case cases[] = {
        {"a plain triangle", GltfData(Accessor(R"("bufferView":0,"count":3)"), kView, kBuffer), ""},
        {"sparse indices 1 GiB past their view",
         GltfData(Accessor(R"("count":3,"sparse":{"count":3,"indices":{"bufferView":0,"byteOffset":1073741824,)"
                           R"("componentType":5125},"values":{"bufferView":0}})"),
                  sparse12, buffer12),
         "accessor 0: its sparse indices run past the end of buffer view 0 (1073741824 + 12 > 12)"},
        {"sparse values past their view",
         GltfData(Accessor(R"("count":3,"sparse":{"count":3,"indices":{"bufferView":0,"componentType":5125},)"
                           R"("values":{"bufferView":0}})"),
                  sparse12, buffer12),
         "accessor 0: its sparse values run past the end of buffer view 0 (0 + 36 > 12)"},
        {"sparse indices of a float type",
         GltfData(Accessor(R"("count":3,"sparse":{"count":1,"indices":{"bufferView":0,"componentType":5126},)"
                           R"("values":{"bufferView":0}})"),
                  sparse12, buffer12),
         "accessor 0: its sparse indices have componentType 5126, not an unsigned integer type"},
        {"more sparse entries than elements",
         GltfData(Accessor(R"("count":1,"sparse":{"count":2,"indices":{"bufferView":0,"componentType":5125},)"
                           R"("values":{"bufferView":0}})"),
                  sparse12, buffer12),
         "accessor 0: its sparse count 2 is above its count 1"},
        {"a valid sparse accessor",
         GltfData(Accessor(R"("count":3,"sparse":{"count":1,"indices":{"bufferView":0,"componentType":5125},)"
                           R"("values":{"bufferView":0}})"),
                  sparse12, buffer12),
         ""},
        {"one element too many", GltfData(Accessor(R"("bufferView":0,"count":4)"), kView, kBuffer),
         "accessor 0 runs past the end of buffer view 0 (0 + 48 > 36)"},
        {"an offset into the last element", GltfData(Accessor(R"("bufferView":0,"count":3,"byteOffset":4)"), kView, kBuffer),
         "accessor 0 runs past the end of buffer view 0 (4 + 36 > 36)"},
        {"a stride that spreads the elements",
         GltfData(Accessor(R"("bufferView":0,"count":3)"), R"([{"buffer":0,"byteLength":36,"byteStride":16}])", kBuffer),
         "accessor 0 runs past the end of buffer view 0 (0 + 44 > 36)"},
        {"a count beyond any size", GltfData(Accessor(R"("bufferView":0,"count":18446744073709551615)"), kView, kBuffer),
         "accessor 0 runs past the end of buffer view 0 (0 + 18446744073709551615 > 36)"},
        {"a view past its buffer", GltfData(Accessor(R"("bufferView":0,"count":3)"), R"([{"buffer":0,"byteOffset":8,"byteLength":36}])", kBuffer),
         "buffer view 0 runs past the end of buffer 0 (8 + 36 > 36)"},
        {"a buffer larger than its data",
         GltfData(Accessor(R"("bufferView":0,"count":3)"), kView, R"([{"byteLength":4294967280,"uri":)" + kTriangleUri + "}]"),
         "buffer 0 declares 4294967280 bytes, but its data holds 36"},
        {"a buffer without data in a text glTF", GltfData(Accessor(R"("bufferView":0,"count":3)"), kView, R"([{"byteLength":36}])"),
         "buffer 0 declares 36 bytes, but its data holds 0"},
        {"a view of no buffer", GltfData(Accessor(R"("bufferView":0,"count":3)"), R"([{"buffer":3,"byteLength":36}])", kBuffer),
         "buffer view 0 names no buffer of the file"},
        {"an accessor of no view", GltfData(Accessor(R"("bufferView":7,"count":3)"), kView, kBuffer),
         "accessor 0 names no buffer view of the file"},
        {"an unknown component type", GltfData(R"([{"componentType":5127,"type":"VEC3","bufferView":0,"count":3}])", kView, kBuffer),
         "accessor 0: unknown componentType 5127"},
        {"an unknown type", GltfData(R"([{"componentType":5126,"type":"VEC5","bufferView":0,"count":3}])", kView, kBuffer),
         "accessor 0: its \"type\" is none of SCALAR, VEC2..4, MAT2..4"},
        {"a negative count", GltfData(Accessor(R"("bufferView":0,"count":-1)"), kView, kBuffer),
         "accessor 0: \"count\" is not a whole number of zero or more"},
        {"a fractional offset", GltfData(Accessor(R"("bufferView":0,"count":3)"), R"([{"buffer":0,"byteLength":36,"byteOffset":0.5}])", kBuffer),
         "buffer view 0: \"byteOffset\" is not a whole number of zero or more"},
        {"4 MiB of zeros", GltfData(Accessor(R"("count":349525)"), kView, kBuffer), ""},
        {"more zeros than that", GltfData(Accessor(R"("count":349526)"), kView, kBuffer),
         "its accessors without buffer views would hold 4194312 bytes of zeros, above the limit of 4194304"},
    };
    for (const Case& c : cases) EXPECT_EQ(Check(c.bytes), c.refusal) << c.what;

    // A binary glTF's buffer without a URI is its BIN chunk.
    const auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    // Varies only the declared size of a buffer without a URI, while the chunk that supplies it
    // stays at 36 bytes.
    const auto glb = [&](uint32_t declared) {
        std::string json = GltfData(Accessor(R"("bufferView":0,"count":3)"), kView,
                                    "[{\"byteLength\":" + std::to_string(declared) + "}]");
        while (json.size() % 4) json += ' ';
        const std::string bin(36, '\0');
        // The 28 bytes are the 12-byte file header and two 8-byte chunk headers. The BIN data
        // needs no padding, since 36 is a multiple of 4.
        return "glTF" + u32(2) + u32(static_cast<uint32_t>(28 + json.size() + bin.size())) +
               u32(static_cast<uint32_t>(json.size())) + "JSON" + json + u32(36) + "BIN" + '\0' + bin;
    };
    EXPECT_EQ(Check(glb(36), ".glb"), "");
    // One byte more than the chunk holds is enough for a refusal. In a text glTF the same buffer
    // without a URI would have had no data at all.
    EXPECT_EQ(Check(glb(37), ".glb"), "buffer 0 declares 37 bytes, but its data holds 36");

    // A buffer in a file beside the model is sized through the loader.
    const std::string external = GltfData(Accessor(R"("bufferView":0,"count":3)"), kView,
                                          R"([{"byteLength":36,"uri":"tri%20angle.bin"}])");
    std::string asked;
    // Makes a callback that reports a fixed size for any name and notes the name it was asked for.
    // The size is captured by value because the callback outlives the call that made it; the note
    // is shared by reference with the test.
    const auto sized = [&](uint64_t size) {
        return [&asked, size](std::string_view uri) -> std::optional<uint64_t> {
            asked = std::string(uri);
            return size;
        };
    };
    EXPECT_EQ(Check(external, "", sized(36)), "");
    // The name arrives as the file spells it, still percent-encoded, so turning it into a path is
    // left to the callback.
    EXPECT_EQ(asked, "tri%20angle.bin");
    // A size and the lack of one are different answers: a short file is reported by its sizes,
    // while an empty optional means that the file cannot be read.
    EXPECT_EQ(Check(external, "", sized(12)), "buffer 0 declares 36 bytes, but its data holds 12");
    EXPECT_EQ(Check(external, "", [](std::string_view) { return std::optional<uint64_t>(); }),
              "buffer 0: its file 'tri%20angle.bin' cannot be read");
}

// The loader and the mesh cooker refuse each hostile model with one line naming it, before the
// importer sees it; a cook counts it failed. (The sparse file crashed the importer.)
TEST(ModelStructure, LoadModelAndTheCookRefuseHostileModelsByName) {
    test::TempDir dir;
    const std::string sparse = GltfData(
        Accessor(R"("count":3,"sparse":{"count":3,"indices":{"bufferView":0,"byteOffset":1073741824,)"
                 R"("componentType":5125},"values":{"bufferView":0}})"),
        R"([{"buffer":0,"byteLength":12}])",
        R"([{"byteLength":12,"uri":"data:application/octet-stream;base64,AAAAAAEAAAACAAAA"}])");
    // Declares any size for a buffer file that really holds 36 bytes, so the same fixture serves
    // as the good model (36) and as the short one (48).
    const auto external = [](uint32_t declared) {
        return GltfData(Accessor(R"("bufferView":0,"count":3)"), kView,
                        "[{\"byteLength\":" + std::to_string(declared) + ",\"uri\":\"bin/tri.bin\"}]");
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string refusal;
    };
    // Each fault is of another kind: data outside its view, a node count behind a NUL, a node
    // count behind bytes that are no UTF-8, a buffer file shorter than declared, and COLLADA
    // instances.
    const Case cases[] = {
        {"sparse.gltf", sparse, "accessor 0: its sparse indices run past the end of buffer view 0 (1073741824 + 12 > 12)"},
        {"nul.gltf", Gltf(Ladder(16)) + std::string(1, '\0'), "more than 65536 nodes"},
        {"utf.gltf", Gltf(Ladder(16)).insert(1, "\"x\":\"\xff\","), "more than 65536 nodes"},
        {"short.gltf", external(48), "buffer 0 declares 48 bytes, but its data holds 36"},
        {"ladder.dae", InstanceLadder(16), "more than 65536 nodes"},
    };
    for (const Case& c : cases) test::WriteTextFile(dir / ("src/Models/" + std::string(c.name)), c.bytes);
    test::WriteTextFile(dir / "src/Models/fine.gltf", external(36));
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // Nine floats in memory order, 9 * 4 = 36 bytes. The file sits in a "bin" folder next to the
    // models, where the relative URI "bin/tri.bin" leads when resolved from the model's own
    // folder.
    test::WriteTextFile(dir / "src/Models/bin/tri.bin", std::string(reinterpret_cast<const char*>(positions), 36));
    {
        test::WorkingFolder folder(dir / "src");
        for (const Case& c : cases) {
            // A fresh capture for every model, so the count of lines below belongs to this load
            // alone.
            test::LogCapture log;
            const std::string path = "Models/" + std::string(c.name);
            EXPECT_FALSE(asset::LoadModel(path).loaded) << c.name;
            EXPECT_EQ(log.Count("[Rendering] Assimp failed to load '" + path + "': refused before import: " + c.refusal), 1u)
                << c.name;
            // The line found above has to be the only one; an importer that had been started and
            // failed could have added its own.
            EXPECT_EQ(log.Lines().size(), 1u) << c.name;
        }
        EXPECT_TRUE(asset::LoadModel("Models/fine.gltf").loaded) << "its buffer is found beside it";
    }

    test::LogCapture log;
    asset::RegisterProductionCookers();
    asset::CookPipeline pipeline;
    const asset::CookResult result = pipeline.CookDirectory(dir / "src", dir / "out");
    // Five of the six models are bad, but "ladder.dae" is not among the failures, as that file is
    // not cooked into a mesh here.
    EXPECT_EQ(result.failed, 4u) << "the four glTF files; the COLLADA file is copied";
    // The cook logs the full path where the load above logged a relative one, so only the start of
    // the line, up to the reason, is looked for.
    for (const char* name : {"sparse.gltf", "nul.gltf", "utf.gltf", "short.gltf"})
        EXPECT_EQ(log.Count("[Rendering] Assimp failed to load '" + (dir / "src/Models/") + name +
                            "': refused before import: "),
                  1u)
            << name;
    // A good model in the same folder is still cooked, so one refusal does not end the run.
    EXPECT_TRUE(std::filesystem::exists(dir / "out/Models/fine.gltf.nmesh"));
}

namespace {

// 200,000 zero positions with no buffer (2.4 MB the importer fills itself): 20.8 MB of records
// once converted, so three copies stay within the 64 MiB limit and four do not.
const std::string kZeros = R"({"componentType":5126,"type":"VEC3","count":200000})";

// A glTF of the given nodes, meshes and accessors (the zeros first), `extra` members added.
std::string SharedGltf(const std::string& nodes, const std::string& meshes, const std::string& extra = "",
                       const std::string& accessors = kZeros) {
    // Here the extra text follows the accessor array, so it has to begin with a comma, unlike in
    // Gltf where it ends with one. The nodes and meshes are whole arrays, while the accessors are
    // given without their brackets.
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":)" + nodes + R"(,"meshes":)" + meshes +
           R"(,"accessors":[)" + accessors + "]" + extra + "}";
}

std::string Primitives(int count, const std::string& members = "") {
    // Makes one mesh whose primitives all read accessor 0. The added members come after
    // "attributes", so they begin with a comma.
    std::string out = R"([{"primitives":[)";
    for (int i = 0; i < count; ++i) out += (i ? "," : "") + std::string(R"({"attributes":{"POSITION":0})") + members + "}";
    return out + "]}]";
}

// Node 0 has `count` children, each showing mesh 0 (with `members` added).
std::string Shows(int count, const std::string& members = "") {
    std::string nodes = R"([{"children":[)";
    // Child numbers are i + 1 because node 0 is the parent. The nodes themselves are written in
    // the second loop, in the same order.
    for (int i = 0; i < count; ++i) nodes += (i ? "," : "") + std::to_string(i + 1);
    nodes += "]}";
    for (int i = 0; i < count; ++i) nodes += R"(,{"mesh":0)" + members + "}";
    return nodes + "]";
}

std::string Joints(int count) {
    // Every joint is node 0. What matters is the length of the list, which sets how many bones
    // each use of the skin brings.
    std::string joints = "[";
    for (int i = 0; i < count; ++i) joints += i ? ",0" : "0";
    return joints + "]";
}

// A COLLADA geometry "g" of `corners` corners (its "p" list, `inputs` indices to a corner) and
// a skin controller of it; `scene` holds the visual scene's nodes.
std::string ColladaMesh(int corners, int inputs, const std::string& scene) {
    std::string p;
    // Each index is written as "0 ", two characters, so this is the exact length and the long list
    // is built without growing step by step.
    p.reserve(static_cast<size_t>(corners * inputs) * 2);
    for (int i = 0; i < corners * inputs; ++i) p += "0 ";
    std::string triangles = "<triangles count=\"" + std::to_string(corners / 3) + "\">";
    // Input 0 is the vertex and the others are normals, each with its own offset, so one corner
    // uses up as many indices as there are inputs. All name the same source, as only the counts
    // matter here.
    for (int k = 0; k < inputs; ++k)
        triangles += "<input semantic=\"" + std::string(k ? "NORMAL" : "VERTEX") + "\" source=\"#v\" offset=\"" +
                     std::to_string(k) + "\"/>";
    return R"(<?xml version="1.0"?><COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">)"
           R"(<library_geometries><geometry id="g"><mesh><source id="s"><float_array id="a" count="3">0 0 0</float_array>)"
           R"(</source><vertices id="v"><input semantic="POSITION" source="#s"/></vertices>)" +
           triangles + "<p>" + p + "</p></triangles></mesh></geometry></library_geometries>" +
           R"(<library_controllers><controller id="c"><skin source="#g"/></controller></library_controllers>)"
           "<library_visual_scenes><visual_scene id=\"s\">" +
           scene + R"(</visual_scene></library_visual_scenes><scene><instance_visual_scene url="#s"/></scene></COLLADA>)";
}

// `count` nodes instancing `url`, node k binding the material "#m<k % materials>".
std::string ColladaInstances(int count, int materials, const std::string& element = "instance_geometry",
                             const std::string& url = "#g") {
    // Nodes whose k % materials is equal bind the same material. ColladaInstances(4, 1) thus has
    // four nodes and one binding, ColladaInstances(4, 4) four different ones. The number of
    // materials must not be zero.
    std::string scene;
    for (int k = 0; k < count; ++k)
        scene += "<node id=\"n" + std::to_string(k) + "\"><" + element + " url=\"" + url +
                 "\"><bind_material><technique_common><instance_material symbol=\"x\" target=\"#m" +
                 std::to_string(k % materials) + "\"/></technique_common></bind_material></" + element + "></node>";
    return scene;
}

} // namespace

// One large mesh named many times expands into many copies: the importer's for every primitive,
// morph target, skinned node and COLLADA material binding, and our conversion's for every node
// that shows a mesh. The check counts them before import, against 64 MiB of records or 32 times
// the model's data when that is more.
TEST(ModelStructure, GeometryCopiedWhereverItIsNamedIsBounded) {
    // In glTF 1 the meshes, nodes and accessors are objects looked up by name, and a node may list
    // several meshes. Naming "m" four times copies it four times from a single node.
    const std::string gltf1 = R"({"asset":{"version":"1.0"},"scene":"s","scenes":{"s":{"nodes":["n"]}},)"
                              R"("nodes":{"n":{"meshes":["m","m","m","m"]}},"meshes":{"m":{"primitives":[)"
                              R"({"attributes":{"POSITION":"a"}}]}},"accessors":{"a":)" + kZeros + "}}";
    const std::string skin = R"(,"skin":0)";
    // The mesh of the refused skin case has no positions, so the bones alone, 4 * 20,000 = 80,000,
    // have to carry it over the limit.
    const std::string skins = R"(,"skins":[{"inverseBindMatrices":0,"joints":)" + Joints(20000) + "}]";
    struct Case {
        const char* what;
        std::string bytes;
        std::string refusal; // the start of it; empty: admitted
    };
    // Three copies are 62.4 MB and four are 83.2 MB, against 64 MiB = 67.1 MB. Four morph targets
    // add to the base mesh, (1 + 4) * 200,000 = 1,000,000 vertices, but share one list of 200,000
    // indices. The mesh no node shows still counts its four primitives. With two inputs, 150,000
    // corners are 300,000 indices; four bindings pass because corners are counted, 600,000 in all.
    const Case cases[] = {
        {"three nodes show the mesh", SharedGltf(Shows(3), Primitives(1)), ""},
        {"four nodes show the mesh", SharedGltf(Shows(4), Primitives(1)),
         "its meshes would build 800000 vertices and 800000 indices once copied wherever they are named (80 MiB of "
         "records), above the limit of 64 MiB"},
        {"a ladder of nodes shows it four times", SharedGltf(R"([{"children":[1,1]},{"children":[2,2]},{"mesh":0}])", Primitives(1)),
         "its meshes would build 800000 vertices and 800000 indices"},
        {"four primitives name its accessor", SharedGltf(Shows(1), Primitives(4)), "its meshes would build 800000 vertices"},
        {"indices of their own", SharedGltf(Shows(4), Primitives(1, R"(,"indices":1)"), "",
                                            kZeros + R"(,{"componentType":5125,"type":"SCALAR","count":400000})"),
         "its meshes would build 800000 vertices and 1600000 indices"},
        {"two morph targets", SharedGltf(Shows(1), Primitives(1, R"(,"targets":[{"POSITION":0},{"POSITION":0}])")), ""},
        {"four morph targets", SharedGltf(Shows(1), Primitives(1, R"(,"targets":[{"POSITION":0},{"POSITION":0},{"POSITION":0},{"POSITION":0}])")),
         "its meshes would build 1000000 vertices and 200000 indices"},
        {"a mesh no node shows", SharedGltf(Shows(1), R"([{"primitives":[]},)" + Primitives(4).substr(1)),
         "its meshes would build 800000 vertices"},
        {"glTF 1 meshes listed four times", gltf1, "its meshes would build 800000 vertices"},
        {"one node with a skin of 20,000 joints", SharedGltf(Shows(1, skin), Primitives(1), skins), ""},
        {"four nodes with that skin", SharedGltf(Shows(4, skin), R"([{"primitives":[{"attributes":{}}]}])", skins),
         "its meshes would build 0 vertices, 0 indices and 80000 bones"},
        {"a skin without inverse bind matrices", SharedGltf(Shows(1, skin), Primitives(1), R"(,"skins":[{"joints":[0]}])"),
         "skin 0 has no \"inverseBindMatrices\", which the importer cannot do without"},
        {"COLLADA: four nodes of one binding share a mesh", ColladaMesh(200001, 1, ColladaInstances(4, 1)), ""},
        {"COLLADA: three bindings", ColladaMesh(200001, 1, ColladaInstances(3, 3)), ""},
        {"COLLADA: four bindings", ColladaMesh(200001, 1, ColladaInstances(4, 4)),
         "its meshes would build 800004 vertices and 800004 indices"},
        {"COLLADA: four bindings of a skin", ColladaMesh(200001, 1, ColladaInstances(4, 4, "instance_controller", "#c")),
         "its meshes would build 800004 vertices"},
        {"COLLADA: four bindings of two-index corners", ColladaMesh(150000, 2, ColladaInstances(4, 4)), ""},
    };
    for (const Case& c : cases) {
        const std::string refusal = Check(c.bytes);
        // An admitted case needs an exact comparison, since a test for a prefix would accept any
        // message when the expected text is empty.
        if (c.refusal.empty()) EXPECT_EQ(refusal, "") << c.what;
        else EXPECT_TRUE(refusal.starts_with(c.refusal)) << c.what << ": " << refusal;
    }

    // The limit grows with the data the model holds: 3 MiB of buffers beside it let it build 96 MiB.
    const std::string external =
        SharedGltf(Shows(4), Primitives(1), R"(,"buffers":[{"byteLength":3145728,"uri":"big.bin"}])");
    // Reports 3 MiB for any buffer name, so nothing of that size has to be written to disk. That
    // alone raises the limit to 32 * 3 = 96 MiB, above the 80 MiB of four copies.
    const auto sized = [](std::string_view) { return std::optional<uint64_t>(uint64_t{3} << 20); };
    EXPECT_EQ(Check(external, "", sized), "");
    const std::string five = SharedGltf(Shows(5), Primitives(1), R"(,"buffers":[{"byteLength":3145728,"uri":"big.bin"}])");
    // Five copies are 104 MB, shown as 100 MiB, so the raised limit still refuses. The wording
    // also tells which of the two limits applied.
    EXPECT_TRUE(Check(five, "", sized).ends_with("(100 MiB of records), above the limit of 97 MiB (32 times its data)"))
        << Check(five, "", sized);
}

namespace {

// A text FBX of one 100 x 100 grid (10,000 vertices, 58,806 corners: 1.2 MB of records once
// converted) that every model shows, its models linked as LadderLinks(levels + 1) links them:
// 2^(levels + 2) - 2 nodes once imported, each showing the grid.
std::string FbxGridLadder(int levels) {
    // 100 x 100 points make 99 x 99 cells of two triangles, hence 99 * 99 * 6 = 58,806 corners.
    constexpr int kSide = 100;
    std::string vertices, corners;
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i)
            vertices += (vertices.empty() ? "" : ",") + std::to_string(i) + ",0," + std::to_string(j);
    for (int j = 0; j + 1 < kSide; ++j)
        for (int i = 0; i + 1 < kSide; ++i) {
            const int a = j * kSide + i;
            // Splits the cell into two triangles. FBX marks the last corner of a polygon by
            // storing -index - 1, so for a = 0 the list is 0, 100, -2, 1, 100, -102: the triangles
            // 0, 100, 1 and 1, 100, 101.
            for (const int v : {a, a + kSide, -(a + 1) - 1, a + 1, a + kSide, -(a + kSide + 1) - 1})
                corners += (corners.empty() ? "" : ",") + std::to_string(v);
        }
    std::string out = "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7400\n}\n"
                      "Objects:  {\n\tGeometry: 100, \"Geometry::g\", \"Mesh\" {\n\t\tVertices: *" +
                      std::to_string(3 * kSide * kSide) + " {\n\t\t\ta: " + vertices + "\n\t\t}\n\t\tPolygonVertexIndex: *" +
                      std::to_string(6 * (kSide - 1) * (kSide - 1)) + " {\n\t\t\ta: " + corners + "\n\t\t}\n\t}\n";
    // Two models on each of levels + 1 levels. Their ids have to stay below 100, the id of the
    // geometry.
    const int models = 2 * (levels + 1);
    for (int k = 1; k <= models; ++k) out += "\tModel: " + std::to_string(k) + ", \"Model::m\", \"Mesh\" {\n\t}\n";
    out += "}\nConnections:  {\n\tC: \"OO\",1,0\n\tC: \"OO\",2,0\n";
    // Links the one geometry to every model, so it is stored once in the file but shown by each
    // node built from those models.
    for (int k = 1; k <= models; ++k) out += "\tC: \"OO\",100," + std::to_string(k) + "\n";
    for (const auto& [child, parent] : LadderLinks(levels + 1))
        out += "\tC: \"OO\"," + std::to_string(child) + "," + std::to_string(parent) + "\n";
    return out + "}\n";
}

} // namespace

// What the structure check does not count (FBX, and a COLLADA node shown through instance_node
// ladders, whose one mesh the importer shares) is counted in the imported scene: the loader and
// the cook refuse a model whose conversion would copy its meshes past the limit.
TEST(ModelStructure, TheImportedSceneIsMeasuredBeforeItsMeshesAreCopied) {
    // l0 shows the geometry and each further node instances the one before it twice, so l7 leads
    // to it 2^7 = 128 times.
    std::string colladaLadder = R"(<node id="l0"><instance_geometry url="#g"/></node>)";
    for (int i = 1; i <= 7; ++i)
        colladaLadder += "<node id=\"l" + std::to_string(i) + "\"><instance_node url=\"#l" + std::to_string(i - 1) +
                         "\"/><instance_node url=\"#l" + std::to_string(i - 1) + "\"/></node>";
    const std::string collada = [&] {
        // 3,000 triangles of their own corners: 9,000 vertices once imported, 128 nodes showing them.
        std::string positions, p;
        // Triangle t lies in the plane x = t, so no two corners have the same position and joining
        // equal vertices cannot reduce the 9,000. The float array holds 9,000 * 3 = 27,000
        // numbers, the count stated in the XML.
        for (int t = 0; t < 3000; ++t) {
            positions += std::to_string(t) + " 0 0 " + std::to_string(t) + " 1 0 " + std::to_string(t) + " 0 1 ";
            p += std::to_string(3 * t) + " " + std::to_string(3 * t + 1) + " " + std::to_string(3 * t + 2) + " ";
        }
        return R"(<?xml version="1.0"?><COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">)"
               R"(<library_geometries><geometry id="g"><mesh><source id="s"><float_array id="a" count="27000">)" +
               positions +
               R"(</float_array><technique_common><accessor source="#a" count="9000" stride="3"><param name="X" type="float"/>)"
               R"(<param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>)"
               R"(<vertices id="v"><input semantic="POSITION" source="#s"/></vertices><triangles count="3000">)"
               R"(<input semantic="VERTEX" source="#v" offset="0"/><p>)" +
               p + "</p></triangles></mesh></geometry></library_geometries><library_nodes>" + colladaLadder +
               R"(</library_nodes><library_visual_scenes><visual_scene id="s"><node id="r"><instance_node url="#l7"/>)"
               R"(</node></visual_scene></library_visual_scenes><scene><instance_visual_scene url="#s"/></scene></COLLADA>)";
    }();
    struct Case {
        const char* name;
        std::string bytes;
        std::string refusal; // the start of it; empty: loaded
    };
    // FbxGridLadder(3) builds 2^5 - 2 = 30 nodes, about 37 MB of records, and FbxGridLadder(4)
    // builds 62, about 77 MB and 62 * 10,000 = 620,000 vertices. The COLLADA ladder comes to 128 *
    // 9,000 = 1,152,000.
    const Case cases[] = {
        {"thirty.fbx", FbxGridLadder(3), ""},
        {"sixty.fbx", FbxGridLadder(4), "its meshes would build 620000 vertices and "},
        {"ladder.dae", collada, "its meshes would build 1152000 vertices and 1152000 indices"},
    };
    test::TempDir dir;
    for (const Case& c : cases) test::WriteTextFile(dir / ("src/Models/" + std::string(c.name)), c.bytes);
    {
        test::WorkingFolder folder(dir / "src");
        for (const Case& c : cases) {
            const std::string path = "Models/" + std::string(c.name);
            // Without this the test could pass for the wrong reason: it shows that the refusal
            // below comes from the later measurement.
            EXPECT_EQ(Check(c.bytes), "") << c.name << ": the structure check admits it";
            test::LogCapture log;
            const asset::Model model = asset::LoadModel(path);
            EXPECT_EQ(model.loaded, c.refusal.empty()) << c.name;
            if (c.refusal.empty()) continue;
            // Stops the test when there is no line or more than one, because the next statement
            // reads the first line without a check of its own.
            ASSERT_EQ(log.Lines().size(), 1u) << c.name;
            const std::string line = log.Lines()[0].Line();
            // "Before conversion" marks the refusal made on the imported scene. Start and end are
            // compared separately, leaving out the index count of the FBX and the rounded size
            // between them.
            EXPECT_TRUE(line.starts_with("[Rendering] Assimp failed to load '" + path + "': refused before conversion: " +
                                         c.refusal) &&
                        line.ends_with("MiB of records), above the limit of 64 MiB"))
                << line;
        }
    }

    test::LogCapture log;
    asset::RegisterProductionCookers();
    asset::CookPipeline pipeline;
    const asset::CookResult result = pipeline.CookDirectory(dir / "src", dir / "out");
    // As in the other cook, the COLLADA file is not cooked into a mesh, so its refusal by the
    // loader does not show up among the failures.
    EXPECT_EQ(result.failed, 1u) << "the sixty-node FBX; the COLLADA file is copied";
    EXPECT_EQ(log.Count("[Rendering] Assimp failed to load '" + (dir / "src/Models/sixty.fbx") +
                        "': refused before conversion: its meshes would build 620000 vertices"),
              1u);
    EXPECT_TRUE(std::filesystem::exists(dir / "out/Models/thirty.fbx.nmesh"));
    // A refused model leaves no mesh file behind, while its smaller sibling, with the same grid
    // and one level less, is cooked.
    EXPECT_FALSE(std::filesystem::exists(dir / "out/Models/sixty.fbx.nmesh"));
}
