/*
 * Cooks model files into the engine's own format and checks both what is written and what is
 * refused. Sources are small glTF and OBJ texts built here, plus an FBX file from the system's
 * assimp models. They are cooked by a direct call or by the folder walk, and results are read back
 * through the deserializer. The walk needs the production cookers to be registered first. The
 * difference between the two ways matters for references: the walk allows files anywhere below its
 * source folder, while a direct call allows only the model's own folder and what lies below it.
 */
#include "asset/MeshCooker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "TestSupport.h"
#include "asset/CookPipeline.h"
#include "asset/CookedModel.h"
#include "asset/ModelLoader.h"
#include "asset/ProductionCookers.h"
#include "core/Files.h"

using namespace nyra;
namespace fs = std::filesystem;

namespace {

// The walk test copies from this system folder, and the copy throws when the file is not
// installed.
const std::string kAssimpModels = "/usr/share/assimp/models";

// One triangle: three float positions.
std::string TriangleBuffer() {
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // The size is given explicitly because the bytes contain zeros. Nine floats of 4 bytes make
    // the 36 bytes that the glTF below declares.
    return std::string(reinterpret_cast<const char*>(positions), sizeof positions);
}

// A glTF with one triangle read from `bufferUri` and, when `imageUri` is not empty, a base-colour
// texture at `imageUri`.
std::string TriangleGltf(const std::string& bufferUri, const std::string& imageUri = "") {
    // Both optional parts begin with a comma, so they can be spliced into the text or left out
    // whole without breaking the JSON. The first goes inside the primitive, the second at the top
    // level.
    std::string material = imageUri.empty() ? "" : R"(,"material":0)";
    std::string textures = imageUri.empty() ? ""
                                            : R"(,"materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],
                "textures":[{"source":0}],"images":[{"uri":")" + imageUri + R"("}])";
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],
        "meshes":[{"primitives":[{"attributes":{"POSITION":0})" + material + R"(}]}])" + textures + R"(,
        "buffers":[{"uri":")" + bufferUri + R"(","byteLength":36}],
        "bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36}],
        "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}]})";
}

asset::Model ReadCooked(const std::string& path) {
    const auto bytes = core::ReadWholeFileBytes(path);
    // An unreadable file gives a default model, so callers test its loaded flag before looking at
    // the contents.
    if (!bytes) return {};
    return asset::DeserializeModel(bytes->data(), bytes->size());
}

} // namespace

TEST(CookMesh, WritesTheCookedModelAndNotTheSource) {
    test::TempDir dir;
    test::LogCapture log;
    asset::RegisterProductionCookers();
    // The texture path climbs out of the model's folder but stays inside the walk's source folder,
    // so it is allowed. The image itself is not created, and the cook succeeds without it.
    test::WriteTextFile(dir / "src/Models/tri.gltf", TriangleGltf("bin/tri.bin", "../Textures/albedo.png"));
    test::WriteTextFile(dir / "src/Models/bin/tri.bin", TriangleBuffer());

    // Through the walk, whose source folder holds the texture beside the model's folder.
    asset::CookPipeline pipeline;
    const asset::CookResult result = pipeline.CookDirectory(dir / "src", dir / "out");
    // The glTF and its buffer file each count as one.
    EXPECT_EQ(result.cooked, 2u);
    EXPECT_EQ(result.failed, 0u);
    EXPECT_FALSE(fs::exists(dir / "out/Models/tri.gltf"));
    const asset::Model model = ReadCooked(dir / "out/Models/tri.gltf.nmesh");
    ASSERT_TRUE(model.loaded);
    ASSERT_EQ(model.meshes.size(), 1u);
    EXPECT_EQ(model.meshes[0].mesh.vertices.size(), 3u);
    std::set<std::string> textures;
    for (const asset::ModelMaterial& material : model.materials) textures.insert(material.baseColorTexture);
    // The texture path is the model's folder joined with the reference as written; the climbing
    // part is kept and not simplified away.
    EXPECT_TRUE(textures.count(dir / "src/Models/../Textures/albedo.png"));
    EXPECT_TRUE(log.Contains("[Asset] CookMesh: '" + (dir / "src/Models/tri.gltf") + "' -> NMSH (1 meshes, 0 clips, 0 KB)"));
}

TEST(CookMesh, ReferencesOutsideTheSourceFolderFailTheImport) {
    struct Case {
        const char* name;
        std::string buffer;
        std::string image;
        const char* line;
    };
    test::TempDir dir;
    // The file outside exists and holds a valid triangle, so a refusal is due to where it lies and
    // not to a failed read.
    test::WriteTextFile(dir / "outside.bin", TriangleBuffer());
    test::WriteTextFile(dir / "src/tri.bin", TriangleBuffer());
    // The link itself sits inside the source folder, so a check of the path text alone would
    // accept it; only following the link shows that it leads out.
    fs::create_symlink(dir / "outside.bin", dir / "src/link.bin");
    const std::vector<Case> cases = {
        {"climbing buffer", "../outside.bin", "", "[Asset] Model file '"},
        {"absolute buffer", dir / "outside.bin", "", "[Asset] CookMesh: failed to import"},
        {"buffer link leading out", "link.bin", "", "[Asset] Model file '"},
        {"climbing texture", "tri.bin", "../../albedo.png", "leaves the source folder"},
        {"absolute texture", "tri.bin", "/usr/share/albedo.png", "leaves the source folder"},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        // The same file is rewritten for each case, so a cooked file left by one case would spoil
        // the check of the next.
        test::WriteTextFile(dir / "src/m.gltf", TriangleGltf(c.buffer, c.image));
        EXPECT_FALSE(asset::CookMesh(dir / "src/m.gltf", dir / "out-m.gltf")) << c.name;
        EXPECT_FALSE(fs::exists(dir / "out-m.gltf.nmesh")) << c.name;
        EXPECT_TRUE(log.Contains(c.line)) << c.name;
        // Cases that fail without this line have a count of 0; a refused file must not be reported
        // more than once.
        EXPECT_LE(log.Count("[Asset] Model file '"), 1u) << c.name;
        EXPECT_TRUE(log.Contains("[Asset] CookMesh: failed to import '" + (dir / "src/m.gltf") + "'")) << c.name;
    }
    // Outside a walk the model's own folder is the source folder.
    test::WriteTextFile(dir / "src/m.gltf", TriangleGltf("tri.bin", "albedo.png"));
    // The counterpart to the cases above: the same folder with references that stay inside it
    // cooks. The image does not exist here either.
    EXPECT_TRUE(asset::CookMesh(dir / "src/m.gltf", dir / "out-m.gltf"));
}

TEST(CookMesh, MaterialLibraryOutsideTheSourceFolderFailsTheImport) {
    test::TempDir dir;
    test::LogCapture log;
    test::WriteTextFile(dir / "shared.mtl", "newmtl Out\nKd 1 0 0\n");
    test::WriteTextFile(dir / "src/box.obj", "mtllib ../shared.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl Out\nf 1 2 3\n");
    // The library is present and valid, and only its place one level above the model's folder
    // makes the import fail.
    EXPECT_FALSE(asset::CookMesh(dir / "src/box.obj", dir / "box.obj"));
    EXPECT_TRUE(log.Contains("[Asset] Model file '"));
    EXPECT_TRUE(log.Contains("lies outside the source folder '" + (dir / "src") + "'; refused"));
}

TEST(CookMesh, CorruptModelsFailWithOneLineEach) {
    test::TempDir dir;
    test::LogCapture log;
    test::WriteTextFile(dir / "src/bad.gltf", "{\"asset\": {\"version\": \"2.0\"}, \"meshes\": [");
    test::WriteTextFile(dir / "src/bad.fbx", "Kaydara FBX Binary  \x00\x1a\x00 garbage");
    test::WriteTextFile(dir / "src/empty.glb", "");
    for (const char* name : {"bad.gltf", "bad.fbx", "empty.glb"}) {
        EXPECT_FALSE(asset::CookMesh(dir / ("src/" + std::string(name)), dir / name)) << name;
        // The log covers all three files, so the count is taken for the full path of each one.
        EXPECT_EQ(log.Count("[Asset] CookMesh: failed to import '" + (dir / ("src/" + std::string(name))) + "'"), 1u)
            << name;
        EXPECT_FALSE(fs::exists(dir / (std::string(name) + ".nmesh")));
    }
}

TEST(CookMesh, AModelPastTheCookedReaderLimitsIsNotCooked) {
    test::TempDir dir;
    test::LogCapture log;
    // One material more than a cooked model may hold, each on a triangle of its own. (An OBJ file
    // cannot carry as many: the loader bounds its materials below this.)
    std::string primitives, materials;
    // Runs up to and including the limit, which gives one material too many. Each needs a
    // primitive that uses it.
    for (uint32_t i = 0; i <= asset::kMaxCookedMaterials; ++i) {
        primitives += (i ? "," : "") + std::string(R"({"attributes":{"POSITION":0},"material":)") + std::to_string(i) + "}";
        materials += (i ? "," : "") + std::string("{}");
    }
    const std::string gltf = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
                             R"("meshes":[{"primitives":[)" + primitives + R"(]}],"materials":[)" + materials + "]," +
                             R"("buffers":[{"uri":"tri.bin","byteLength":36}],"bufferViews":[{"buffer":0,"byteLength":36}],)"
                             R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}]})";
    test::WriteTextFile(dir / "src/many.gltf", gltf);
    test::WriteTextFile(dir / "src/tri.bin", TriangleBuffer());
    // Loads the source first, so that the failed cook below can be put down to the limit and not
    // to a broken test file.
    ASSERT_TRUE(asset::LoadModel(dir / "src/many.gltf", asset::SourceTreeFiles(dir / "src")).loaded);
    EXPECT_FALSE(asset::CookMesh(dir / "src/many.gltf", dir / "many.gltf"));
    EXPECT_TRUE(log.Contains("[Asset] CookMesh: '" + (dir / "src/many.gltf") +
                             "' is larger than a cooked model may be; not cooked"));
    EXPECT_FALSE(fs::exists(dir / "many.gltf.nmesh"));
}

TEST(CookMesh, ThroughTheWalkModelsBecomeCookedFilesOnly) {
    test::TempDir dir;
    asset::RegisterProductionCookers();
    fs::create_directories(dir / "src/models");
    fs::copy_file(kAssimpModels + "/FBX/box.fbx", dir / "src/models/hero.fbx");
    fs::copy_file(kAssimpModels + "/FBX/box.fbx", dir / "src/models/LOUD.FBX");
    test::WriteTextFile(dir / "src/models/tri.gltf", TriangleGltf("tri.bin"));
    test::WriteTextFile(dir / "src/models/tri.bin", TriangleBuffer());
    asset::CookPipeline pipeline;
    const asset::CookResult result = pipeline.CookDirectory(dir / "src", dir / "out");
    EXPECT_EQ(result.failed, 0u);
    // Two FBX files, the glTF and its buffer. Files that are merely copied count as cooked too.
    EXPECT_EQ(result.cooked, 4u);
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir / "out/models")) files.insert(entry.path().filename().string());
    // The upper-case extension is not taken for a model, so that file passes through under its own
    // name. The models with a lower-case extension appear only in cooked form.
    EXPECT_EQ(files, (std::set<std::string>{"hero.fbx.nmesh", "LOUD.FBX", "tri.gltf.nmesh", "tri.bin"}));
    const asset::Model hero = ReadCooked(dir / "out/models/hero.fbx.nmesh");
    ASSERT_TRUE(hero.loaded);
    // The cooked model keeps the full path of its source as its name.
    EXPECT_EQ(hero.name, dir / "src/models/hero.fbx");
    EXPECT_FALSE(hero.meshes.empty());
}

TEST(CookMesh, ACookedFileBesideTheSourceIsWhatGetsCooked) {
    test::TempDir dir;
    test::LogCapture log;
    asset::Model cooked;
    cooked.name = "from the cooked file";
    // Two empty meshes and a made-up name, neither of which the one-triangle OBJ beside it could
    // produce. The output therefore shows which of the two files was read.
    cooked.meshes.resize(2);
    const std::vector<uint8_t> image = asset::SerializeModel(cooked);
    test::WriteTextFile(dir / "src/hero.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    // Built from a range of bytes, so zero bytes in the binary image are kept.
    test::WriteTextFile(dir / "src/hero.obj.nmesh", std::string(image.begin(), image.end()));
    ASSERT_TRUE(asset::CookMesh(dir / "src/hero.obj", dir / "hero.obj"));
    EXPECT_EQ(ReadCooked(dir / "hero.obj.nmesh").name, "from the cooked file");
    EXPECT_TRUE(log.Contains("(2 meshes, 0 clips, 0 KB)"));
}
