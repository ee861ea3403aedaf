// Mesh-asset entities imported into one real renderer (lavapipe, validation on, a 64 x 64
// window under xvfb-run): shared slots and textures, levels of detail, materials and the
// entities the system leaves alone. Any validation error fails the suite.
#include "asset/MeshAssetSystem.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ModelFixtures.h"
#include "RendererRig.h"
#include "TestSupport.h"
#include "asset/MeshAssetImport.h"
#include "asset/TextureImportSettings.h"
#include "core/PlatformWindow.h"
#include "rhi/LODGroup.h"
#include "rhi/Renderer.h"
#include "world/Components.h"
#include "world/World.h"

using namespace nyra;

namespace {

// Fixture that shares one renderer, log capture and window across the suite, while each test gets
// its own temporary folder. The shared pointers stay null when there is no display or the renderer
// fails to open, and SetUp turns that into a skip or a failure. Because the renderer's caches
// outlive a single test, a test must use model names that no other test uses.
class MeshAssetGpu : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        // The capture starts before the renderer opens, so messages from its start-up are recorded
        // too.
        s_Log = new test::LogCapture();
        s_Rig = new test::RendererRig();
        s_Window = &s_Rig->window;
        // On failure the renderer pointer stays null, which SetUp reports in each test instead of
        // letting it crash.
        if (!s_Rig->Open("NyraEngine mesh asset test", 64, 64)) return;
        s_Renderer = s_Rig->renderer.get();
        // As the engine does, though after start-up: the reader reaches the running texture table.
        s_Renderer->SetTextureSettingsReader(asset::TextureLoadSettingsOf);
    }
    static void TearDownTestSuite() {
        s_Renderer = nullptr;
        s_Window = nullptr;
        // The rig goes before the log is examined, so validation messages raised while the
        // renderer shuts down still count. The log may be null here when the suite had no display.
        delete s_Rig;
        s_Rig = nullptr;
        if (s_Log) test::ExpectNoValidationErrors(*s_Log);
        delete s_Log;
        s_Log = nullptr;
    }
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, but TearDown still runs, so it has
        // to cope with a folder that was not created.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run -a)";
        ASSERT_NE(s_Renderer, nullptr) << "no renderer on lavapipe";
        folder = std::make_unique<test::WorkingFolder>(dir.Path());
    }
    void TearDown() override {
        // Leaves the working folder while the temporary directory behind it still exists.
        folder.reset();
        // The hook is global, and a test may install a lambda that refers to its own local
        // variables. Left in place, it would dangle in the next test that imports levels of
        // detail.
        rhi::detail::g_BuildRuntimeLODGroup = nullptr;
    }

    // A textured two-triangle model at Models/<name>.obj, its texture the 2 x 2 binary PPM
    // Models/<name>.ppm (own names: the suite's one renderer caches by path).
    void WriteModel(const std::string& name, const std::string& settings = "", bool textured = true) {
        // Both triangles use the same position and texture coordinate pair at their shared
        // corners, so the merged mesh has 4 vertices rather than 6. Its extent is 1 x 1 x 0, the
        // size the log lines below expect.
        test::WriteTextFile(dir / ("Models/" + name + ".obj"),
                            "mtllib " + name + ".mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\n"
                            "usemtl Skin\nf 1/1 2/2 3/3\nf 2/2 4/4 3/3\n");
        test::WriteTextFile(dir / ("Models/" + name + ".mtl"),
                            std::string("newmtl Skin\nKd 1 1 1\n") + (textured ? "map_Kd " + name + ".ppm\n" : ""));
        std::string ppm = "P6\n2 2\n255\n";
        // Each pixel is three raw bytes. The green byte of the first pixel is zero, so the string
        // is built from a character list, which keeps a zero byte where a C string would end at
        // it.
        for (int i = 0; i < 4; ++i) ppm += std::string{char(200), char(40 * i), char(20)};
        // The image is written even for an untextured model; the material then just does not name
        // it.
        test::WriteTextFile(dir / ("Models/" + name + ".ppm"), ppm);
        // The settings must be on disk before the first import of the model, because the result is
        // kept for the path.
        if (!settings.empty()) test::WriteTextFile(dir / ("Models/" + name + ".obj.meshsettings"), settings);
    }

    // Makes an entity with a transform and a mesh path only. The mesh, material and level
    // components that the tests look for must therefore come from the system's update, unless the
    // test adds them itself.
    EntityID Spawn(core::World& world, const std::string& path) {
        const EntityID id = world.CreateEntity();
        world.AddComponent(id, Transform{});
        MeshAsset asset;
        SetFixedText(asset.path, path);
        world.AddComponent(id, asset);
        return id;
    }

    static rhi::Renderer& Renderer() { return *s_Renderer; }

    test::TempDir dir;
    std::unique_ptr<test::WorkingFolder> folder;
    static inline test::LogCapture* s_Log = nullptr;
    static inline test::RendererRig* s_Rig = nullptr;
    static inline core::PlatformWindow* s_Window = nullptr;
    static inline rhi::Renderer* s_Renderer = nullptr;
};

} // namespace

TEST_F(MeshAssetGpu, EntitiesOfOnePathShareOneSlotAndTexture) {
    WriteModel("shared");
    core::World world;
    const EntityID a = Spawn(world, "Models/shared.obj");
    const EntityID b = Spawn(world, "Models/shared.obj");
    test::LogCapture log;
    asset::MeshAssetSystem::Update(world, Renderer());
    ASSERT_TRUE(world.HasComponent<MeshComponent>(a));
    ASSERT_TRUE(world.HasComponent<MeshComponent>(b));
    const uint32_t slot = world.GetComponent<MeshComponent>(a)->meshID;
    EXPECT_GE(slot, 9u);
    // Equal slots show that the second entity reused the upload of the first; the log counts below
    // confirm one import and one texture load.
    EXPECT_EQ(world.GetComponent<MeshComponent>(b)->meshID, slot);
    EXPECT_TRUE(world.GetComponent<MeshComponent>(a)->visible);
    ASSERT_TRUE(world.HasComponent<MaterialParams>(a));
    const uint32_t texture = world.GetComponent<MaterialParams>(a)->albedoTexture;
    EXPECT_NE(texture, 0u);
    EXPECT_EQ(world.GetComponent<MaterialParams>(b)->albedoTexture, texture);
    EXPECT_TRUE(world.GetComponent<MeshAsset>(a)->imported);
    EXPECT_EQ(log.Count("[Rendering] MeshAsset: imported 'Models/shared.obj' -> mesh " + std::to_string(slot) +
                        " (4 verts, 1 submeshes, textured, 1.00 x 1.00 x 0.00)"),
              1u);
    EXPECT_EQ(log.Count("[Rendering] Loaded texture: Models/shared.ppm (2x2)"), 1u);
    // The model has no settings file and so no levels, and no group may be added.
    EXPECT_FALSE(world.HasComponent<rhi::LODGroup>(a));

    // A later entity of the same path is answered by the cache; handled entities are not seen again.
    const EntityID c = Spawn(world, "Models/shared.obj");
    // Cleared so that the check below sees only what the second update logs.
    log.Clear();
    asset::MeshAssetSystem::Update(world, Renderer());
    EXPECT_EQ(world.GetComponent<MeshComponent>(c)->meshID, slot);
    EXPECT_FALSE(log.Contains("MeshAsset: imported"));

    // The imported slot draws without validation errors.
    Renderer().BeginFrame();
    // Beginning a frame does not guarantee that one is in progress, so this is checked before
    // anything is drawn.
    ASSERT_TRUE(Renderer().IsFrameInProgress());
    Renderer().DrawScene(world, glm::mat4(1.0f), glm::vec3(0, 0, -2), kNullEntity);
    Renderer().EndFrame();
}

TEST_F(MeshAssetGpu, TextureSidecarReachesTheTextureLoader) {
    WriteModel("sidecar");
    // Written before the update, since the texture is loaded during the import. A size limit of 1
    // brings the 2 x 2 image down to 1 x 1, and that size in the log is the proof that the
    // settings arrived.
    test::WriteTextFile(dir / "Models/sidecar.ppm.texsettings", R"({"maxSize": 1, "srgb": "off"})");
    core::World world;
    const EntityID id = Spawn(world, "Models/sidecar.obj");
    test::LogCapture log;
    asset::MeshAssetSystem::Update(world, Renderer());
    ASSERT_TRUE(world.HasComponent<MaterialParams>(id));
    EXPECT_TRUE(log.Contains("[Rendering] Loaded texture: Models/sidecar.ppm (1x1) -> ID")) << "the 2 x 2 image halved once";
}

TEST_F(MeshAssetGpu, ImportScaleIsLoggedAndFailuresAreCachedNotRetried) {
    // An untextured model at scale 2, so its 1 x 1 x 0 extent is logged as 2 x 2 x 0 and the line
    // lacks the word for a texture.
    WriteModel("big", R"({"importScale": 2})", false);
    core::World world;
    const EntityID big = Spawn(world, "Models/big.obj");
    const EntityID missing1 = Spawn(world, "Models/gone.obj");
    const EntityID missing2 = Spawn(world, "Models/gone.obj");
    const EntityID empty = Spawn(world, "");
    test::LogCapture log;
    asset::MeshAssetSystem::Update(world, Renderer());
    EXPECT_TRUE(log.Contains("(4 verts, 1 submeshes, 2.00 x 2.00 x 0.00, scaled)"));
    EXPECT_FALSE(world.HasComponent<MaterialParams>(big)); // no texture, no MaterialParams
    // Two entities name the missing file but there is one warning: the second was answered by the
    // cached failure.
    EXPECT_EQ(log.Count("[Rendering] MeshAsset: model 'Models/gone.obj' not found"), 1u);
    for (const EntityID id : {missing1, missing2, empty}) {
        EXPECT_FALSE(world.HasComponent<MeshComponent>(id));
        // Failed entities and the one with an empty path are marked as handled too, which keeps
        // later updates from taking them up again.
        EXPECT_TRUE(world.GetComponent<MeshAsset>(id)->imported);
    }
    // The file appearing later changes nothing for the path.
    WriteModel("gone");
    const EntityID later = Spawn(world, "Models/gone.obj");
    asset::MeshAssetSystem::Update(world, Renderer());
    EXPECT_FALSE(world.HasComponent<MeshComponent>(later));
}

TEST_F(MeshAssetGpu, OneLodsEntryGivesTwoLevels) {
    WriteModel("lod", R"({"lods": [{"reduction": 0.25, "screenSize": 0.4}]})");
    // Holds what the hook below was called with, so the arguments can be compared after the update
    // has returned.
    struct Call { uint32_t slot = 0; size_t sourceVertices = 0; std::vector<float> ratios, thresholds; float radius = 0; };
    Call call;
    // Replaces the builder of the levels, so the test controls the result and sees the exact
    // arguments. The lambda writes to the local record by reference, which is valid because the
    // update runs within this test.
    rhi::detail::g_BuildRuntimeLODGroup = [&](rhi::Renderer& renderer, uint32_t slot, const rhi::MeshData& source,
                                              const float* ratios, uint32_t count, const float* thresholds, float radius,
                                              const std::function<void(rhi::MeshData&)>& post) {
        call.slot = slot;
        call.sourceVertices = source.vertices.size();
        call.ratios.assign(ratios, ratios + count);
        // There is one threshold more than there are ratios, because level 0 has a threshold but
        // needs no reduction. With one ratio that makes two.
        call.thresholds.assign(thresholds, thresholds + count + 1);
        call.radius = radius;
        rhi::MeshData level = source; // a stand-in for the reduced level
        post(level);
        // The callback turns a reduced level double-sided, so 4 vertices become 8. The source
        // passed in is still single-sided; otherwise the doubling would happen twice.
        EXPECT_EQ(level.vertices.size(), 2 * source.vertices.size());
        rhi::LODGroup group;
        group.levels[0] = {slot, thresholds[0]};
        // Takes the next free runtime slot, which is why the second level is expected at the base
        // slot plus one.
        group.levels[1] = {renderer.AllocateRuntimeMesh(level, 0), thresholds[1]};
        group.levelCount = 2;
        group.radius = radius;
        return group;
    };
    core::World world;
    const EntityID id = Spawn(world, "Models/lod.obj");
    asset::MeshAssetSystem::Update(world, Renderer());
    const uint32_t slot = world.GetComponent<MeshComponent>(id)->meshID;
    EXPECT_EQ(call.slot, slot);
    EXPECT_EQ(call.sourceVertices, 4u); // the single-sided merged mesh
    EXPECT_EQ(call.ratios, (std::vector<float>{0.25f}));
    // The entry's screen size of 0.4 becomes the threshold of the full mesh, and the last level
    // ends at 0.
    EXPECT_EQ(call.thresholds, (std::vector<float>{0.4f, 0.0f}));
    // Half the diagonal of the 1 x 1 x 0 bounds: half the square root of 1 + 1 + 0, about 0.707.
    EXPECT_FLOAT_EQ(call.radius, 0.5f * std::sqrt(2.0f));
    ASSERT_TRUE(world.HasComponent<rhi::LODGroup>(id));
    const rhi::LODGroup& group = *world.GetComponent<rhi::LODGroup>(id);
    EXPECT_EQ(group.levelCount, 2u);
    EXPECT_EQ(group.levels[0].meshId, slot);
    EXPECT_FLOAT_EQ(group.levels[0].screenSize, 0.4f);
    EXPECT_EQ(group.levels[1].meshId, slot + 1);
    EXPECT_EQ(group.levels[1].screenSize, 0.0f);
}

TEST_F(MeshAssetGpu, LodsAreSimplifiedIntoRuntimeSlotsReplacingAnOldGroup) {
    WriteModel("nolod", R"({"lods": [{"reduction": 0.5}, {"reduction": 0.25}]})");
    core::World world;
    const EntityID id = Spawn(world, "Models/nolod.obj");
    // An empty group that is already there. The checks below must find the newly built one in its
    // place and not this default.
    world.AddComponent(id, rhi::LODGroup{});
    test::LogCapture log;
    asset::MeshAssetSystem::Update(world, Renderer());
    ASSERT_TRUE(world.HasComponent<MeshComponent>(id));
    ASSERT_TRUE(world.HasComponent<rhi::LODGroup>(id));
    const rhi::LODGroup& group = *world.GetComponent<rhi::LODGroup>(id);
    const uint32_t slot = world.GetComponent<MeshComponent>(id)->meshID;
    // The full mesh plus the two entries in the settings.
    EXPECT_EQ(group.levelCount, 3u);
    EXPECT_EQ(group.levels[0].meshId, slot);
    EXPECT_EQ(group.levels[1].meshId, slot + 1);
    EXPECT_EQ(group.levels[2].meshId, slot + 2);
    // A result of 0 or more means the line was found. The space after the slot number keeps slot 1
    // from matching slot 12.
    EXPECT_GE(log.IndexOf("[Rendering] BuildRuntimeLODGroup: LOD1 = runtime mesh " + std::to_string(slot + 1) + " "), 0);
}

TEST_F(MeshAssetGpu, MaterialsAreKeptAndSettingsMaterialsAdded) {
    WriteModel("mat", R"({"material": "Materials/Stone.json"})");
    core::World world;
    const EntityID own = Spawn(world, "Models/mat.obj");
    Material mine;
    SetFixedText(mine.path, "Materials/Mine.json");
    // Added before the update, so the system meets an entity that already has a material of its
    // own.
    world.AddComponent(own, mine);
    const EntityID plain = Spawn(world, "Models/mat.obj");
    asset::MeshAssetSystem::Update(world, Renderer());

    ASSERT_TRUE(world.HasComponent<MeshComponent>(own));
    EXPECT_EQ(FixedTextView(world.GetComponent<Material>(own)->path), "Materials/Mine.json");
    EXPECT_FALSE(world.GetComponent<Material>(own)->fromModel);
    // An entity with its own material gets the mesh but not the model's texture, even though the
    // model has one.
    EXPECT_FALSE(world.HasComponent<MaterialParams>(own));

    ASSERT_TRUE(world.HasComponent<Material>(plain));
    const Material& added = *world.GetComponent<Material>(plain);
    EXPECT_EQ(FixedTextView(added.path), "Materials/Stone.json");
    // The flag marks a material that came from the model's settings, in contrast to the entity's
    // own above. It is still unresolved because the import only fills in the path.
    EXPECT_TRUE(added.fromModel);
    EXPECT_FALSE(added.resolved);
    ASSERT_TRUE(world.HasComponent<MaterialParams>(plain));
    // The material from the settings does not replace the model's texture; this entity receives
    // both.
    EXPECT_NE(world.GetComponent<MaterialParams>(plain)->albedoTexture, 0u);
}

TEST_F(MeshAssetGpu, AnimatedEntitiesAreLeftToTheAnimatedMeshRuntime) {
    WriteModel("anim");
    core::World world;
    struct Case { const char* animGraph; bool failed; bool meshed; };
    // An animation graph that has not failed keeps the static mesh away. A failed graph, or one
    // with an empty path, lets the entity be drawn as an ordinary mesh.
    const Case cases[] = {{"Anim/Hero.nyraanimgraph", false, false}, {"Anim/Hero.nyraanimgraph", true, true}, {"", false, true}};
    std::vector<EntityID> ids;
    for (const Case& c : cases) {
        const EntityID id = Spawn(world, "Models/anim.obj");
        AnimGraph animGraph;
        SetFixedText(animGraph.path, c.animGraph);
        animGraph.failed = c.failed;
        world.AddComponent(id, animGraph);
        ids.push_back(id);
    }
    asset::MeshAssetSystem::Update(world, Renderer());
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(world.HasComponent<MeshComponent>(ids[i]), cases[i].meshed) << i;
        // Holds for the skipped entity too: it counts as handled although it received no mesh.
        EXPECT_TRUE(world.GetComponent<MeshAsset>(ids[i])->imported) << i;
    }
}
