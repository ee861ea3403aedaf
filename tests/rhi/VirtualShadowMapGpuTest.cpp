// The virtual shadow map on lavapipe at 160 x 120 with validation on: the sun's shadow through
// the atlas matches the cascades' near the camera and ends where the tiles end, on the sparse
// path and (under --apple-caps) on one allocation; the sparse caps rebind pages; a page that
// cannot get memory stays unbound and is counted so; a failed atlas falls back to the
// placeholder and r.vsm refuses; a material override reaches every entity; casters draw
// their level of detail. One renderer per
// suite; the start-up suite makes its own per test.
#include "rhi/Renderer.h"

#include <cmath>
#include <cstdlib>
#include <optional>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "RendererRig.h"
#include "SceneReference.h"
#include "TestSupport.h"
#include "core/CommandLine.h"
#include "core/Console.h"
#include "rhi/LODGroup.h"
#include "rhi/private/renderer/lighting/LightingFaults.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

using namespace reference;

// The pixel-count limits in the tests below are tuned to this frame of 19,200 pixels, so another
// size needs them retuned.
constexpr uint32_t kWidth = 160, kHeight = 120;

// The weights sum to 1, so brightness stays in the channels' own range: a grey of (100, 100, 100)
// gives 100. Alpha is ignored.
float Luma(const glm::ivec4& p) { return 0.299f * p.r + 0.587f * p.g + 0.114f * p.b; }

// Pixels clearly darker than the same pixel without the sun's shadow.
std::vector<bool> ShadowMask(const Image& lit, const Image& shaded) {
    // Row-major, one flag per pixel and sized by `lit`; `shaded` must have the same size, since it
    // is read at the same coordinates.
    std::vector<bool> mask(static_cast<size_t>(lit.w) * lit.h);
    for (int y = 0; y < lit.h; ++y)
        for (int x = 0; x < lit.w; ++x)
            mask[static_cast<size_t>(y) * lit.w + x] = Luma(shaded.At(x, y)) < Luma(lit.At(x, y)) - 20.0f;
    // The margin of 20 brightness levels keeps small shading differences out: a pixel going from
    // 120 to 99 counts as shadow, one going from 120 to 100 does not.
    return mask;
}
int Count(const std::vector<bool>& mask) { return static_cast<int>(std::count(mask.begin(), mask.end(), true)); }

// Owns a renderer, the log captured around it and a temporary folder for frames. Open comes first,
// then SetCamera, then Render: SetCamera dereferences the renderer without a check, and Render
// uses the matrices and eye position that SetCamera left behind.
class VsmRig {
public:
    // `sparse`: the sparse atlas also on lavapipe, which draws on the processor.
    bool Open(const char* title, bool sparse = false) {
        // The capture starts before the renderer does, so that start-up lines such as the atlas's
        // size and kind can be checked afterwards.
        log = std::make_unique<test::LogCapture>();
        rig = std::make_unique<test::RendererRig>();
        if (!rig->Open(title, kWidth, kHeight, [sparse](Renderer& r) {
                r.SetShadowMapResolution(1024);
                r.SetLocalShadowResolutions(64, 64);
                // Left alone, a software device gets its atlas on one allocation, which
                // ASoftwareDeviceGetsTheAtlasOnOneAllocation checks.
                if (sparse) r.SetSingleVSMAtlasOnSoftwareDevice(false);
            }))
            return false;
        Renderer& r = *rig->renderer;
        // The tests compare frames pixel by pixel, so effects that change pixels by frame or by
        // screen position are off. Ground plane and sky are off too, leaving the spawned entities
        // as the scene.
        r.taaEnabled = false;
        r.ditherStrength = 0.0f;
        r.vignetteIntensity = 0.0f;
        r.groundPlaneEnabled = false;
        r.skyEnabled = false;
        return true;
    }
    // Null before Open and after Close; the fixtures' SetUp relies on this to fail a test early
    // instead of crashing in it.
    Renderer* renderer() const { return rig ? rig->renderer.get() : nullptr; }
    void SetCamera(glm::vec3 eye, glm::vec3 target, float farPlane) {
        // DrawScene takes the eye position as well as the matrices, so it is kept for Render.
        camera = eye;
        Renderer& r = *rig->renderer;
        // Up is +Y, so the view direction must not be vertical: the look-at axes would degenerate.
        r.viewMatrix = glm::lookAtLH(eye, target, glm::vec3(0, 1, 0));
        r.projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), static_cast<float>(kWidth) / kHeight, 0.1f, farPlane);
        // GLM's clip space has y pointing up and Vulkan's has it pointing down.
        // AMetallicOverrideChangesEveryEntity relies on this flip when it turns clip y straight
        // into a pixel row.
        r.projectionMatrix[1][1] *= -1.0f;
    }
    // Draws `frames` frames and returns the last one as an image, or nothing if a frame does not
    // start or the capture fails. Tests that count rebinds or log lines pass 1, so that exactly
    // one frame separates a console command from its check.
    std::optional<Image> Render(core::World& world, int frames = 2) {
        Renderer& r = *rig->renderer;
        const std::string path = dir / "frame.png";
        for (int i = 0; i < frames; ++i) {
            r.BeginFrame();
            if (!r.IsFrameInProgress()) return std::nullopt;
            // Lights are gathered again each frame, which is how a change made by SetSunShadows
            // between two renders reaches the picture.
            GatherSceneLights(world, r);
            r.DrawScene(world, r.projectionMatrix * r.viewMatrix, camera, kNullEntity);
            // The capture has to be requested while the last frame is still open; the PNG is
            // written after the loop, once EndFrame has run.
            if (i == frames - 1 && !r.RequestSwapchainCapture(path)) return std::nullopt;
            r.EndFrame();
        }
        if (!r.CaptureSwapchainToPNG(path)) return std::nullopt;
        // Each call reuses the same file name, so the image is loaded before another Render can
        // overwrite it.
        return LoadPng(path);
    }
    void Close() {
        // The renderer goes first, while the log capture is still there to receive what it writes
        // on the way down.
        rig.reset();
        log.reset();
    }

    // Declared before `rig`: members are destroyed in reverse order, so the renderer also goes
    // before its log when Close was not called.
    std::unique_ptr<test::LogCapture> log;
    std::unique_ptr<test::RendererRig> rig;
    test::TempDir dir;
    glm::vec3 camera{0.0f};
};

// The direction is slanted, so a caster's shadow falls beside it, where the camera can see it, and
// not straight beneath. Passing false for castShadows gives the unshadowed reference frame.
void AddSun(core::World& world, bool castShadows) {
    DirectionalLight sun;
    sun.direction = glm::normalize(glm::vec3(0.4f, 1.0f, 0.3f));
    sun.intensity = 2.0f;
    sun.castShadows = castShadows;
    world.AddComponent(world.CreateEntity(), sun);
}

// Changes the existing lights in place, so the frames before and after differ in the sun's shadow
// and in nothing else of the scene.
void SetSunShadows(core::World& world, bool cast) {
    world.Each<DirectionalLight>([&](EntityID, DirectionalLight& l) { l.castShadows = cast; });
}

// Runs one console line and returns its reply. The settings live in the renderer, which a whole
// suite shares, so a test has to put back what it changes.
std::string Console(const std::string& line) { return core::ConsoleSystem::Get().Execute(line); }

// Near the camera both maps shadow the same pixels; far beyond the last tile (200 m) only the
// cascades do. Shared by the sparse and the monolithic suites.
void ExpectVsmShadowsLikeTheCascades(VsmRig& rig) {
    Renderer& r = *rig.renderer();
    {
        core::World world;
        Spawn(world, 1, {0, 0, 0}, {40, 1, 40});
        Spawn(world, 0, {0, 2.5f, 0}, {3, 3, 3});
        AddSun(world, false);
        rig.SetCamera({0, 10, -14}, {0, 0, 2}, 200.0f);
        // Three frames of one scene from one camera follow: no shadow, cascades, virtual shadow
        // map. The first is the reference that both masks are measured against.
        Console("r.vsm 0");
        const std::optional<Image> lit = rig.Render(world);
        SetSunShadows(world, true);
        const std::optional<Image> cascades = rig.Render(world);
        Console("r.vsm 1");
        const std::optional<Image> vsm = rig.Render(world);
        Console("r.vsm 0");
        // Checked after r.vsm is back at 0, so a failed render does not leave it on for the next
        // test. In a helper, a failed ASSERT ends the helper and not the test that called it.
        ASSERT_TRUE(lit && cascades && vsm);
        EXPECT_TRUE(r.GetVSMStats().rendered);
        const std::vector<bool> a = ShadowMask(*lit, *cascades), b = ShadowMask(*lit, *vsm);
        int differ = 0;
        // Counts pixels shadowed in one mask but not in the other, in either direction.
        for (size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i] ? 1 : 0;
        // Both shadows must have a real size first; two empty masks would agree perfectly and
        // prove nothing.
        EXPECT_GT(Count(a), 150);
        EXPECT_GT(Count(b), 150);
        // The two maps' texels differ: their edges may fall a pixel apart.
        EXPECT_LT(differ, Count(a) / 8) << "cascade shadow " << Count(a) << ", VSM shadow " << Count(b);
        // Tile 0 drew the cube and the plane.
        EXPECT_EQ(r.GetVSMStats().drawn[0], 2u);
    }
    {
        // A 60 m block about 400 m away: inside the cascades, beyond every tile.
        core::World world;
        // The eye is about 403 m from the block: 400 m along z and 50 m down. The far plane of
        // 1000 m keeps the block in view.
        Spawn(world, 1, {0, 0, 200}, {1000, 1, 1000});
        Spawn(world, 0, {0, 30, 200}, {60, 60, 60});
        AddSun(world, false);
        rig.SetCamera({0, 80, -200}, {0, 0, 200}, 1000.0f);
        const std::optional<Image> lit = rig.Render(world);
        SetSunShadows(world, true);
        const std::optional<Image> cascades = rig.Render(world);
        Console("r.vsm 1");
        const std::optional<Image> vsm = rig.Render(world);
        Console("r.vsm 0");
        ASSERT_TRUE(lit && cascades && vsm);
        // The cascades have to show a shadow here, otherwise its absence from the virtual shadow
        // map would mean nothing. The limit of 4 below leaves room for a few stray pixels.
        EXPECT_GT(Count(ShadowMask(*lit, *cascades)), 20);
        EXPECT_LT(Count(ShadowMask(*lit, *vsm)), 4);
    }
}

// Shares one renderer with a sparse atlas among its tests. Tests must leave r.vsm at 0 and the
// caps wide open, because the next one starts from the state they leave.
class VirtualShadowMapGpuTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without a display nothing is created and SetUp skips each test, so the static pointers
        // may be null in the teardown functions.
        if (!std::getenv("DISPLAY")) return;
        s_Rig = new VsmRig();
        if (!s_Rig->Open("NyraEngine VSM test", true)) return;
        // A copy of the start-up lines, because TearDown clears the captured log after each test.
        s_StartLog = new std::vector<std::string>();
        for (const auto& line : s_Rig->log->Lines()) s_StartLog->push_back(line.message);
    }
    static void TearDownTestSuite() {
        // Close takes down the renderer before the rig itself is deleted. The pointers are then
        // nulled, so no later check sees a dead rig.
        if (s_Rig) s_Rig->Close();
        delete s_Rig;
        s_Rig = nullptr;
        delete s_StartLog;
        s_StartLog = nullptr;
    }
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run -a)";
        ASSERT_TRUE(s_Rig && s_Rig->renderer()) << "the renderer did not start";
    }
    void TearDown() override {
        // Disarms an injected failure even when an ASSERT left the test before its own reset.
        detail::g_FailLightingStep.clear();
        // TearDown also runs after a skipped SetUp, when there is no rig.
        if (!s_Rig || !s_Rig->log) return;
        test::ExpectNoValidationErrors(*s_Rig->log);
        // Each test then searches its own lines; a match left by an earlier test would hide a
        // missing message.
        s_Rig->log->Clear();
    }
    // True if a start-up line begins with `prefix`: rfind from position 0 can match only at the
    // very start. Needs s_StartLog, which is set only when Open succeeded.
    static bool StartLogged(const std::string& prefix) {
        for (const std::string& line : *s_StartLog)
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }
    static inline VsmRig* s_Rig = nullptr;
    static inline std::vector<std::string>* s_StartLog = nullptr;
};

TEST_F(VirtualShadowMapGpuTest, TheSparseAtlasBindsEveryPageAtStart) {
    const Renderer::VSMStats stats = s_Rig->renderer()->GetVSMStats();
    ASSERT_TRUE(stats.sparse) << "lavapipe offers sparse residency";
    EXPECT_EQ(stats.atlasSize, 4096u);
    EXPECT_GT(stats.pagesPerTile, 0u);
    // The atlas is split into four tiles. Pages of 256 x 256 would give 64 per tile and 256
    // resident in all.
    EXPECT_EQ(stats.residentPages, 4 * stats.pagesPerTile);
    EXPECT_TRUE(StartLogged("Sparse VSM: granularity "));
    EXPECT_TRUE(StartLogged("VSM atlas ready (4096x4096 D32_SFLOAT, sparse residency, all 4 tiles bound)"));
    // The cap in the reply equals the tile's page count. With 256 x 256 pages it would read
    // "r.vsm.sparse.maxpages = 64 (of 64 per tile, 8x8 grid)".
    EXPECT_EQ(Console("r.vsm.sparse.maxpages"), "r.vsm.sparse.maxpages = " + std::to_string(stats.pagesPerTile) + " (of " +
                                                std::to_string(stats.pagesPerTile) + " per tile, " +
                                                std::to_string(s_Rig->renderer()->vsmPageGridX) + "x" +
                                                std::to_string(s_Rig->renderer()->vsmPageGridY) + " grid)");
}

TEST_F(VirtualShadowMapGpuTest, VsmShadowsThePixelsTheCascadesShadow) { ExpectVsmShadowsLikeTheCascades(*s_Rig); }

// An entity whose level of detail at this distance is a pillar four times its height instead
// of its cube: the tiles draw the pillar, as the cascades do, so both maps cast the pillar's long
// shadow onto the same pixels.
TEST_F(VirtualShadowMapGpuTest, CastersDrawTheirLevelOfDetailAsTheCascadesDo) {
    Renderer& r = *s_Rig->renderer();
    MeshData pillar = MeshData::CreateCube(1.0f);
    // Only y is stretched, so the pillar differs from the cube in height alone and a shadow of the
    // wrong length shows which level was drawn.
    for (Vertex& v : pillar.vertices) v.position[1] *= 4.0f;
    const uint32_t pillarSlot = r.AllocateRuntimeMesh(pillar, 0);
    ASSERT_LT(pillarSlot, 569u);
    core::World world;
    Spawn(world, 1, {0, 0, 0}, {40, 1, 40});
    const EntityID caster = Spawn(world, 0, {0, 3.0f, 0}, {1.5f, 1.5f, 1.5f});
    LODGroup group;
    group.levels[0] = {0, 10.0f}; // the cube only above ten times the viewport's height
    // A threshold of 0 catches whatever level 0 turns down, so the caster lands on the pillar.
    group.levels[1] = {pillarSlot, 0.0f};
    group.levelCount = 2;
    world.AddComponent(caster, group);
    AddSun(world, false);
    s_Rig->SetCamera({0, 10, -14}, {0, 0, 2}, 200.0f);
    Console("r.vsm 0");
    const std::optional<Image> lit = s_Rig->Render(world);
    SetSunShadows(world, true);
    const std::optional<Image> cascades = s_Rig->Render(world);
    Console("r.vsm 1");
    const std::optional<Image> vsm = s_Rig->Render(world);
    Console("r.vsm 0");
    ASSERT_TRUE(lit && cascades && vsm);
    const std::vector<bool> a = ShadowMask(*lit, *cascades), b = ShadowMask(*lit, *vsm);
    // Overlap and surplus are counted apart here, because their limits differ. A cascade shadow of
    // 200 pixels needs more than 180 of them covered and allows fewer than 50 extra ones.
    int both = 0, vsmOnly = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        both += a[i] && b[i];
        vsmOnly += b[i] && !a[i];
    }
    EXPECT_GT(Count(a), 100) << "the pillar's shadow";
    // The atlas's sharper edge darkens a rim more than the cascades' filtered one.
    EXPECT_GT(both, Count(a) * 9 / 10) << "cascade shadow " << Count(a) << ", VSM shadow " << Count(b);
    EXPECT_LT(vsmOnly, Count(a) / 4) << "cascade shadow " << Count(a) << ", VSM shadow " << Count(b);
}

TEST_F(VirtualShadowMapGpuTest, CapsRebindPagesAndStatsLogEachFrame) {
    Renderer& r = *s_Rig->renderer();
    const uint32_t pages = r.GetVSMStats().pagesPerTile;
    core::World world;
    Spawn(world, 1, {0, 0, 0}, {40, 1, 40});
    Spawn(world, 0, {0, 2.5f, 0}, {3, 3, 3});
    AddSun(world, true);
    s_Rig->SetCamera({0, 10, -14}, {0, 0, 2}, 200.0f);
    Console("r.vsm 1");
    Console("r.vsm.stats 1");
    // The last tile reaches farther than 60 m, so this cap drops tile 3 and leaves three resident.
    Console("r.vsm.sparse.maxdist 60");
    // Earlier tests may have rebound pages on the shared renderer, so the checks below compare
    // against this starting count.
    const uint32_t rebinds = r.GetVSMStats().rebinds;
    ASSERT_TRUE(s_Rig->Render(world, 1));
    // With 64 pages per tile this reads "bound=192/256 pages".
    const std::string bound3 = "VSM residency rebind: bound=" + std::to_string(3 * pages) + "/" + std::to_string(4 * pages) + " pages";
    EXPECT_GE(s_Rig->log->IndexOf(bound3), 0);
    EXPECT_EQ(r.GetVSMStats().residentPages, 3 * pages);
    EXPECT_EQ(r.GetVSMStats().rebinds, rebinds + 1);
    EXPECT_GE(s_Rig->log->IndexOf("VSM cull tile0 2/0"), 0);
    // The steady state rebinds nothing.
    ASSERT_TRUE(s_Rig->Render(world, 1));
    EXPECT_EQ(r.GetVSMStats().rebinds, rebinds + 1);

    // 1000 m lies beyond every tile, so tile 3's pages come back. The log is cleared next, so that
    // the match must come from this frame.
    Console("r.vsm.sparse.maxdist 1000");
    s_Rig->log->Clear();
    ASSERT_TRUE(s_Rig->Render(world, 1));
    const std::string all = "VSM residency rebind: bound=" + std::to_string(4 * pages) + "/" + std::to_string(4 * pages) + " pages";
    EXPECT_GE(s_Rig->log->IndexOf(all), 0);
    EXPECT_EQ(r.GetVSMStats().residentPages, 4 * pages);
    // Caps take effect when a frame is drawn, not when the command runs, which is why a Render
    // follows each change before the counts are read.
    Console("r.vsm.sparse.maxtiles 1");
    ASSERT_TRUE(s_Rig->Render(world, 1));
    EXPECT_EQ(r.GetVSMStats().residentPages, pages);
    // Evicted tiles are not drawn.
    EXPECT_EQ(r.GetVSMStats().drawn[0], 2u);
    EXPECT_EQ(r.GetVSMStats().drawn[1] + r.GetVSMStats().drawn[2] + r.GetVSMStats().drawn[3], 0u);
    // A page cap of 0 empties even the one tile that maxtiles still allows, and the resident bytes
    // must fall to 0 along with the page count.
    Console("r.vsm.sparse.maxpages 0");
    ASSERT_TRUE(s_Rig->Render(world, 1));
    EXPECT_EQ(r.GetVSMStats().residentPages, 0u);
    EXPECT_EQ(r.GetVSMStats().residentBytes, 0u);
    // Opens the caps again. The frame drawn after them rebinds all pages, so later tests find the
    // full residency they start from; maxdist may stay at 1000, which excludes no tile.
    Console("r.vsm.sparse.maxtiles 4");
    Console("r.vsm.sparse.maxpages 256");
    Console("r.vsm.stats 0");
    ASSERT_TRUE(s_Rig->Render(world, 1));
    EXPECT_EQ(r.GetVSMStats().residentPages, 4 * pages);
    Console("r.vsm 0");
}

TEST_F(VirtualShadowMapGpuTest, APageWithoutMemoryStaysUnboundAndIsCountedSo) {
    Renderer& r = *s_Rig->renderer();
    const Renderer::VSMStats start = r.GetVSMStats();
    // Bytes per page, taken from the full residency at the start: 64 MiB over 4 x 64 pages would
    // be 262,144 bytes. This holds only while all four tiles are bound.
    const uint64_t pageBytes = start.residentBytes / (4 * start.pagesPerTile);
    core::World world;
    Spawn(world, 0, {0, 1, 0});
    AddSun(world, true);
    s_Rig->SetCamera({0, 4, -6}, {0, 0, 0}, 100.0f);
    Console("r.vsm 1");
    // Evicts tiles 2 and 3 first, so that raising the cap later makes the renderer ask for new
    // memory.
    Console("r.vsm.sparse.maxtiles 2");
    ASSERT_TRUE(s_Rig->Render(world, 1));
    EXPECT_EQ(r.GetVSMStats().residentPages, 2 * start.pagesPerTile);
    // Tiles 2 and 3 come back while no page can get memory.
    detail::g_FailLightingStep = "vsm.page";
    Console("r.vsm.sparse.maxtiles 4");
    ASSERT_TRUE(s_Rig->Render(world, 1));
    // One error line for the change, not one per page.
    int errors = 0;
    for (const auto& line : s_Rig->log->Lines()) errors += line.message.rfind("Vulkan error", 0) == 0 ? 1 : 0;
    EXPECT_EQ(errors, 1);
    // Tiles 0 and 1 keep their pages, and the pages that failed are counted neither in number nor
    // in bytes.
    EXPECT_EQ(r.GetVSMStats().residentPages, 2 * start.pagesPerTile);
    EXPECT_EQ(r.GetVSMStats().residentBytes, 2 * start.pagesPerTile * pageBytes);
    // The next frame finds them still missing and binds them once memory is there.
    detail::g_FailLightingStep.clear();
    ASSERT_TRUE(s_Rig->Render(world, 1));
    EXPECT_EQ(r.GetVSMStats().residentPages, 4 * start.pagesPerTile);
    EXPECT_EQ(r.GetVSMStats().residentBytes, start.residentBytes);
    Console("r.vsm 0");
    // The failure's own error lines are expected here.
    s_Rig->log->Clear();
}

TEST_F(VirtualShadowMapGpuTest, AMetallicOverrideChangesEveryEntity) {
    Renderer& r = *s_Rig->renderer();
    core::World world;
    // Three different meshes side by side, centred where their pixels can be found by projection
    // further down.
    const glm::vec3 at[3] = {{-2.5f, 1, 0}, {0, 1, 0}, {2.5f, 1, 0}};
    Spawn(world, 0, at[0]);
    const EntityID sphere = Spawn(world, 2, at[1]);
    // The sphere carries its own material and the other two have none, so the override is tested
    // against both cases.
    MaterialParams rough;
    rough.metallic = 0.0f;
    rough.roughness = 0.6f;
    world.AddComponent(sphere, rough);
    Spawn(world, 3, at[2]);
    AddSun(world, false);
    r.meshAmbient = glm::vec4(0.2f);
    s_Rig->SetCamera({0, 3, -7}, {0, 1, 0}, 100.0f);
    Console("r.material.metallic off");
    const std::optional<Image> before = s_Rig->Render(world);
    Console("r.material.metallic 1");
    const std::optional<Image> after = s_Rig->Render(world);
    Console("r.material.metallic off");
    // Put back before the ASSERT, because later tests share this renderer.
    r.meshAmbient = glm::vec4(0.0f);
    ASSERT_TRUE(before && after);
    const glm::mat4 vp = r.projectionMatrix * r.viewMatrix;
    for (const glm::vec3& p : at) {
        const glm::vec4 clip = vp * glm::vec4(p, 1.0f);
        // Clip space goes to pixels by dividing by w and mapping -1..1 to 0..size. The middle
        // entity sits at the look-at target, so it lands at about (80, 60).
        const int x = static_cast<int>((clip.x / clip.w * 0.5f + 0.5f) * kWidth);
        const int y = static_cast<int>((clip.y / clip.w * 0.5f + 0.5f) * kHeight);
        EXPECT_GT(std::abs(Luma(before->At(x, y)) - Luma(after->At(x, y))), 4.0f) << "entity at x " << p.x;
    }
}

TEST_F(VirtualShadowMapGpuTest, DebugShowsTheAtlasInTheLowerRightInset) {
    core::World world;
    Spawn(world, 1, {0, 0, 0}, {40, 1, 40});
    Spawn(world, 0, {0, 2.5f, 0}, {3, 3, 3});
    AddSun(world, true);
    s_Rig->SetCamera({0, 10, -14}, {0, 0, 2}, 200.0f);
    Console("r.vsm 1");
    const std::optional<Image> plain = s_Rig->Render(world, 1);
    EXPECT_EQ(Console("r.vsm.debug 1"), "r.vsm.debug = 1");
    const std::optional<Image> debug = s_Rig->Render(world, 1);
    Console("r.vsm.debug 0");
    Console("r.vsm 0");
    ASSERT_TRUE(plain && debug);
    int changedInside = 0, changedOutside = 0, inside = 0;
    for (int y = 0; y < debug->h; ++y)
        for (int x = 0; x < debug->w; ++x) {
            // Both frames show the same scene from the same camera, so a change above 3 levels
            // comes from the debug view.
            const bool changed = std::abs(Luma(plain->At(x, y)) - Luma(debug->At(x, y))) > 3.0f;
            // The thumbnail spans 0.74 to 0.99 of the frame on both axes; one pixel of margin.
            const float u = (x + 0.5f) / kWidth, v = (y + 0.5f) / kHeight;
            const float mu = 1.0f / kWidth, mv = 1.0f / kHeight;
            // Pixels within the margin count as neither inside nor outside. Inside are columns 119
            // to 156 and rows 90 to 117, 1064 pixels, of which more than 532 must change.
            const bool thumb = u > 0.74f + mu && u < 0.99f - mu && v > 0.74f + mv && v < 0.99f - mv;
            const bool outside = u < 0.74f - mu || u > 0.99f + mu || v < 0.74f - mv || v > 0.99f + mv;
            if (thumb) ++inside, changedInside += changed ? 1 : 0;
            if (outside) changedOutside += changed ? 1 : 0;
        }
    EXPECT_GT(changedInside, inside / 2);
    EXPECT_EQ(changedOutside, 0);
    // The atlas's depth is grey: red, green and blue alike.
    const glm::ivec4 p = debug->At(kWidth - 3, kHeight - 3);
    // The sampled pixel (157, 117) is just inside the thumbnail, which ends at 158.4 across and
    // 118.8 down.
    EXPECT_NEAR(p.r, p.g, 2);
    EXPECT_NEAR(p.g, p.b, 2);
}

// The same one-renderer scheme, started with --apple-caps so that the atlas sits on one
// allocation. No test here arms a failure, so TearDown has none to clear.
class VirtualShadowMapMonolithicGpuTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        // The flag has to be in place before Open, since the kind of atlas is settled at start-up.
        core::CommandLine::Get().Parse(std::vector<std::string>{"NyraEngine", "--apple-caps"});
        s_Rig = new VsmRig();
        s_Rig->Open("NyraEngine VSM monolithic test");
        // The command line is global to the process; parsing it again without the flag keeps it
        // away from the renderers of other suites.
        core::CommandLine::Get().Parse(std::vector<std::string>{"NyraEngine"});
    }
    static void TearDownTestSuite() {
        if (s_Rig) s_Rig->Close();
        delete s_Rig;
        s_Rig = nullptr;
    }
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run -a)";
        ASSERT_TRUE(s_Rig && s_Rig->renderer()) << "the renderer did not start";
    }
    void TearDown() override {
        if (!s_Rig || !s_Rig->log) return;
        test::ExpectNoValidationErrors(*s_Rig->log);
        s_Rig->log->Clear();
    }
    static inline VsmRig* s_Rig = nullptr;
};

TEST_F(VirtualShadowMapMonolithicGpuTest, WithoutSparseResidencyOneAllocationHoldsTheAtlas) {
    const Renderer::VSMStats stats = s_Rig->renderer()->GetVSMStats();
    EXPECT_TRUE(stats.exists);
    EXPECT_FALSE(stats.sparse);
    EXPECT_EQ(stats.atlasSize, 4096u);
    EXPECT_EQ(stats.pagesPerTile, 0u);
    // With no pages the cap stays at 256 instead of being cut to a tile's count, and the grid is
    // empty.
    EXPECT_EQ(Console("r.vsm.sparse.maxpages"), "r.vsm.sparse.maxpages = 256 (of 0 per tile, 0x0 grid)");
    ExpectVsmShadowsLikeTheCascades(*s_Rig);
    // The caps change nothing without pages.
    Console("r.vsm.sparse.maxtiles 1");
    Console("r.vsm 1");
    core::World world;
    Spawn(world, 0, {0, 1, 0});
    ASSERT_TRUE(s_Rig->Render(world, 1));
    // Lowering maxtiles to 1 would evict three tiles of a sparse atlas; here a drawn frame must
    // leave the rebind count at 0.
    EXPECT_EQ(s_Rig->renderer()->GetVSMStats().rebinds, 0u);
    Console("r.vsm.sparse.maxtiles 4");
    Console("r.vsm 0");
}

// Start-up variants, a renderer each: the mobile tier's placeholder and failing Vulkan calls.
class VirtualShadowMapStartGpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run -a)";
    }
    void TearDown() override { detail::g_FailLightingStep.clear(); }
};

TEST_F(VirtualShadowMapStartGpuTest, AMobileTierGetsThePlaceholderAndRefusesVsm) {
    VsmRig rig;
    // The log and rig are set up by hand, not through VsmRig::Open, because this test needs its
    // own start-up callback.
    rig.log = std::make_unique<test::LogCapture>();
    rig.rig = std::make_unique<test::RendererRig>();
    ASSERT_TRUE(rig.rig->Open("NyraEngine VSM mobile test", kWidth, kHeight, [](Renderer& r) { r.DisableVSMAtlas(); }));
    const Renderer::VSMStats stats = rig.renderer()->GetVSMStats();
    EXPECT_TRUE(stats.placeholder);
    EXPECT_EQ(stats.atlasSize, 16u);
    EXPECT_GE(rig.log->IndexOf("VSM atlas ready (16x16 D32_SFLOAT, placeholder: no VSM on this tier)"), 0);
    EXPECT_EQ(Console("r.vsm 1"), "r.vsm unavailable: this mobile tier allocates no VSM atlas (cascade shadows only)");
    test::ExpectNoValidationErrors(*rig.log);
    rig.Close();
}

// lavapipe draws on the processor: unless asked for the sparse atlas, it gets the atlas on
// one allocation, though it has sparse residency, and shades with it as the sparse one does.
TEST_F(VirtualShadowMapStartGpuTest, ASoftwareDeviceGetsTheAtlasOnOneAllocation) {
    VsmRig rig;
    ASSERT_TRUE(rig.Open("NyraEngine VSM software-device test"));
    ASSERT_TRUE(rig.renderer()->IsSoftwareDevice());
    const Renderer::VSMStats stats = rig.renderer()->GetVSMStats();
    EXPECT_TRUE(stats.exists);
    EXPECT_FALSE(stats.placeholder);
    EXPECT_FALSE(stats.sparse);
    EXPECT_TRUE(stats.singleForSoftwareDevice);
    EXPECT_EQ(stats.atlasSize, 4096u);
    EXPECT_GE(rig.log->IndexOf("VSM atlas ready (4096x4096 D32_SFLOAT, monolithic bind)"), 0);
    // A negative index means that no such line was logged: the sparse path was not even tried.
    EXPECT_LT(rig.log->IndexOf("Sparse VSM: granularity "), 0);
    ExpectVsmShadowsLikeTheCascades(rig);
    test::ExpectNoValidationErrors(*rig.log);
    rig.Close();
}

TEST_F(VirtualShadowMapStartGpuTest, AFailedVulkanCallFallsBackToThePlaceholder) {
    for (const char* step : {"vsm.view", "vsm.sampler"}) {
        SCOPED_TRACE(step);
        VsmRig rig;
        rig.log = std::make_unique<test::LogCapture>();
        rig.rig = std::make_unique<test::RendererRig>();
        // Armed just before start-up and cleared right after it, ahead of the ASSERT, so neither
        // the frame drawn below nor a later test meets the failure.
        detail::g_FailLightingStep = step;
        const bool started = rig.rig->Open("NyraEngine VSM failure test", kWidth, kHeight);
        detail::g_FailLightingStep.clear();
        ASSERT_TRUE(started);
        const Renderer::VSMStats stats = rig.renderer()->GetVSMStats();
        EXPECT_TRUE(stats.placeholder);
        EXPECT_EQ(stats.atlasSize, 16u);
        EXPECT_FALSE(stats.sparse);
        EXPECT_EQ(stats.residentPages, 0u);
        EXPECT_GE(rig.log->IndexOf("Failed to create VSM atlas — r.vsm will be inert"), 0);
        EXPECT_TRUE(rig.renderer()->vsmUnavailable);
        // A failed atlas gets the same refusal as a mobile tier, although the tier is not the
        // reason here.
        EXPECT_EQ(Console("r.vsm 1"), "r.vsm unavailable: this mobile tier allocates no VSM atlas (cascade shadows only)");
        // The frame still draws with the placeholder bound.
        core::World world;
        Spawn(world, 0, {0, 1, 0});
        rig.SetCamera({0, 3, -5}, {0, 1, 0}, 100.0f);
        EXPECT_TRUE(rig.Render(world, 1));
        test::ExpectNoValidationErrors(*rig.log);
        // Each step gets a fresh renderer; this one goes before the next pass starts another.
        rig.Close();
    }
}

} // namespace
} // namespace nyra::rhi
