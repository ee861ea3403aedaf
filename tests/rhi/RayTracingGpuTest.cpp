// The ray-traced scene and effects on lavapipe with validation (and synchronisation validation)
// on, at 96 x 54: BLAS and TLAS, AO and sun-shadow masks, the reflection image, refraction
// through a floor, a runtime mesh traced like its built-in twin, an empty world. One renderer for the suite; any validation message fails.
#include "rhi/Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "MeshEntity.h"
#include "RendererRig.h"
#include "SceneReference.h"
#include "TestSupport.h"
#include "core/Console.h"
#include "rhi/private/renderer/FramePlan.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

// Renders small scenes with the ray-traced effects on and checks the acceleration structures,
// masks, reflection image and presented frames by reading them back. Tests place meshes with
// Spawn, aim the camera with Look, record with Frames, then examine one texel with Mask, a whole
// image, a captured frame or the renderer's counters. A second fixture at the end opens a renderer
// without ray tracing and checks the neutral images used in its place. Each fixture shares one
// renderer between its tests, so changed settings are put back by SetUp or by the test itself.
constexpr uint32_t kWidth = 96, kHeight = 54;

class RayTracingGpuTest : public test::RendererSuiteTest<RayTracingGpuTest> {
protected:
    static void SetUpTestSuite() {
        OpenRayTracedSuite("NyraEngine ray tracing test", kWidth, kHeight);
    }
    void SetUp() override {
        RendererSuiteTest::SetUp();
        // The base can skip or fail without ending this function, so that is checked before the
        // renderer is used.
        if (IsSkipped() || HasFatalFailure()) return;
        Renderer& r = *s_Renderer;
        // The ceiling test raises the radius to 4, so each test starts from 0.5 again.
        r.rtAORadius = 0.5f;
        test::StartRayTracedTest(r, true, glm::vec3(0.3f, 1.0f, 0.5f));
        Look(glm::vec3(0.0f, 1.0f, -3.0f), glm::vec3(0.0f, 0.0f, 0.0f));
    }

    // Changes the eye and both matrices together, because Frames passes the eye and the
    // view-projection to DrawScene separately and they must describe the same camera.
    void Look(const glm::vec3& eye, const glm::vec3& target) {
        Renderer& r = *s_Renderer;
        m_Eye = eye;
        r.viewMatrix = glm::lookAtLH(eye, target, glm::vec3(0, 1, 0));
        r.projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), float(kWidth) / float(kHeight), 0.1f, 200.0f);
        // Vulkan's clip-space y points down, so the projection is flipped here; PixelOf uses this
        // same matrix and needs no flip of its own.
        r.projectionMatrix[1][1] *= -1.0f;
    }
    // A failed ASSERT ends only this helper, so the calling test continues and is reported as
    // failed.
    void Frames(core::World& world, int count) {
        Renderer& r = *s_Renderer;
        for (int i = 0; i < count; ++i) {
            r.BeginFrame();
            ASSERT_TRUE(r.IsFrameInProgress());
            r.DrawScene(world, r.projectionMatrix * r.viewMatrix, m_Eye, kNullEntity);
            r.EndFrame();
        }
    }
    static EntityID Spawn(core::World& world, uint32_t mesh, const glm::vec3& position, const glm::vec3& scale) {
        return test::SpawnMesh(world, mesh, position, scale);
    }
    // One more frame, captured as it was presented.
    std::optional<reference::Image> Presented(core::World& world) {
        Renderer& r = *s_Renderer;
        // Each call writes the same file, so the picture is loaded into memory before returning
        // and a later capture cannot change it.
        const std::string path = m_Dir / "frame.png";
        r.BeginFrame();
        if (!r.IsFrameInProgress()) return std::nullopt;
        r.DrawScene(world, r.projectionMatrix * r.viewMatrix, m_Eye, kNullEntity);
        // The capture has to be asked for while the frame is still being recorded; the PNG can be
        // written only after EndFrame.
        if (!r.RequestSwapchainCapture(path)) return std::nullopt;
        r.EndFrame();
        if (!r.CaptureSwapchainToPNG(path)) return std::nullopt;
        return reference::LoadPng(path);
    }
    // The pixel a world point lands on.
    glm::ivec2 PixelOf(const glm::vec3& p) const {
        const Renderer& r = *s_Renderer;
        const glm::vec4 clip = r.projectionMatrix * r.viewMatrix * glm::vec4(p, 1.0f);
        // NDC (0, 0) falls on pixel (48, 27). Points behind the camera or outside the view are not
        // caught here; Mask checks the range for its own reads.
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return glm::ivec2(static_cast<int>((ndc.x * 0.5f + 0.5f) * kWidth), static_cast<int>((ndc.y * 0.5f + 0.5f) * kHeight));
    }
    // Reads the whole mask back and returns one texel, one float per pixel. A position outside the
    // image, or an empty read, gives -1, which no mask value can be.
    static float Mask(Renderer::RTImage which, glm::ivec2 p) {
        std::vector<float> v;
        uint32_t w = 0, h = 0;
        EXPECT_TRUE(s_Renderer->ReadRTImage(which, v, w, h));
        if (v.empty() || p.x < 0 || p.y < 0 || p.x >= int(w) || p.y >= int(h)) return -1.0f;
        return v[static_cast<size_t>(p.y) * w + p.x];
    }

    glm::vec3 m_Eye{0.0f};
    // A scratch directory of the test's own for the captured frames.
    test::TempDir m_Dir;
};

TEST_F(RayTracingGpuTest, EveryFeatureComesOnline) {
    // The searched texts end before the figures that depend on the device, such as structure and
    // SBT sizes. The 12 primitives are the triangles of a box.
    EXPECT_GE(s_Log->IndexOf("BLAS built for mesh 0 (12 prims,"), 0);
    EXPECT_GE(s_Log->IndexOf("TLAS online (max 256 instances,"), 0);
    EXPECT_GE(s_Log->IndexOf("RT AO ready (96x54 R8_UNORM; SBT "), 0);
    EXPECT_GE(s_Log->IndexOf("RT shadows ready (96x54 R8_UNORM; SBT "), 0);
    EXPECT_GE(s_Log->IndexOf("RT reflections ready (96x54 RGBA16F; SBT "), 0);
    EXPECT_GE(s_Log->IndexOf("RT refraction ready (SBT "), 0);
    const Renderer::RTStats s = s_Renderer->GetRTStats();
    EXPECT_TRUE(s.tlasReady && s.aoReady && s.shadowsReady && s.reflectionsReady && s.refractionReady);
    // Slots 0 to 8 hold the built-in meshes, and runtime meshes start at 9.
    EXPECT_GE(s.blasBuilds, 9u) << "every built-in mesh";
}

TEST_F(RayTracingGpuTest, EmptyWorldRecordsNoBuildAndNoTrace) {
    core::World world;
    // The counters are cumulative over the suite, so only their change across the two empty frames
    // means anything.
    const Renderer::RTStats before = s_Renderer->GetRTStats();
    Frames(world, 2);
    const Renderer::RTStats after = s_Renderer->GetRTStats();
    EXPECT_EQ(after.instanceCount, 0u);
    EXPECT_EQ(after.tlasBuilds, before.tlasBuilds);
    EXPECT_EQ(after.aoTraces, before.aoTraces);
    EXPECT_EQ(after.reflectionTraces, before.reflectionTraces);
    EXPECT_EQ(after.shadowTraces, before.shadowTraces);
}

// The default ground plane is traced while it is drawn: the frame and the traces see the same
// scene (untraced, the path tracer showed the dark lower sky in its place).
TEST_F(RayTracingGpuTest, TheDefaultGroundPlaneIsTracedWhileItIsDrawn) {
    core::World world;
    Spawn(world, 0, glm::vec3(0.0f, 0.5f, 0.0f), glm::vec3(1.0f));
    Frames(world, 1);
    EXPECT_EQ(s_Renderer->GetRTStats().instanceCount, 1u);
    // Turned on for one frame and off again straight after it, because the renderer outlives the
    // test.
    s_Renderer->groundPlaneEnabled = true;
    Frames(world, 1);
    s_Renderer->groundPlaneEnabled = false;
    EXPECT_EQ(s_Renderer->GetRTStats().instanceCount, 2u);
    // With no entity at all the plane must still be traced, so an empty world is not by itself a
    // reason to skip the structure.
    core::World empty;
    s_Renderer->groundPlaneEnabled = true;
    Frames(empty, 1);
    s_Renderer->groundPlaneEnabled = false;
    EXPECT_EQ(s_Renderer->GetRTStats().instanceCount, 1u) << "the plane alone";
}

TEST_F(RayTracingGpuTest, OpenPlaneIsUnoccludedAndACeilingDarkensIt) {
    core::World world;
    Spawn(world, 1, glm::vec3(0.0f), glm::vec3(40.0f, 1.0f, 40.0f));
    // The radius bounds how far an occluder can count, so it must exceed the 2 units between the
    // floor and the ceiling added later.
    s_Renderer->rtAORadius = 4.0f;
    // The mask builds up over frames, so it gets 20 before the first reading.
    Frames(world, 20);
    const glm::ivec2 centre = PixelOf(glm::vec3(0.0f));
    EXPECT_GT(Mask(Renderer::RTImage::AO, centre), 0.95f);
    EXPECT_EQ(s_Renderer->GetRTStats().instanceCount, 1u);

    // A ceiling 2 m above the plane (the camera stays below it) blocks most rays within 4 m.
    Spawn(world, 0, glm::vec3(0.0f, 2.0f, 0.0f), glm::vec3(40.0f, 0.1f, 40.0f));
    // Rays within 60 degrees of vertical reach a ceiling 2 units up in at most 2 / cos 60 = 4
    // units, the radius, and are blocked; only flatter ones escape. The 24 frames also replace the
    // open-sky history of the first part.
    Frames(world, 24);
    EXPECT_LT(Mask(Renderer::RTImage::AO, centre), 0.3f);
}

TEST_F(RayTracingGpuTest, ShadowMaskIsDarkUnderACasterAndLitInTheOpen) {
    core::World world;
    Spawn(world, 1, glm::vec3(0.0f), glm::vec3(40.0f, 1.0f, 40.0f));
    const glm::vec3 caster(0.0f, 1.0f, 0.0f);
    Spawn(world, 0, caster, glm::vec3(0.6f));
    // Looks down from above, so that both the shadow and the open floor are in view.
    Look(glm::vec3(0.0f, 5.0f, -4.0f), glm::vec3(0.0f, 0.0f, 0.0f));
    Frames(world, 24);
    const glm::vec3 L = glm::normalize(s_Renderer->sunDirection);
    // Follows the light from the caster down to y = 0 by stepping back along the sun direction.
    // For a sun along (0.3, 1, 0.5) the normalisation cancels out, and the shadow of (0, 1, 0)
    // falls on (-0.3, 0, -0.5).
    const glm::vec3 shadowPoint = caster - L * (caster.y / L.y);
    EXPECT_LT(Mask(Renderer::RTImage::Shadows, PixelOf(shadowPoint)), 0.1f);
    EXPECT_GT(Mask(Renderer::RTImage::Shadows, PixelOf(glm::vec3(-2.5f, 0.0f, 1.5f))), 0.9f);
}

TEST_F(RayTracingGpuTest, PassesWhoseImageTheSceneDoesNotReadAreNotRecorded) {
    Renderer& r = *s_Renderer;
    core::World world;
    Spawn(world, 1, glm::vec3(0.0f), glm::vec3(40.0f, 1.0f, 40.0f));
    Spawn(world, 0, glm::vec3(0.0f, 1.0f, 0.0f), glm::vec3(0.6f));
    // The distance-field chain has to be wanted in the first place, or its absence below would
    // show nothing about skipping.
    r.dfgiIndirect = true;
    // Runs a console line, or none for an empty string, then draws three frames so the new plan is
    // in force. The cascade count covers a single frame: it reads 4 after three frames, not 12.
    auto run = [&](const char* line) {
        if (*line) core::ConsoleSystem::Get().Execute(line);
        Frames(world, 3);
        return r.GetLightingStats().cascadesRendered;
    };
    // The scene shades the sun with the traced mask and its indirect light with RT GI: neither
    // the cascades nor the distance-field chain is drawn, and the profile shows neither.
    EXPECT_EQ(run(""), 0u);
    EXPECT_FALSE(r.GetFramePasses() & kPassSunCascades);
    EXPECT_FALSE(r.GetFramePasses() & (kPassDfgiVolume | kPassDfgiProbes));
    EXPECT_TRUE(r.GetFramePasses() & kPassRTShadows);
    const std::string profile = core::ConsoleSystem::Get().Execute("r.profilegpu");
    EXPECT_EQ(profile.find("ShadowCSM"), std::string::npos) << profile;
    EXPECT_EQ(profile.find("Shadows+GI"), std::string::npos) << "no row for a scope with nothing in it\n" << profile;
    EXPECT_EQ(profile.find("DfgiProbes"), std::string::npos) << profile;
    EXPECT_NE(profile.find("RT-Shadows"), std::string::npos) << profile;
    // Their switches, the switch of skipping and a reader's request each bring them back.
    EXPECT_EQ(run("r.rt.shadows 0"), 4u);
    EXPECT_GE(s_Log->IndexOf("Frame passes: ran ShadowCSM, "), 0) << "one line when the plan changes";
    EXPECT_EQ(run("r.rt.shadows 1"), 0u);
    // Without RT GI the scene reads the distance-field probes again, but the sun still uses the
    // traced mask, so the cascades stay at 0.
    EXPECT_EQ(run("r.rt.gi 0"), 0u);
    EXPECT_TRUE(r.GetFramePasses() & kPassDfgiProbes);
    // Resumed, the probes start their history afresh: three gathers.
    EXPECT_EQ(r.GetDfgiStats().probeFrameCounter, 3u);
    EXPECT_EQ(run("r.rt.gi 1"), 0u);
    // With skipping off, each pass is recorded whether or not its image is read, hence the full
    // set of bits below.
    EXPECT_EQ(run("r.frame.skipunread 0"), 4u);
    EXPECT_EQ(r.GetFramePasses(), static_cast<uint32_t>(kPassAll));
    EXPECT_EQ(run("r.frame.skipunread 1"), 0u);
    // A bit set here keeps its pass alive for a reader other than the scene: the cascades are
    // drawn although the traced mask still shades the sun.
    r.keptFramePasses = kPassSunCascades;
    EXPECT_EQ(run(""), 4u);
    // Both fields belong to the shared renderer, and a kept pass would spoil the counts of later
    // tests.
    r.keptFramePasses = 0;
    r.dfgiIndirect = false;
}

// r.rt.ao.viz shows the AO mask as grey over the whole frame; a full-screen distance-field
// view (r.dfgi.sdf.viz 6 to 10) wins over it: mode 10, the meshlet visibility buffer, is all
// black with no meshlets drawn.
TEST_F(RayTracingGpuTest, AOViewShowsTheMaskAndADistanceFieldViewWinsOverIt) {
    core::World world;
    Spawn(world, 1, glm::vec3(0.0f), glm::vec3(40.0f, 1.0f, 40.0f));
    Spawn(world, 0, glm::vec3(0.0f, 0.5f, 0.0f), glm::vec3(1.0f));
    Renderer& r = *s_Renderer;
    // Draws some frames first, so that the plain picture is not taken from the very start of the
    // accumulation.
    Frames(world, 4);
    const std::optional<reference::Image> plain = Presented(world);
    r.rtAOViz = true;
    const std::optional<reference::Image> mask = Presented(world);
    r.dfgiSdfViz = 10;
    const std::optional<reference::Image> both = Presented(world);
    // Both views are switched off before the assertions, so a failed one cannot leave them on for
    // the next test.
    r.rtAOViz = false;
    r.dfgiSdfViz = 0;
    ASSERT_TRUE(plain && mask && both);
    int grey = 0, differs = 0, black = 0;
    for (int y = 0; y < mask->h; ++y)
        for (int x = 0; x < mask->w; ++x) {
            const glm::ivec4 m = mask->At(x, y), b = both->At(x, y);
            // Each comparison adds 0 or 1. Black is not counted as grey, which keeps this view
            // apart from the all-black one of mode 10.
            grey += m.r == m.g && m.g == m.b && m.r > 0;
            // A pixel differs when one channel is more than 4 steps of 255 away, so small noise
            // between two frames does not count.
            differs += glm::any(glm::greaterThan(glm::abs(m - plain->At(x, y)), glm::ivec4(4)));
            black += b.r == 0 && b.g == 0 && b.b == 0;
        }
    EXPECT_EQ(grey, mask->w * mask->h) << "the AO view is grey";
    EXPECT_GT(differs, mask->w * mask->h / 2);
    EXPECT_EQ(black, mask->w * mask->h) << "with the visibility view on, the AO view shows nothing";
}

TEST_F(RayTracingGpuTest, SkyPixelsOfTheReflectionImageHoldTheSkyWithAlphaOne) {
    core::World world;
    Spawn(world, 1, glm::vec3(0.0f), glm::vec3(40.0f, 1.0f, 40.0f));
    Look(glm::vec3(0.0f, 1.0f, -3.0f), glm::vec3(0.0f, 1.3f, 0.0f)); // the upper rows see the sky
    // Traced at the render size and at half of it: the scene's image is the render size's.
    for (uint32_t divisor : {1u, 2u}) {
        // At divisor 2 the trace is 48 x 27, but the image read back below must still be 96 x 54.
        core::ConsoleSystem::Get().Execute("r.rt.resolution " + std::to_string(divisor));
        Frames(world, 2);
        const Renderer::RTStats stats = s_Renderer->GetRTStats();
        EXPECT_EQ(stats.reflectionDivisor, divisor);
        EXPECT_EQ(stats.reflectionTraceWidth, kWidth / divisor);
        EXPECT_EQ(stats.reflectionTraceHeight, kHeight / divisor);
        std::vector<float> rgba;
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(s_Renderer->ReadRTImage(Renderer::RTImage::Reflections, rgba, w, h));
        ASSERT_EQ(rgba.size(), size_t{kWidth} * kHeight * 4);
        const size_t top = (static_cast<size_t>(h - 1) * w + w / 2) * 4; // clip y up: the last row is the top
        const size_t bottom = (static_cast<size_t>(0) * w + w / 2) * 4;
        // Takes the row with the larger alpha as the sky, so the check does not depend on which
        // end of the buffer is up. On a tie the last row is used.
        const size_t sky = std::max(rgba[top + 3], rgba[bottom + 3]) == rgba[top + 3] ? top : bottom;
        EXPECT_EQ(rgba[sky + 3], 1.0f) << divisor;
        EXPECT_GT(rgba[sky + 2], 0.0f) << "the sky colour";
        // One NaN or infinity would spread through later filtering, so the whole image is checked
        // and not just the sampled texel.
        for (float v : rgba) ASSERT_TRUE(std::isfinite(v));
        EXPECT_GT(stats.reflectionTraces, 0u);
    }
    core::ConsoleSystem::Get().Execute("r.rt.resolution 0");
}

TEST_F(RayTracingGpuTest, RefractionTracesInPlaceOfReflections) {
    core::World world;
    Spawn(world, 1, glm::vec3(0.0f), glm::vec3(40.0f, 1.0f, 40.0f));
    // Mesh 2 is the built-in sphere.
    Spawn(world, 2, glm::vec3(0.0f, 0.5f, 0.0f), glm::vec3(1.0f));
    EXPECT_EQ(core::ConsoleSystem::Get().Execute("r.rt.refraction 1"), "r.rt.refraction = 1");
    const Renderer::RTStats before = s_Renderer->GetRTStats();
    Frames(world, 2);
    const Renderer::RTStats after = s_Renderer->GetRTStats();
    // Two frames add exactly two refraction traces and no reflection trace: both effects fill the
    // same image, and only one of them runs in a frame.
    EXPECT_EQ(after.refractionTraces, before.refractionTraces + 2);
    EXPECT_EQ(after.reflectionTraces, before.reflectionTraces);
    core::ConsoleSystem::Get().Execute("r.rt.refraction 0");
    Frames(world, 1);
    EXPECT_EQ(s_Renderer->GetRTStats().reflectionTraces, before.reflectionTraces + 1);
}

// A runtime copy of the built-in sphere traces exactly as the built-in one: its closest hits
// read its own triangles, normals and texture coordinates.
TEST_F(RayTracingGpuTest, ImportedRuntimeMeshIsTraced) {
    // Gives the copy the same shape as the built-in sphere; the image comparison below depends on
    // that.
    const uint32_t slot = s_Renderer->AllocateRuntimeMesh(MeshData::CreateSphere(32, 16, 0.5f), 0);
    // Runtime slots run from 9 to 568, which makes room for 560 meshes beside the 9 built-in ones.
    ASSERT_GE(slot, 9u);
    ASSERT_LT(slot, 569u);
    EXPECT_GE(s_Log->IndexOf("BLAS built for mesh " + std::to_string(slot) + " ("), 0);
    std::vector<float> images[2];
    // Draws the same scene twice, first with the built-in sphere and then with the copy, and keeps
    // one image of each.
    for (int i = 0; i < 2; ++i) {
        core::World world;
        Spawn(world, 1, glm::vec3(0.0f), glm::vec3(40.0f, 1.0f, 40.0f));
        Spawn(world, i == 0 ? 2u : slot, glm::vec3(0.0f, 0.6f, 0.0f), glm::vec3(1.0f));
        // Both runs must start without history, or the second image would still contain part of
        // the first.
        s_Renderer->ResetTemporalAccumulation();
        Frames(world, 3);
        EXPECT_EQ(s_Renderer->GetRTStats().instanceCount, 2u);
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(s_Renderer->ReadRTImage(Renderer::RTImage::Reflections, images[i], w, h));
        // The comparison below cannot catch a NaN, because std::max keeps its first argument when
        // the second is NaN, so such values are rejected here.
        for (float v : images[i]) ASSERT_TRUE(std::isfinite(v));
    }
    ASSERT_EQ(images[0].size(), images[1].size());
    float largest = 0.0f;
    // Keeps the largest single difference instead of an average, so one wrong triangle or normal
    // cannot hide among many equal pixels.
    for (size_t k = 0; k < images[0].size(); ++k) largest = std::max(largest, std::fabs(images[0][k] - images[1][k]));
    EXPECT_LT(largest, 1e-3f) << "the runtime sphere's reflections differ from the built-in sphere's";
}

// The refraction pipeline bends the rays through the floor: its image shows the green slab
// below the floor, where the reflections show the red ceiling above.
TEST_F(RayTracingGpuTest, RefractionSeesThroughTheFloorWhereReflectionsSeeTheCeiling) {
    Renderer& r = *s_Renderer;
    core::World world;
    MaterialParams glass;
    // A low roughness keeps the floor's reflections sharp, so the sampled pixel takes its colour
    // from one slab.
    glass.roughness = 0.05f;
    test::SpawnMesh(world, 1, glm::vec3(0.0f), glm::vec3(40.0f, 1.0f, 40.0f), glass);
    MaterialParams green, red;
    green.baseColor = glm::vec4(0.05f, 0.9f, 0.05f, 1.0f);
    red.baseColor = glm::vec4(0.9f, 0.05f, 0.05f, 1.0f);
    test::SpawnMesh(world, 0, glm::vec3(0.0f, -1.0f, 0.0f), glm::vec3(40.0f, 0.2f, 40.0f), green);
    test::SpawnMesh(world, 0, glm::vec3(0.0f, 3.0f, 0.0f), glm::vec3(40.0f, 0.2f, 40.0f), red);
    Look(glm::vec3(0.0f, 1.5f, -2.0f), glm::vec3(0.0f, 0.0f, 0.5f));
    // The ambient light is raised for this test only. It lights both slabs evenly, even where the
    // sun does not reach, as under the floor.
    const glm::vec3 ambient = r.ambientColor;
    const float ambientIntensity = r.ambientIntensity;
    r.ambientColor = glm::vec3(1.0f);
    r.ambientIntensity = 1.0f;
    glm::vec3 seen[2];
    // The loop value selects both the effect and the result: seen[0] comes from reflections,
    // seen[1] from refraction.
    for (int refract = 0; refract < 2; ++refract) {
        core::ConsoleSystem::Get().Execute(refract ? "r.rt.refraction 1" : "r.rt.refraction 0");
        // Both effects write the same image, so without a reset the second reading would contain
        // some of the first one's colour.
        r.ResetTemporalAccumulation();
        Frames(world, 8);
        std::vector<float> rgba;
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(r.ReadRTImage(Renderer::RTImage::Reflections, rgba, w, h));
        // The point the camera looks at, so the sample sits at the centre of the view.
        const glm::ivec2 p = PixelOf(glm::vec3(0.0f, 0.0f, 0.5f));
        const size_t i = (size_t(p.y) * w + size_t(p.x)) * 4;
        seen[refract] = glm::vec3(rgba[i], rgba[i + 1], rgba[i + 2]);
    }
    core::ConsoleSystem::Get().Execute("r.rt.refraction 0");
    r.ambientColor = ambient;
    r.ambientIntensity = ambientIntensity;
    // The slabs' own colours differ by 0.9 / 0.05 = 18 times, so asking for twice as much leaves
    // room for the floor's share and other light.
    EXPECT_GT(seen[0].r, 2.0f * seen[0].g) << "reflections: " << seen[0].r << "," << seen[0].g;
    EXPECT_GT(seen[1].g, 2.0f * seen[1].r) << "refraction: " << seen[1].r << "," << seen[1].g;
}

TEST_F(RayTracingGpuTest, TheFirst256EntitiesAreTracedAndLayer40Always) {
    core::World world;
    // An entity without a Layer component counts as layer 0, so clearing bit 0 hides all 300
    // boxes.
    s_Renderer->visibleLayerMask = ~1u; // layer 0 hidden
    for (int i = 0; i < 300; ++i) Spawn(world, 0, glm::vec3(float(i % 20), 0.0f, float(i / 20)), glm::vec3(0.2f));
    Frames(world, 1);
    EXPECT_EQ(s_Renderer->GetRTStats().instanceCount, 0u) << "no Layer: mask bit 0";
    // The ids are collected first, because adding a component moves an entity to another
    // archetype, which must not happen while Each is walking them.
    std::vector<EntityID> ids;
    world.Each<Transform, MeshComponent>([&](EntityID id, Transform&, MeshComponent&) { ids.push_back(id); });
    // Layer 40 has no bit in a 32-bit mask and is traced whatever the mask says. Of the 300 boxes,
    // 256 fit in the structure and 44 are left out.
    for (EntityID id : ids) world.AddComponent(id, Layer{40});
    Frames(world, 1);
    EXPECT_EQ(s_Renderer->GetRTStats().instanceCount, 256u);
    // Shows all layers again for the tests that follow on the same renderer.
    s_Renderer->visibleLayerMask = 0xFFFFFFFFu;
}

TEST_F(RayTracingGpuTest, MaterialRecordsCarryOverrides) {
    core::World world;
    const EntityID a = Spawn(world, 0, glm::vec3(0.0f), glm::vec3(1.0f));
    MaterialParams p;
    p.metallic = 0.8f;
    // Serves as the marker that identifies this entity's record further down, since the others
    // hold 1.5.
    p.ior = 1.7f;
    world.AddComponent(a, p);
    Spawn(world, 0, glm::vec3(2.0f, 0.0f, 0.0f), glm::vec3(1.0f));
    s_Renderer->materialMetallicOverride = 0.0f;
    Frames(world, 1);
    // A negative value means no override. It is put back as soon as the frame that wrote the
    // records is done.
    s_Renderer->materialMetallicOverride = -1.0f;
    const std::vector<uint8_t> bytes = s_Renderer->ReadTLASMaterialRecords();
    // Two instances at 96 bytes each, 192 in all.
    ASSERT_EQ(bytes.size(), 2u * 96u);
    // Records follow the world's archetype order; the entity with MaterialParams has IOR 1.7.
    auto field = [&](int record, int offset) {
        float v = 0.0f;
        // Copies the bytes because the buffer is plain uint8_t, and reading a float through a cast
        // pointer would break aliasing rules. Record 1 at offset 44 starts at byte 96 + 44 = 140.
        std::memcpy(&v, bytes.data() + record * 96 + offset, 4);
        return v;
    };
    // The order of the records is not fixed by the spawn order, so the entity's own record is
    // found by its index of refraction.
    const int own = field(0, 44) > 1.6f ? 0 : 1;
    EXPECT_FLOAT_EQ(field(own, 44), 1.7f);
    // The entity asked for a metallic value of 0.8, so a zero here can only come from the
    // override.
    EXPECT_EQ(field(own, 16), 0.0f) << "r.material.metallic 0 forces 0";
    EXPECT_FLOAT_EQ(field(1 - own, 44), 1.5f) << "the other entity has no MaterialParams";
    EXPECT_EQ(field(1 - own, 20), 0.5f);
}

// A device without ray tracing: nothing is traced and the images stay where they are sampled,
// the masks white and the reflection image black.
class RayTracingUnavailableGpuTest : public test::RendererSuiteTest<RayTracingUnavailableGpuTest> {
protected:
    static void SetUpTestSuite() {
        OpenSuite("NyraEngine no ray tracing test", 64, 36, [](Renderer& r) {
            test::UseSmallShadowMaps(r);
            r.SkipImageBasedLightingBake();
        });
    }
};

TEST_F(RayTracingUnavailableGpuTest, StubImagesReadOneAndZero) {
    for (const char* line : {"RT AO: hardware not available — composite binding stub only",
                             "RT reflections: hardware not available — env-set stub only",
                             "RT shadows: hardware not available — env-set stub only"}) {
        int count = 0;
        // Counts matches instead of stopping at the first, as each notice must be logged exactly
        // once.
        for (const test::CapturedLine& l : s_Log->Lines()) count += l.message.find(line) != std::string::npos ? 1 : 0;
        EXPECT_EQ(count, 1) << line;
    }
    EXPECT_EQ(s_Log->IndexOf("TLAS online"), -1);
    EXPECT_EQ(s_Log->IndexOf("BLAS built for mesh"), -1);
    // One frame is drawn with a default mesh entity, so the images are read after the scene has
    // really sampled them.
    core::World world;
    const EntityID e = world.CreateEntity();
    world.AddComponent(e, Transform{});
    world.AddComponent(e, MeshComponent{});
    Renderer& r = *s_Renderer;
    r.viewMatrix = glm::lookAtLH(glm::vec3(0, 1, -3), glm::vec3(0.0f), glm::vec3(0, 1, 0));
    r.projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), 64.0f / 36.0f, 0.1f, 100.0f);
    r.projectionMatrix[1][1] *= -1.0f;
    r.BeginFrame();
    ASSERT_TRUE(r.IsFrameInProgress());
    r.DrawScene(world, r.projectionMatrix * r.viewMatrix, glm::vec3(0, 1, -3), kNullEntity);
    r.EndFrame();
    struct Case {
        Renderer::RTImage image;
        // The masks hold one float per texel and the reflection image four, so the expected sizes
        // are 64 * 36 = 2304 and 9216 floats.
        size_t valuesPerTexel;
        float expected;
    };
    // The expected values are the neutral ones: 1 leaves light undimmed by AO and shadow, 0 adds
    // no reflection.
    for (const Case c : {Case{Renderer::RTImage::AO, 1, 1.0f}, Case{Renderer::RTImage::Shadows, 1, 1.0f},
                         Case{Renderer::RTImage::Reflections, 4, 0.0f}}) {
        std::vector<float> v;
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(r.ReadRTImage(c.image, v, w, h));
        EXPECT_EQ(w, 64u);
        EXPECT_EQ(h, 36u);
        ASSERT_EQ(v.size(), size_t{64} * 36 * c.valuesPerTexel);
        for (float x : v) ASSERT_EQ(x, c.expected);
    }
    const Renderer::RTStats st = r.GetRTStats();
    EXPECT_FALSE(st.tlasReady || st.aoReady || st.reflectionsReady || st.shadowsReady || st.refractionReady);
    EXPECT_EQ(st.aoTraces + st.shadowTraces + st.reflectionTraces, 0u);
    // The switch keeps its own value and does not show whether the device can trace.
    EXPECT_EQ(core::ConsoleSystem::Get().Execute("r.rt.ao"), "r.rt.ao = 1");
}

// Without ray-traced AO, r.rt.ao.viz shows nothing: the frame is the frame without it (it used
// to be the white stub image over the whole screen).
TEST_F(RayTracingUnavailableGpuTest, AOViewShowsNothingWithoutRayTracedAO) {
    core::World world;
    test::SpawnMesh(world, 1, glm::vec3(0.0f), glm::vec3(40.0f, 1.0f, 40.0f));
    test::SpawnMesh(world, 0, glm::vec3(0.0f, 0.5f, 0.0f), glm::vec3(1.0f));
    Renderer& r = *s_Renderer;
    r.viewMatrix = glm::lookAtLH(glm::vec3(0, 1, -3), glm::vec3(0.0f), glm::vec3(0, 1, 0));
    r.projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), 64.0f / 36.0f, 0.1f, 100.0f);
    r.projectionMatrix[1][1] *= -1.0f;
    // Temporal anti-aliasing shifts and blends successive frames, so with it on two pictures of
    // the same scene would differ without the AO view having any part in it.
    r.taaEnabled = false;
    test::TempDir dir;
    // Draws the given number of frames, at least one, and captures only the last. The request goes
    // in between DrawScene and EndFrame of that frame, and the file is written after it.
    auto presented = [&](int frames) -> std::optional<reference::Image> {
        const std::string path = dir / "frame.png";
        for (int i = 0; i < frames; ++i) {
            r.BeginFrame();
            if (!r.IsFrameInProgress()) return std::nullopt;
            r.DrawScene(world, r.projectionMatrix * r.viewMatrix, glm::vec3(0, 1, -3), kNullEntity);
            if (i == frames - 1 && !r.RequestSwapchainCapture(path)) return std::nullopt;
            r.EndFrame();
        }
        if (!r.CaptureSwapchainToPNG(path)) return std::nullopt;
        return reference::LoadPng(path);
    };
    // Three frames let the scene settle before the reference picture; the second one needs a
    // single frame more with just the view switched on.
    const std::optional<reference::Image> plain = presented(3);
    r.rtAOViz = true;
    const std::optional<reference::Image> viz = presented(1);
    r.rtAOViz = false;
    ASSERT_TRUE(plain && viz);
    int differs = 0, white = 0;
    for (int y = 0; y < viz->h; ++y)
        for (int x = 0; x < viz->w; ++x) {
            // Allows one step of 255 per channel for rounding; a larger change marks the pixel as
            // different.
            differs += glm::any(glm::greaterThan(glm::abs(viz->At(x, y) - plain->At(x, y)), glm::ivec4(1)));
            white += viz->At(x, y).r == 255 && viz->At(x, y).g == 255 && viz->At(x, y).b == 255;
        }
    EXPECT_EQ(differs, 0);
    // Equality alone would also hold if both pictures were white, so fewer than a tenth of the
    // pixels may be.
    EXPECT_LT(white, viz->w * viz->h / 10);
}

} // namespace
} // namespace nyra::rhi
