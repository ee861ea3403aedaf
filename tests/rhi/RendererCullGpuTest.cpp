// GPU frustum culling and the draw-path commands on lavapipe in a real window (xvfb-run),
// validation on: the GPU path and the CPU path draw the same image from the same instances,
// and the commands keep their settings through a resize. One renderer for the suite; a
// second suite starts one whose cull pipeline fails.
#include "rhi/Renderer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/trigonometric.hpp>
#include <gtest/gtest.h>

#include "SceneReference.h"
#include "RendererRig.h"
#include "TestSupport.h"
#include "core/Console.h"
#include "core/PlatformWindow.h"
#include "rhi/private/renderer/RendererFaults.h"
#include "rhi/private/renderer/SceneRecords.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

using namespace reference;

// Both the window size and, through the captures, the number of pixels that the thresholds below
// are set against: 160 x 90 is 14400 pixels.
constexpr int kWidth = 160, kHeight = 90;

// One validating renderer in a 160 x 90 window.
struct Rig : test::RendererRig {
    bool Open() { return test::RendererRig::Open("NyraEngine cull test", kWidth, kHeight); }
};

using test::ExpectNoValidationErrors;

// The tests share one renderer and one console, so a setting changed by one test is still there in
// the next. SetUp puts back the settings it lists; a test that changes others has to restore them
// itself.
class RendererCullGpuTest : public ::testing::Test {
protected:
    // Without a display both pointers stay null, and SetUp skips each test. The log capture starts
    // before the renderer so that messages from start-up are in it too.
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        core::ConsoleSystem::Get().Reset();
        s_Log = new test::LogCapture();
        s_Rig = new Rig();
        // A failed start leaves s_Rig null but keeps the log. SetUp's assertion then fails each
        // test before anything dereferences the renderer.
        if (!s_Rig->Open()) {
            delete s_Rig;
            s_Rig = nullptr;
        }
    }
    static void TearDownTestSuite() {
        // The renderer goes first and the log last: validation messages raised while the renderer
        // shuts down must still reach the log that is checked next.
        delete s_Rig;
        s_Rig = nullptr;
        if (s_Log) ExpectNoValidationErrors(*s_Log);
        delete s_Log;
        s_Log = nullptr;
    }
    // A skip or a fatal assertion in SetUp keeps the test body from running, so the tests can use
    // r without checking it.
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run -a)";
        ASSERT_NE(s_Rig, nullptr) << "renderer did not start";
        r = s_Rig->renderer.get();
        // The shading is compared pixel by pixel: no sub-pixel jitter.
        r->taaEnabled = false;
        // Sky and ground would colour pixels that the grid does not cover, and a count of lit
        // pixels would then say little about the grid.
        r->ditherStrength = 0.0f;
        r->vignetteIntensity = 0.0f;
        r->groundPlaneEnabled = false;
        r->skyEnabled = false;
        // Set on each run because tests leave these changed: the multi-draw test, for one, ends
        // with r.mdi at 0.
        Run("r.cull 1");
        Run("r.mdi 1");
        // The grids below are small: the GPU culls them only with no minimum.
        Run("r.cull.gpumin 0");
    }
    // Returns the console's reply. Setting a value and querying it both answer in the form "r.cull
    // = 1", which lets the tests compare replies as text.
    static std::string Run(const std::string& line) { return core::ConsoleSystem::Get().Execute(line); }

    // Sets the matrices on the shared renderer and keeps the eye, since DrawScene takes the camera
    // position as a separate argument. Call it before RenderAndCapture, and again after anything
    // that changes the render size, because the aspect is worked out here once.
    void SetCamera(glm::vec3 eye, glm::vec3 target) {
        camera = eye;
        r->viewMatrix = glm::lookAtLH(eye, target, glm::vec3(0, 1, 0));
        const float aspect = static_cast<float>(r->GetRenderWidth()) / static_cast<float>(r->GetRenderHeight());
        r->projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), aspect, 0.1f, 100.0f);
        // GLM builds the projection for a clip space with y up, while Vulkan's points down.
        // Negating this term keeps the image upright.
        r->projectionMatrix[1][1] *= -1.0f;
    }
    // Draws the given number of frames and returns the last one as an image, or nullopt when a
    // frame does not start or the capture fails. At least one frame is needed, since the capture
    // is requested inside the loop.
    std::optional<Image> RenderAndCapture(core::World& world, int frames = 2) {
        const std::string path = dir / "frame.png";
        // Each capture starts from a fresh temporal history, so that two captures compare
        // only what they render.
        r->ResetTemporalAccumulation();
        for (int i = 0; i < frames; ++i) {
            r->BeginFrame();
            if (!r->IsFrameInProgress()) return std::nullopt;
            r->DrawScene(world, r->projectionMatrix * r->viewMatrix, camera, kNullEntity);
            // The request belongs to the last frame and has to be made while that frame is still
            // open; the PNG is written after EndFrame.
            if (i == frames - 1 && !r->RequestSwapchainCapture(path)) return std::nullopt;
            r->EndFrame();
        }
        if (!r->CaptureSwapchainToPNG(path)) return std::nullopt;
        // The file is read back at once, so the next capture in the same test can overwrite the
        // same path without touching images already returned.
        return LoadPng(path);
    }
    // The drawn instances of the last frame, per slot, as bytes sorted within the slot.
    std::map<uint32_t, std::vector<std::vector<uint8_t>>> DrawnInstances() {
        std::vector<uint8_t> instances, commands;
        EXPECT_TRUE(r->ReadLastStaticDraws(instances, commands));
        std::map<uint32_t, std::vector<std::vector<uint8_t>>> out;
        // The command buffer holds one command per mesh slot, so the index is the slot. The size
        // check ends the loop before a command that would run past the bytes read back.
        for (uint32_t s = 0; s < kMeshSlotCount && (s + 1) * sizeof(DrawIndexedIndirectCommand) <= commands.size(); ++s) {
            DrawIndexedIndirectCommand cmd;
            std::memcpy(&cmd, commands.data() + s * sizeof(cmd), sizeof(cmd));
            for (uint32_t i = 0; i < cmd.instanceCount; ++i) {
                // firstInstance counts instances, not bytes, within one buffer shared by the
                // slots. With firstInstance 5, the third instance (i = 2) starts at 7 *
                // sizeof(InstanceData).
                const uint8_t* at = instances.data() + (cmd.firstInstance + i) * sizeof(InstanceData);
                out[s].emplace_back(at, at + sizeof(InstanceData));
            }
            // The order within a slot may differ between the two culling paths, so sorting leaves
            // only the set of instances to compare. Duplicates are kept and would show as a
            // difference.
            std::sort(out[s].begin(), out[s].end());
            // Indexing the map for the sort creates an entry even for a slot that draws nothing.
            // Removing it leaves just the slots with instances, so two maps are equal when their
            // draws are.
            if (out[s].empty()) out.erase(s);
        }
        return out;
    }
    static size_t Total(const std::map<uint32_t, std::vector<std::vector<uint8_t>>>& m) {
        size_t n = 0;
        for (const auto& [slot, list] : m) n += list.size();
        return n;
    }

    static inline Rig* s_Rig = nullptr;
    static inline test::LogCapture* s_Log = nullptr;
    // Borrowed from s_Rig, which owns the renderer for the whole suite. The members from here on
    // are per test, because GoogleTest builds a new fixture object for each one.
    Renderer* r = nullptr;
    test::TempDir dir;
    glm::vec3 camera{0.0f};
};

// A grid of cubes and spheres that runs out of the frustum on every side.
void SpawnGrid(core::World& world) {
    // 12 rows of 21 columns give 252 entities. Positions run from -13 to 13 in x and from -1 to
    // 13.3 in z. Tests rely on this count, so change them together.
    for (int z = 0; z < 12; ++z)
        for (int x = -10; x <= 10; ++x) {
            const EntityID e = world.CreateEntity();
            Transform t;
            t.position = {1.3f * static_cast<float>(x), 0.3f, 1.3f * static_cast<float>(z) - 1.0f};
            t.scale = glm::vec3(0.6f);
            world.AddComponent(e, t);
            MeshComponent m;
            // The two meshes alternate like a chequerboard, which fills exactly two slots. The
            // test for negative sums holds too: -9 % 2 is -1, not 0, and picks mesh 2.
            m.meshID = (x + z) % 2 == 0 ? 0u : 2u;
            world.AddComponent(e, m);
            MaterialParams mat;
            // Red follows the row and blue the column, so each entity has its own colour, and an
            // instance drawn with another's data changes the image or the instance bytes.
            mat.baseColor = {0.3f + 0.05f * static_cast<float>(z), 0.6f, 0.2f + 0.03f * static_cast<float>(x + 10), 1.0f};
            world.AddComponent(e, mat);
        }
    DirectionalLight sun;
    sun.direction = {0.3f, 1.0f, -0.4f};
    sun.castShadows = false;
    world.AddComponent(world.CreateEntity(), sun);
}

TEST_F(RendererCullGpuTest, GpuAndCpuCullingDrawTheSameInstancesAndImage) {
    core::World world;
    SpawnGrid(world);
    GatherSceneLights(world, *r);
    SetCamera({0.0f, 3.0f, -4.0f}, {0.0f, 0.0f, 4.0f});

    EXPECT_EQ(Run("r.cull"), "r.cull = 1");
    const std::optional<Image> gpuImage = RenderAndCapture(world);
    ASSERT_TRUE(gpuImage);
    // Checks which path really ran. Without this and its counterpart below, the comparison could
    // pass by setting one path against itself.
    EXPECT_TRUE(r->GetStaticDrawStats().gpuCulled);
    // Has to be read before the next render, as the readback covers the last frame only.
    const auto gpuDrawn = DrawnInstances();

    EXPECT_EQ(Run("r.cull 0"), "r.cull = 0");
    const std::optional<Image> cpuImage = RenderAndCapture(world);
    ASSERT_TRUE(cpuImage);
    EXPECT_FALSE(r->GetStaticDrawStats().gpuCulled);
    const auto cpuDrawn = DrawnInstances();

    // Some of the grid is culled, some drawn, and both paths agree on which.
    const size_t grid = 12 * 21;
    // With r.cull 0 the statistic counts the instances that survive, so it equals the sum over the
    // commands.
    EXPECT_EQ(Total(cpuDrawn), r->GetStaticDrawStats().instances);
    // The two bounds keep the comparison meaningful: it would also hold if both paths drew nothing
    // or culled nothing.
    EXPECT_GT(Total(cpuDrawn), 20u);
    EXPECT_LT(Total(cpuDrawn), grid);
    EXPECT_EQ(Total(gpuDrawn), Total(cpuDrawn));
    EXPECT_TRUE(gpuDrawn == cpuDrawn) << "the instance data differs beyond the order within a slot";
    EXPECT_EQ(gpuImage->px, cpuImage->px);
    int lit = 0;
    for (int y = 0; y < cpuImage->h; ++y)
        for (int x = 0; x < cpuImage->w; ++x) lit += cpuImage->At(x, y).g > 0;
    // Two equal black images would pass the comparison above, so at least a fifth of the picture
    // must show geometry: more than 2880 pixels at 160 x 90.
    EXPECT_GT(lit, cpuImage->w * cpuImage->h / 5);
}

// Here r.cull stays at 1, and the candidate minimum alone moves the culling to the CPU.
TEST_F(RendererCullGpuTest, FewCandidatesAreCulledOnTheCpuIntoTheSameInstancesAndImage) {
    core::World world;
    SpawnGrid(world);
    GatherSceneLights(world, *r);
    SetCamera({0.0f, 3.0f, -4.0f}, {0.0f, 0.0f, 4.0f});
    const std::optional<Image> gpuImage = RenderAndCapture(world);
    ASSERT_TRUE(gpuImage);
    EXPECT_TRUE(r->GetStaticDrawStats().gpuCulled);
    const auto gpuDrawn = DrawnInstances();

    // 252 candidates: fewer than the default minimum.
    EXPECT_EQ(Run("r.cull.gpumin 1024"), "r.cull.gpumin = 1024");
    const std::optional<Image> cpuImage = RenderAndCapture(world);
    ASSERT_TRUE(cpuImage);
    EXPECT_FALSE(r->GetStaticDrawStats().gpuCulled);
    // Unlike with r.cull 0, this statistic still reports 252 although fewer are drawn. The
    // survivors have to be counted from the instanceCount of each command, as DrawnInstances does.
    EXPECT_EQ(r->GetStaticDrawStats().instances, 12u * 21u); // the candidates' span, as on the GPU path
    const auto cpuDrawn = DrawnInstances();
    EXPECT_GT(Total(cpuDrawn), 20u);
    EXPECT_TRUE(gpuDrawn == cpuDrawn) << "the instance data differs beyond the order within a slot";
    EXPECT_EQ(gpuImage->px, cpuImage->px);
    // A value that is not a number is answered with the usage text instead of the "name = value"
    // reply.
    EXPECT_EQ(Run("r.cull.gpumin x"), "usage: r.cull.gpumin <0..4096>");
}

TEST_F(RendererCullGpuTest, MultiDrawAndPerSlotDrawsMatchOnTheGpuPath) {
    core::World world;
    SpawnGrid(world);
    GatherSceneLights(world, *r);
    SetCamera({0.0f, 3.0f, -4.0f}, {0.0f, 0.0f, 4.0f});
    EXPECT_EQ(Run("r.mdi 1"), "r.mdi = 1");
    const std::optional<Image> multi = RenderAndCapture(world);
    // Copied before the next capture, whose frames replace the renderer's statistics.
    const Renderer::StaticDrawStats multiStats = r->GetStaticDrawStats();
    EXPECT_EQ(Run("r.mdi 0"), "r.mdi = 0");
    const std::optional<Image> perSlot = RenderAndCapture(world);
    const Renderer::StaticDrawStats perSlotStats = r->GetStaticDrawStats();
    ASSERT_TRUE(multi && perSlot);
    EXPECT_TRUE(multiStats.gpuCulled && perSlotStats.gpuCulled);
    // One multi-draw call covers both slots, while the per-slot path needs one call for the cubes'
    // slot and one for the spheres'. The image must not depend on which is used.
    EXPECT_EQ(multiStats.multiDrawCalls, 1u);
    EXPECT_EQ(perSlotStats.perSlotDrawCalls, 2u);
    EXPECT_EQ(multi->px, perSlot->px);
}

TEST_F(RendererCullGpuTest, CullStatisticsAndDebugDrawsRunEndToEnd) {
    core::World world;
    SpawnGrid(world);
    GatherSceneLights(world, *r);
    SetCamera({0.0f, 3.0f, -4.0f}, {0.0f, 0.0f, 4.0f});
    const std::optional<Image> plain = RenderAndCapture(world);
    ASSERT_TRUE(plain);
    s_Log->Clear();
    EXPECT_EQ(Run("r.cullstats 1"), "r.cullstats = 1");
    EXPECT_EQ(Run("r.debug.frustum 1"), "r.debug.frustum = 1");
    // Seen from above and behind, the captured frustum's lines show; then the wireframe. The
    // statistics come every 60th drawing frame: the counter starts two frames short.
    SetCamera({0.0f, 12.0f, -14.0f}, {0.0f, 0.0f, 4.0f});
    r->cullStatsFrameCounter = 58;
    const std::optional<Image> frustum = RenderAndCapture(world, 2);
    // Of the two frames only the second reaches the 60th count, so each statistics line must
    // appear exactly once.
    EXPECT_EQ(s_Log->Count("[cull] gpu: "), 1u);
    EXPECT_EQ(s_Log->Count("[cull] heaviest slots: slot"), 1u);
    EXPECT_TRUE(s_Log->Contains("allInMega=1"));
    // Debug lines last for one frame: the list is empty again once the frame has been drawn.
    EXPECT_TRUE(r->debugLines.empty());
    Run("r.debug.frustum 0");
    // The reference for both comparisons below, taken from the same camera with neither the
    // frustum lines nor the wireframe.
    const std::optional<Image> above = RenderAndCapture(world, 1);
    EXPECT_EQ(Run("r.wireframe 1"), "r.wireframe = 1");
    const std::optional<Image> wire = RenderAndCapture(world, 1);
    ASSERT_TRUE(frustum && above && wire);
    // The lines brighten what they cross; the overlay is green.
    int lines = 0, overlay = 0;
    for (int y = 0; y < above->h; ++y)
        for (int x = 0; x < above->w; ++x) {
            const glm::ivec4 base = above->At(x, y), f = frustum->At(x, y), o = wire->At(x, y);
            // Channels are summed on the 0 to 255 scale. A base pixel of (40, 60, 50) sums to 150
            // and counts as a line only above 180. The overlay test asks instead for more green
            // than before and more green than red.
            lines += (f.r + f.g + f.b) > (base.r + base.g + base.b) + 30;
            overlay += o.g > base.g + 8 && o.g > o.r;
        }
    EXPECT_GT(lines, 10);
    EXPECT_GT(overlay, 10);
    // SetUp does not reset these, so they are switched off here.
    Run("r.cullstats 0");
    Run("r.wireframe 0");
    Run("r.debug.frustum 0");
    // With the static draws off nothing of the grid is drawn and nothing is counted.
    s_Log->Clear();
    Run("r.cullstats 1");
    EXPECT_EQ(Run("r.scene.draws 0"), "r.scene.draws = 0");
    // Starting at 58, three counted frames would pass 60 and print. The log stays silent only
    // because frames without static draws do not advance to a report.
    r->cullStatsFrameCounter = 58;
    const std::optional<Image> none = RenderAndCapture(world, 3);
    ASSERT_TRUE(none);
    EXPECT_EQ(r->GetStaticDrawStats().instances, 0u);
    EXPECT_FALSE(s_Log->Contains("[cull]"));
    Run("r.scene.draws 1");
    Run("r.cullstats 0");
}

// A debug line shows its own colour whatever the light: each line is a thin box of edges,
// and lit, each edge took its own face's light, so the line read as bright and dark dashes.
TEST_F(RendererCullGpuTest, DebugLinesShowTheirOwnColourUnlit) {
    core::World world;
    GatherSceneLights(world, *r);
    r->sunDirection = glm::vec3(0.3f, 0.8f, -0.4f);
    SetCamera({0.0f, 2.0f, -3.0f}, {0.0f, 0.0f, 2.0f});
    const glm::vec4 colour(0.2f, 0.5f, 0.8f, 1.0f);
    // Renders two frames with or without the lines and returns the HDR image as floats, four per
    // pixel.
    auto frame = [&](bool lines) {
        r->ResetTemporalAccumulation();
        for (int i = 0; i < 2; ++i) {
            r->BeginFrame();
            EXPECT_TRUE(r->IsFrameInProgress());
            // The lines are added again for each frame because drawing empties the list.
            if (lines)
                for (int k = -4; k <= 4; ++k) {
                    // Nine lines run away from the camera and nine run across, 18 per frame. For k
                    // = -4 they go from (-1.6, 0, 0) to (-3.6, 0.5, 5) and from (-3, 0.1, 0.5) to
                    // (3, 0.5, 0.5). The varied directions turn the boxes' faces differently to
                    // the sun.
                    const float f = static_cast<float>(k);
                    r->debugLines.push_back({glm::vec3(f * 0.4f, 0.0f, 0.0f), glm::vec3(f * 0.9f, 0.5f, 5.0f), colour});
                    r->debugLines.push_back({glm::vec3(-3.0f, 0.1f * f + 0.5f, 0.5f * f + 2.5f), glm::vec3(3.0f, 0.5f, 0.5f * f + 2.5f), colour});
                }
            r->DrawScene(world, r->projectionMatrix * r->viewMatrix, camera, kNullEntity);
            r->EndFrame();
        }
        std::vector<float> hdr;
        uint32_t w = 0, h = 0;
        EXPECT_TRUE(r->ReadPostImage(Renderer::PostImage::Hdr, hdr, w, h));
        return hdr;
    };
    const std::vector<float> without = frame(false), with = frame(true);
    ASSERT_EQ(without.size(), with.size());
    int onLine = 0, off = 0;
    for (size_t i = 0; i < with.size(); i += 4) {
        // A pixel whose three channels together moved by less than 0.02 from the frame without
        // lines is taken as not covered.
        if (std::fabs(with[i] - without[i]) + std::fabs(with[i + 1] - without[i + 1]) + std::fabs(with[i + 2] - without[i + 2]) < 0.02f)
            continue;
        ++onLine;
        // Counts channels, not pixels, so one wrong pixel can add up to three.
        for (int c = 0; c < 3; ++c) off += std::fabs(with[i + c] - colour[c]) > 0.05f;
    }
    // Without a minimum of covered pixels the next check would pass when no line was drawn.
    EXPECT_GT(onLine, 200);
    EXPECT_EQ(off, 0) << "of " << onLine << " line pixels";
}

TEST_F(RendererCullGpuTest, CommandsKeepTheirSettingsThroughAResize) {
    const char* lines[] = {"r.cull 0", "r.mdi 0", "r.sky 0", "r.composite.easu 0", "r.viewmode 2", "r.wireframe 1",
                           "r.shadow.cascades 2", "r.scene.skipslot 7", "r.scene.draws 0", "r.cullstats 1", "r.ssao 0",
                           "r.dof 1", "r.motionblur 1", "r.ca 1", "r.contactshadows 1", "r.dof.focus 3", "r.dof.range 2",
                           "r.debug.ground 1", "r.ground.plane 1", "r.vrs.rate 1"};
    std::vector<std::string> before;
    // The replies to the set commands are kept as the expected answers to the queries after the
    // resize.
    for (const char* line : lines) before.push_back(Run(line));
    EXPECT_EQ(Run("r.vrs.enable 1"), "r.vrs.enable: device does not support attachment VRS");
    EXPECT_EQ(Run("r.prerotate"), "r.prerotate = 1 (swap chain rotation 0)");
    // The window's resize path: the swap chain and every size-dependent target are rebuilt
    // and the frame's commands registered again.
    s_Log->Clear();
    // The size is unchanged, yet the targets are still rebuilt, which the log line below confirms.
    r->Resize(r->GetDisplayWidth(), r->GetDisplayHeight());
    EXPECT_TRUE(s_Log->Contains("HDR render target created"));
    for (size_t i = 0; i < std::size(lines); ++i) {
        // Takes the text before the first space as the command name, so each entry in the list
        // must contain a space.
        const std::string name(lines[i], std::strchr(lines[i], ' '));
        const std::string query = Run(name);
        // The query for this command answers with a byte, so it is checked against a fixed text
        // and not against the earlier reply.
        if (name == "r.vrs.rate") EXPECT_EQ(query, "r.vrs.rate byte = 5");
        else EXPECT_EQ(query, before[i]) << name;
    }
    core::World world;
    SetCamera({0, 1, -3}, {0, 0, 0});
    // A frame must still render after the rebuild with these settings in force.
    EXPECT_TRUE(RenderAndCapture(world));
    // The renderer outlives this test, so the settings that SetUp does not cover are put back
    // here.
    for (const char* reset : {"r.cull 1", "r.mdi 1", "r.composite.easu 1", "r.viewmode 0", "r.wireframe 0", "r.shadow.cascades 4",
                              "r.scene.skipslot -1", "r.scene.draws 1", "r.cullstats 0", "r.ssao 1", "r.dof 0", "r.motionblur 0",
                              "r.ca 0", "r.contactshadows 0", "r.debug.ground 0", "r.vrs.rate 2"})
        Run(reset);
}

// A cull pipeline that cannot be made leaves the CPU path and none of its commands.
TEST(RendererCullFallback, FailedCullPipelineRegistersNoneOfItsCommands) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run -a)";
    core::ConsoleSystem::Get().Reset();
    test::LogCapture log;
    // Must be set before the renderer opens. It is cleared straight afterwards, ahead of the
    // assertion, so that a failed start cannot leave the fault active for a later renderer.
    detail::g_FailRendererStep = "cull.pipeline";
    {
        // The inner scope destroys the renderer before the log is checked, so shutdown messages
        // are included.
        Rig rig;
        const bool opened = rig.Open();
        detail::g_FailRendererStep.clear();
        ASSERT_TRUE(opened);
        EXPECT_TRUE(log.Contains("Cull pipeline: VulkanComputePipeline::Initialize failed"));
        EXPECT_FALSE(log.Contains("GPU cull pipeline online"));
        EXPECT_FALSE(rig.renderer->gpuCullEnabled);
        for (const char* name : {"r.cull", "r.mdi", "r.prerotate", "r.sky", "r.composite.easu", "r.viewmode", "r.wireframe",
                                 "r.shadow.cascades", "r.scene.skipslot", "r.scene.draws", "r.cullstats"})
            EXPECT_EQ(core::ConsoleSystem::Get().Execute(name), std::string("Unknown command: ") + name);
        // The frame's commands are there (the rig starts with SSAO off).
        EXPECT_EQ(core::ConsoleSystem::Get().Execute("r.ssao"), "r.ssao = 0");
        // The scene still draws, culled on the CPU.
        core::World world;
        const EntityID e = world.CreateEntity();
        world.AddComponent(e, Transform{});
        world.AddComponent(e, MeshComponent{});
        rig.renderer->viewMatrix = glm::lookAtLH(glm::vec3(0, 1, -3), glm::vec3(0), glm::vec3(0, 1, 0));
        // No y flip is needed here: the test reads draw statistics, not an image, and the mesh
        // sits at the centre of the view.
        rig.renderer->projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), 16.0f / 9.0f, 0.1f, 100.0f);
        rig.renderer->BeginFrame();
        ASSERT_TRUE(rig.renderer->IsFrameInProgress());
        rig.renderer->DrawScene(world, rig.renderer->projectionMatrix * rig.renderer->viewMatrix, glm::vec3(0, 1, -3), kNullEntity);
        rig.renderer->EndFrame();
        EXPECT_EQ(rig.renderer->GetStaticDrawStats().instances, 1u);
        EXPECT_FALSE(rig.renderer->GetStaticDrawStats().gpuCulled);
    }
    ExpectNoValidationErrors(log);
}

} // namespace
} // namespace nyra::rhi
