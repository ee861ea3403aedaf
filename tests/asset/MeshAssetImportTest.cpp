/*
 * Checks how a model file on disk is merged into one mesh, and how a renderer caches the result.
 * Most tests write small OBJ, MTL or sidecar files into a temporary folder, make it the working
 * folder and load by a relative path, so the paths in the expected log lines are short and fixed.
 * The merge is tested without a renderer; only the last test goes through one, and that one has no
 * device. The expected colours, sizes and log counts follow from the two-triangle model written by
 * the helper below.
 */
#include "asset/MeshAssetImport.h"

#include <optional>

#include <gtest/gtest.h>

#include "ModelFixtures.h"
#include "TestSupport.h"
#include "rhi/Renderer.h"

using namespace nyra;
using asset::LoadMeshAssetModel;

namespace {

// Two triangles in two groups, red and green; `texture` names the second
// material's diffuse map (none when empty).
void WriteTwoPartModel(const test::TempDir& dir, const std::string& name, const std::string& texture) {
    test::WriteTextFile(dir / ("Models/" + name + ".obj"),
                        "mtllib " + name + ".mtl\n"
                        "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 0 1 1\n"
                        "o A\nusemtl Red\nf 1 2 3\n"
                        "o B\nusemtl Green\nf 4 5 6\n");
    std::string mtl = "newmtl Red\nKd 1 0 0\nnewmtl Green\nKd 0 1 0\n";
    // The map line lands under Green because that is the last material opened, so Red stays
    // without a texture.
    if (!texture.empty()) mtl += "map_Kd " + texture + "\n";
    test::WriteTextFile(dir / ("Models/" + name + ".mtl"), mtl);
}

// Four vertices in a row on the x axis, indexed as two triangles. The shape has no area, which
// does not matter: the tests only compare copied attributes and counts, and normal, tangent and
// colour each get a non-zero value so that a lost one shows.
rhi::MeshData Quad() {
    rhi::MeshData mesh;
    for (int i = 0; i < 4; ++i) {
        rhi::Vertex v;
        v.position[0] = float(i);
        v.normal[1] = 1.0f;
        v.tangent[0] = 1.0f;
        v.color[1] = 0.5f;
        mesh.vertices.push_back(v);
    }
    mesh.indices = {0, 1, 2, 0, 2, 3};
    return mesh;
}

} // namespace

TEST(MeshAssetImport, MakeDoubleSidedDoublesVerticesAndTriangles) {
    rhi::MeshData mesh = Quad();
    asset::MakeDoubleSided(mesh);
    ASSERT_EQ(mesh.vertices.size(), 8u);
    ASSERT_EQ(mesh.indices.size(), 12u);
    // The back triangles are the front ones moved up by the 4 original vertices with their last
    // two corners swapped: 0 1 2 becomes 4 6 5, and 0 2 3 becomes 4 7 6. The swap turns the
    // winding round.
    EXPECT_EQ(std::vector<uint32_t>(mesh.indices.begin() + 6, mesh.indices.end()),
              (std::vector<uint32_t>{4, 6, 5, 4, 7, 6}));
    for (int i = 0; i < 4; ++i) {
        const rhi::Vertex& front = mesh.vertices[i];
        const rhi::Vertex& back = mesh.vertices[i + 4];
        // Only the normal is flipped; position, tangent and colour must stay equal to those of the
        // front vertex.
        EXPECT_EQ(back.normal[1], -front.normal[1]);
        EXPECT_EQ(back.position[0], front.position[0]);
        EXPECT_EQ(back.tangent[0], front.tangent[0]);
        EXPECT_EQ(back.color[1], front.color[1]);
    }
    rhi::MeshData empty;
    asset::MakeDoubleSided(empty);
    EXPECT_TRUE(empty.vertices.empty());
}

TEST(MeshAssetImport, WithoutATextureEachMeshIsTintedByItsMaterial) {
    test::TempDir dir;
    test::WorkingFolder folder(dir.Path());
    WriteTwoPartModel(dir, "plain", "");
    rhi::MeshData mesh;
    mesh.vertices.resize(9); // emptied first
    // A leftover value, so the check below proves that the loader clears the output when the model
    // has no texture.
    std::string texture = "stale";
    int32_t meshes = 0;
    ASSERT_TRUE(LoadMeshAssetModel("Models/plain.obj", mesh, &texture, &meshes));
    EXPECT_EQ(texture, "");
    EXPECT_EQ(meshes, 2);
    ASSERT_EQ(mesh.vertices.size(), 6u);
    ASSERT_EQ(mesh.indices.size(), 6u);
    // The second mesh's indices follow the first mesh's vertices.
    for (uint32_t i = 3; i < 6; ++i) EXPECT_GE(mesh.indices[i], 3u);
    // Vertex 0 comes from the Red mesh and vertex 3 is the first one of the Green mesh, so each
    // should carry its own material's Kd.
    EXPECT_EQ(mesh.vertices[0].color[0], 1.0f);
    EXPECT_EQ(mesh.vertices[0].color[1], 0.0f);
    EXPECT_EQ(mesh.vertices[3].color[0], 0.0f);
    EXPECT_EQ(mesh.vertices[3].color[1], 1.0f);
}

TEST(MeshAssetImport, OneFoundTextureServesAllMeshesUntinted) {
    struct Case { const char* file; bool found; };
    // A texture counts when the path or one of its cooked siblings exists.
    const Case cases[] = {{"brick.png", true}, {"brick.png.dds", true}, {"brick.png.astc.ktx2", true},
                          {"brick.png.etc2.ktx2", true}, {"brick.jpg", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        test::TempDir dir;
        test::WorkingFolder folder(dir.Path());
        WriteTwoPartModel(dir, "textured", "brick.png");
        // The file holds a single letter and is no valid image, so a texture is found here by its
        // existence alone, without decoding.
        test::WriteTextFile(dir / (std::string("Models/") + c.file), "x");
        EXPECT_EQ(asset::TextureVariantExists("Models/brick.png"), c.found);
        rhi::MeshData mesh;
        std::string texture;
        ASSERT_TRUE(LoadMeshAssetModel("Models/textured.obj", mesh, &texture));
        // The path handed back is the one the material names, even when only a cooked sibling
        // exists.
        EXPECT_EQ(texture, c.found ? "Models/brick.png" : "");
        EXPECT_EQ(mesh.vertices[0].color[0], 1.0f);
        // Green is the channel that tells the cases apart. Vertex 0 is red (1, 0, 0) when tinted
        // and white (1, 1, 1) when a texture was found, so its red channel is 1 either way.
        EXPECT_EQ(mesh.vertices[0].color[1], c.found ? 1.0f : 0.0f);
    }
}

TEST(MeshAssetImport, ImportScaleScalesPositionsOnly) {
    test::TempDir dir;
    test::WorkingFolder folder(dir.Path());
    WriteTwoPartModel(dir, "scaled", "");
    test::WriteTextFile(dir / "Models/scaled.obj.meshsettings", R"({"importScale": 2})");
    rhi::MeshData mesh;
    ASSERT_TRUE(LoadMeshAssetModel("Models/scaled.obj", mesh));
    float maxZ = 0.0f;
    for (const rhi::Vertex& v : mesh.vertices) {
        maxZ = std::max(maxZ, v.position[2]);
        // Both triangles lie in planes of constant z, so a unit normal has one component of size 1
        // and the sum is 1. A normal scaled along with the positions would give 2.
        EXPECT_NEAR(std::abs(v.normal[0]) + std::abs(v.normal[1]) + std::abs(v.normal[2]), 1.0f, 1e-5f);
    }
    // The second triangle sits at z = 1 in the file, and the import scale of 2 moves it to 2.
    EXPECT_EQ(maxZ, 2.0f);
}

TEST(MeshAssetImport, MissingAndBrokenModelsWarnAndGiveNoMesh) {
    test::TempDir dir;
    test::WorkingFolder folder(dir.Path());
    test::WriteTextFile(dir / "Models/empty.obj", "# nothing\n");
    test::WriteTextFile(dir / "Models/broken.gltf", "{ not json");
    struct Case { const char* path; const char* line; };
    const Case cases[] = {
        {"Models/none.obj", "[Rendering] MeshAsset: model 'Models/none.obj' not found"},
        {"Models/empty.obj", "[Rendering] MeshAsset: 'Models/empty.obj' failed to load"},
        {"Models/broken.gltf", "[Rendering] MeshAsset: 'Models/broken.gltf' failed to load"},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        // Starts with a filled mesh, so the emptiness checks show that a failed load clears what
        // the caller passed in.
        rhi::MeshData mesh = Quad();
        EXPECT_FALSE(LoadMeshAssetModel(c.path, mesh)) << c.path;
        EXPECT_TRUE(mesh.vertices.empty());
        EXPECT_TRUE(mesh.indices.empty());
        EXPECT_TRUE(log.Contains(c.line)) << c.path;
    }
}

TEST(MeshAssetImport, CachesBelongToOneRendererInstanceNotToItsAddress) {
    test::TempDir dir;
    test::WorkingFolder folder(dir.Path());
    WriteTwoPartModel(dir, "cached", "");
    // Renderers without a device: the merge works, the upload finds no slot. That failure is
    // cached like any other result.
    std::optional<rhi::Renderer> renderer;
    renderer.emplace();
    // The optional keeps its value in its own storage, so a renderer built after a reset lands at
    // this same address. That makes it possible to tell a cache keyed by address from one keyed by
    // instance.
    const void* address = &*renderer;
    test::LogCapture log;
    const std::string line = "[Rendering] MeshAsset: no runtime mesh slot left for 'Models/cached.obj'";
    EXPECT_FALSE(rhi::ImportModelMesh(*renderer, "Models/cached.obj").loaded);
    EXPECT_FALSE(rhi::ImportModelMesh(*renderer, "Models/cached.obj").loaded);
    // Two imports but one line: the second call got the cached failure and did not try again.
    EXPECT_EQ(log.Count(line), 1u);

    const uint64_t first = renderer->GetInstanceId();
    renderer.reset();
    renderer.emplace();
    // Without this the rest would prove nothing, since a new address would miss an address-keyed
    // cache as well.
    ASSERT_EQ(&*renderer, address);
    EXPECT_NE(renderer->GetInstanceId(), first);
    const rhi::ImportedModelMesh result = rhi::ImportModelMesh(*renderer, "Models/cached.obj");
    EXPECT_FALSE(result.loaded);
    EXPECT_EQ(result.meshId, -1);
    // The log was not cleared, so 2 means one line from each renderer: the new instance did its
    // own import.
    EXPECT_EQ(log.Count(line), 2u);
}
