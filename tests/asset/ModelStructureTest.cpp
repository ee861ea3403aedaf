// The shape check a source model passes before the importer sees it: deep, shared and cyclic node
// graphs in glTF (text and binary) and FBX (binary and text), and deep nesting in any text model,
// are refused; ordinary files pass. Fixtures are written here, a few kilobytes each.
#include "asset/private/ModelStructure.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModelFixtures.h"
#include "TestSupport.h"
#include "asset/ModelLoader.h"

using namespace nyra;
using asset::CheckModelStructure;

namespace {

std::string Check(const std::string& bytes) {
    return CheckModelStructure(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// One triangle in a data URI, so that a file the check admits also imports.
const char* kTriangleTail =
    R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
    R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}],)"
    R"("bufferViews":[{"buffer":0,"byteLength":36}],)"
    R"("buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}]})";

// A glTF whose node i has the given children; node 0 carries the triangle and is the scene.
std::string Gltf(const std::vector<std::vector<int>>& children, const std::string& extra = "") {
    std::string nodes;
    for (size_t i = 0; i < children.size(); ++i) {
        nodes += i ? "," : "";
        nodes += i == 0 ? R"({"mesh":0,"children":[)" : R"({"children":[)";
        for (size_t k = 0; k < children[i].size(); ++k) nodes += (k ? "," : "") + std::to_string(children[i][k]);
        nodes += "]}";
    }
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[)" + nodes + "]," + extra +
           kTriangleTail;
}

std::vector<std::vector<int>> Chain(int count) {
    std::vector<std::vector<int>> nodes(static_cast<size_t>(count));
    for (int i = 0; i + 1 < count; ++i) nodes[static_cast<size_t>(i)] = {i + 1};
    return nodes;
}

// Node i has node i + 1 twice: 2^levels nodes once built.
std::vector<std::vector<int>> Ladder(int levels) {
    std::vector<std::vector<int>> nodes(static_cast<size_t>(levels + 1));
    for (int i = 0; i < levels; ++i) nodes[static_cast<size_t>(i)] = {i + 1, i + 1};
    return nodes;
}

// A binary glTF (version 2) around the JSON.
std::string Glb(const std::string& json) {
    std::string padded = json;
    while (padded.size() % 4) padded += ' ';
    const auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    return "glTF" + u32(2) + u32(static_cast<uint32_t>(20 + padded.size())) + u32(static_cast<uint32_t>(padded.size())) +
           "JSON" + padded;
}

// ---- FBX -----------------------------------------------------------------------------------------

struct FbxRecord {
    std::string name;
    std::string props; // already encoded
    uint32_t propCount = 0;
    std::vector<FbxRecord> children;
};

std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string PropL(int64_t v) { return "L" + std::string(reinterpret_cast<const char*>(&v), 8); }
std::string PropS(const std::string& s) { return "S" + U32(static_cast<uint32_t>(s.size())) + s; }

// Version 7400: 32-bit offsets, a 13-byte null record closing every list of children.
void WriteRecord(const FbxRecord& record, std::string& out) {
    const size_t start = out.size();
    out += U32(0) + U32(record.propCount) + U32(static_cast<uint32_t>(record.props.size()));
    out += static_cast<char>(record.name.size());
    out += record.name + record.props;
    if (!record.children.empty()) {
        for (const FbxRecord& child : record.children) WriteRecord(child, out);
        out += std::string(13, '\0');
    }
    const uint32_t end = static_cast<uint32_t>(out.size());
    std::memcpy(out.data() + start, &end, 4);
}

std::string FbxBinary(const std::vector<FbxRecord>& top) {
    std::string out = std::string("Kaydara FBX Binary  ") + '\0' + '\x1a' + '\0' + U32(7400);
    for (const FbxRecord& record : top) WriteRecord(record, out);
    return out + std::string(13, '\0');
}

// Models 1..count; links (child, parent).
std::string FbxBinaryModels(int count, const std::vector<std::pair<int, int>>& links) {
    FbxRecord objects{"Objects", "", 0, {}};
    for (int i = 1; i <= count; ++i) objects.children.push_back({"Model", PropL(i) + PropS("Model"), 2, {}});
    FbxRecord connections{"Connections", "", 0, {}};
    for (const auto& [child, parent] : links)
        connections.children.push_back({"C", PropS("OO") + PropL(child) + PropL(parent), 3, {}});
    return FbxBinary({objects, connections});
}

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
    for (int i = 2; i <= count; ++i) links.emplace_back(i, i - 1);
    return links;
}

// Models a_i = 2i + 1 and b_i = 2i + 2: both of level i + 1 under both of level i.
std::vector<std::pair<int, int>> LadderLinks(int levels) {
    std::vector<std::pair<int, int>> links;
    for (int i = 0; i + 1 < levels; ++i)
        for (int child : {2 * i + 3, 2 * i + 4})
            for (int parent : {2 * i + 1, 2 * i + 2}) links.emplace_back(child, parent);
    return links;
}

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

std::string Bvh(int depth) {
    return "HIERARCHY\nROOT Hips\n{\nOFFSET 0 0 0\nCHANNELS 3 Xrotation Yrotation Zrotation\n" +
           Repeat("JOINT j\n{\nOFFSET 0 1 0\nCHANNELS 3 Xrotation Yrotation Zrotation\n", depth) + Repeat("}\n", depth) +
           "}\nMOTION\nFrames: 1\nFrame Time: 0.033\n" + Repeat("0 0 0 ", depth + 1) + "\n";
}

std::string Collada(int depth) {
    return R"(<?xml version="1.0"?><!-- <node> in a comment --><COLLADA><library_visual_scenes><visual_scene id="s">)" +
           Repeat(R"(<node id="n" name="a>b"><matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</matrix><extra/>)", depth) +
           Repeat("</node>", depth) + "</visual_scene></library_visual_scenes></COLLADA>";
}

} // namespace

TEST(ModelStructure, RefusesDeepSharedAndCyclicNodesInEveryFormItReads) {
    const uint32_t over = asset::kMaxModelNodeDepth + 1;
    const std::string deep = "nodes nest deeper than 1024 levels";
    std::vector<std::vector<int>> cycle = Chain(4);
    cycle[3] = {1};
    std::vector<std::pair<int, int>> fbxCycle = ChainLinks(4);
    fbxCycle.emplace_back(1, 4);
    struct Case {
        const char* what;
        std::string bytes;
        std::string refusal; // empty: admitted
    };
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
        {"binary FBX ladder", FbxBinaryModels(34, LadderLinks(17)), "more than 65536 nodes"},
        {"binary FBX cycle", FbxBinaryModels(4, fbxCycle), "a node lies inside itself"},
        {"text FBX chain", FbxText(static_cast<int>(over), ChainLinks(static_cast<int>(over))), deep},
        {"text FBX ladder", FbxText(34, LadderLinks(17)), "more than 65536 nodes"},
        {"BVH at the limit", Bvh(1000), ""},
        {"BVH past the limit", Bvh(static_cast<int>(over)), deep},
        {"COLLADA past the limit", Collada(static_cast<int>(over)), deep},
        {"COLLADA at the limit", Collada(1000), ""},
        {"OBJ", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", ""},
        {"not a model", "{ this is not JSON", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Check(c.bytes), c.refusal) << c.what;

    // A record nested in records as deep as the limit allows, and one deeper.
    for (const uint32_t depth : {asset::kMaxModelNodeDepth, over}) {
        FbxRecord root{"Objects", "", 0, {}};
        FbxRecord* at = &root;
        for (uint32_t i = 1; i < depth; ++i) {
            at->children.push_back({"Node", "", 0, {}});
            at = &at->children.back();
        }
        EXPECT_EQ(Check(FbxBinary({root})), depth > asset::kMaxModelNodeDepth ? deep : "") << depth;
    }
}

TEST(ModelStructure, DamagedContainersAreLeftToTheImporter) {
    const std::string fbx = FbxBinaryModels(3, ChainLinks(3));
    for (size_t cut : {size_t{0}, size_t{10}, size_t{27}, size_t{40}, fbx.size() / 2, fbx.size() - 1})
        EXPECT_EQ(Check(fbx.substr(0, cut)), "") << cut;
    // A record whose end lies inside its own header or name (found by the fuzzer).
    for (const uint32_t end : {27u + 5u, 27u + 13u, 27u + 14u}) {
        std::string shortRecord = fbx;
        std::memcpy(shortRecord.data() + 27, &end, 4);
        EXPECT_EQ(Check(shortRecord), "") << end;
    }
    const std::string glb = Glb(Gltf(Chain(3)));
    for (size_t cut : {size_t{4}, size_t{19}, size_t{24}, glb.size() - 1}) EXPECT_EQ(Check(glb.substr(0, cut)), "") << cut;
    EXPECT_EQ(CheckModelStructure(nullptr, 0), "");
}

TEST(ModelStructure, LoadModelRefusesADeepFileBeforeImportAndStillImportsAShallowOne) {
    test::TempDir dir;
    test::WorkingFolder folder(dir.Path());
    test::WriteTextFile(dir / "Models/deep.gltf", Gltf(Chain(static_cast<int>(asset::kMaxModelNodeDepth) + 1)));
    test::WriteTextFile(dir / "Models/shallow.gltf", Gltf(Chain(64)));
    test::LogCapture log;
    EXPECT_FALSE(asset::LoadModel("Models/deep.gltf").loaded);
    EXPECT_EQ(log.Count("[Rendering] Assimp failed to load 'Models/deep.gltf': refused before import: nodes nest deeper "
                        "than 1024 levels"),
              1u);
    const asset::Model shallow = asset::LoadModel("Models/shallow.gltf");
    EXPECT_TRUE(shallow.loaded);
    EXPECT_EQ(shallow.meshes.size(), 1u);
}
