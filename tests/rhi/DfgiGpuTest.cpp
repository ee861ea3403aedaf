// The SDF global illumination on lavapipe with validation and synchronisation validation on,
// at 160 x 120: the global volume against the CPU distances, the mesh volumes against the CPU
// bake, the surface-cache cards against a CPU sun-and-sky evaluation, sky-only probes against
// the CPU sky lookup, probe and upsample sets across resizes, the indirect term in the scene,
// the r.dfgi.sdf.viz views against the images they show, and the lite path's single volume.
#include "rhi/Renderer.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/packing.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>
#include <gtest/gtest.h>

#include "MeshEntity.h"
#include "RendererRig.h"
#include "SceneReference.h"
#include "TestSupport.h"
#include "core/Console.h"
#include "rhi/private/renderer/FramePlan.h"
#include "rhi/private/renderer/dfgi/DfgiProbeMath.h"
#include "rhi/private/renderer/dfgi/DistanceFields.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

constexpr uint32_t kWidth = 160, kHeight = 120;

struct Volume {
    std::vector<float> v;
    uint32_t w = 0, h = 0, d = 0;
};

// The sky-view table as the GPU samples it: bilinear (linear) or nearest, clamped to the edge.
struct SkyTable {
    std::vector<float> rgba;
    uint32_t w = 0, h = 0;
    glm::vec3 Texel(int x, int y) const {
        x = std::clamp(x, 0, int(w) - 1);
        y = std::clamp(y, 0, int(h) - 1);
        const size_t i = (static_cast<size_t>(y) * w + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
    glm::vec3 Nearest(glm::vec2 uv) const {
        return Texel(static_cast<int>(std::floor(uv.x * w)), static_cast<int>(std::floor(uv.y * h)));
    }
    glm::vec3 Linear(glm::vec2 uv) const {
        const float x = uv.x * w - 0.5f, y = uv.y * h - 0.5f;
        const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        const float fx = x - x0, fy = y - y0;
        return glm::mix(glm::mix(Texel(x0, y0), Texel(x0 + 1, y0), fx), glm::mix(Texel(x0, y0 + 1), Texel(x0 + 1, y0 + 1), fx), fy);
    }
};

class DfgiGpuTest : public test::RendererSuiteTest<DfgiGpuTest> {
protected:
    static void SetUpTestSuite() {
        OpenSuite("NyraEngine SDF GI test", kWidth, kHeight);
        if (s_Log) s_SampleLines = s_Log->Count("SDF samples");
        if (s_Log) s_Summary = s_Log->Contains("Dfgi SDF samples (569 slots baked): cube center=-0.500 mid-face=0.500 far=");
    }
    static inline size_t s_SampleLines = 0;
    static inline bool s_Summary = false;
    void SetUp() override {
        RendererSuiteTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Renderer& r = *s_Renderer;
        r.taaEnabled = false;
        r.groundPlaneEnabled = false;
        r.dfgiIndirect = false;
        r.dfgiProbeTemporal = true;
        r.dfgiSurfaceCacheEnabled = true;
        // The tests read the volumes, probes and cards back themselves.
        r.keptFramePasses = kPassDfgiVolume | kPassDfgiProbes | kPassSurfaceCache;
        SetCamera({0, 2, -8}, {0, 1, 0});
    }
    void SetCamera(glm::vec3 eye, glm::vec3 target) {
        m_Camera = eye;
        Renderer& r = *s_Renderer;
        r.viewMatrix = glm::lookAtLH(eye, target, glm::vec3(0, 1, 0));
        r.projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), float(kWidth) / float(kHeight), 0.1f, 100.0f);
        r.projectionMatrix[1][1] *= -1.0f;
    }
    glm::mat4 ViewProjection() const { return s_Renderer->projectionMatrix * s_Renderer->viewMatrix; }
    bool Frames(core::World& world, int frames) {
        Renderer& r = *s_Renderer;
        for (int i = 0; i < frames; ++i) {
            r.BeginFrame();
            if (!r.IsFrameInProgress()) return false;
            r.DrawScene(world, ViewProjection(), m_Camera, kNullEntity);
            r.EndFrame();
        }
        return true;
    }
    static Volume Read(Renderer::DfgiImage which, uint32_t index = 0) {
        Volume v;
        EXPECT_TRUE(s_Renderer->ReadDfgiImage(which, index, v.v, v.w, v.h, v.d));
        return v;
    }
    static SkyTable Sky() {
        SkyTable t;
        uint32_t depth = 0;
        EXPECT_TRUE(s_Renderer->ReadAtmosphereTable(Renderer::AtmosphereTable::SkyView, t.rgba, t.w, t.h, depth));
        return t;
    }
    static EntityID Spawn(core::World& world, uint32_t mesh, glm::vec3 position, glm::vec3 scale = glm::vec3(1.0f),
                          glm::quat rotation = glm::quat(1, 0, 0, 0)) {
        return test::SpawnMesh(world, mesh, position, scale, rotation);
    }
    glm::vec3 m_Camera{0.0f};
};

TEST_F(DfgiGpuTest, GlobalVolumeHoldsTheNearestEntityDistance) {
    core::World world;
    Spawn(world, 0, {2, 0.5f, 0});
    Spawn(world, 2, {-3, 1, 2}, glm::vec3(2.0f));
    Spawn(world, 3, {0, 0, -4}, {1, 3, 1}, glm::angleAxis(0.6f, glm::vec3(0, 0, 1)));
    const EntityID hidden = Spawn(world, 0, {0, 0, 0});
    world.GetComponent<MeshComponent>(hidden)->visible = false;
    ASSERT_TRUE(Frames(world, 1));
    EXPECT_EQ(s_Renderer->GetDfgiStats().lastEntityCount, 3u);

    std::vector<DfgiEntity> cpu(kMaxDfgiEntities);
    const uint32_t count = GatherDfgiEntities(world, cpu.data(), kMaxDfgiEntities);
    const Volume gpu = Read(Renderer::DfgiImage::GlobalSDF);
    ASSERT_EQ(gpu.w * gpu.h * gpu.d, 64u * 64u * 64u);
    int distanceFailures = 0, indexFailures = 0;
    for (uint32_t z = 0; z < 64; ++z)
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 64; ++x) {
                const GlobalSDFSample want = EvaluateGlobalSDF(cpu.data(), count, GlobalSDFVoxelCentre(x, y, z));
                const size_t i = ((static_cast<size_t>(z) * 64 + y) * 64 + x) * 2;
                // Within a half step of the stored value.
                if (std::fabs(gpu.v[i] - want.distance) > std::fabs(want.distance) * 1e-3f + 1e-3f) ++distanceFailures;
                if (gpu.v[i + 1] != static_cast<float>(want.entity)) ++indexFailures;
            }
    EXPECT_EQ(distanceFailures, 0);
    // Exact ties between entities may flip by rounding; none are expected in this scene.
    EXPECT_LE(indexFailures, 8);
}

TEST_F(DfgiGpuTest, EmptyWorldReadsFarAndEntityZeroEverywhere) {
    core::World world;
    ASSERT_TRUE(Frames(world, 1));
    const Volume gpu = Read(Renderer::DfgiImage::GlobalSDF);
    ASSERT_FALSE(gpu.v.empty());
    for (size_t i = 0; i < gpu.v.size(); i += 2) {
        ASSERT_EQ(gpu.v[i], 100.0f) << i;
        ASSERT_EQ(gpu.v[i + 1], 0.0f) << i;
    }
}

TEST_F(DfgiGpuTest, MeshVolumesHoldTheCpuBake) {
    for (uint32_t slot : {0u, 2u, 3u, 7u, 568u}) {
        const Volume gpu = Read(Renderer::DfgiImage::MeshSDF, slot);
        const std::vector<uint16_t> cpu = BakeMeshSDFVolume(slot);
        ASSERT_EQ(gpu.v.size(), cpu.size()) << slot;
        int failures = 0;
        for (size_t i = 0; i < cpu.size(); ++i)
            if (gpu.v[i] != glm::unpackHalf1x16(cpu[i])) ++failures;
        EXPECT_EQ(failures, 0) << slot;
    }
    const Renderer::DfgiStats stats = s_Renderer->GetDfgiStats();
    EXPECT_EQ(stats.meshSDFBytes, 569ull * 65536ull);
    EXPECT_EQ(stats.meshSDFSubmissions, 1u); // one batched upload
    // The bake says its probe values in one line, not one per slot.
    EXPECT_EQ(s_SampleLines, 1u);
    EXPECT_TRUE(s_Summary);
}

TEST_F(DfgiGpuTest, CubeCardsHoldTheSunAndSkyLighting) {
    Renderer& r = *s_Renderer;
    core::World world;
    r.surfaceCacheBakePending = true;
    const uint32_t bakesBefore = r.GetDfgiStats().surfaceCacheBakes;
    ASSERT_TRUE(Frames(world, 2));
    EXPECT_FALSE(r.surfaceCacheBakePending);
    EXPECT_EQ(r.GetDfgiStats().surfaceCacheBakes, bakesBefore + 1); // one bake for one request
    const Volume atlas = Read(Renderer::DfgiImage::SurfaceCache);
    ASSERT_EQ(atlas.d, 54u);
    const SkyTable sky = Sky();
    ASSERT_FALSE(sky.rgba.empty());
    const glm::vec3 sun = glm::normalize(r.sunDirection);
    const glm::vec3 tint = SurfaceCacheMeshTint(0);
    auto texel = [&](uint32_t layer, uint32_t x, uint32_t y) {
        const size_t i = ((static_cast<size_t>(layer) * 64 + y) * 64 + x) * 4;
        return glm::vec4(atlas.v[i], atlas.v[i + 1], atlas.v[i + 2], atlas.v[i + 3]);
    };
    // The centre of each face of the cube: the hit normal is the face's axis.
    const glm::vec3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (uint32_t face = 0; face < 6; ++face) {
        SCOPED_TRACE(face);
        const glm::vec3 n = normals[face];
        const glm::vec3 want =
            tint * (r.sunColor * r.sunIntensity * std::max(glm::dot(n, sun), 0.0f) + sky.Linear(SkyViewUV(n)) * 0.4f);
        const glm::vec4 got = texel(face, 31, 31);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], std::fabs(want[c]) * 0.03f + 1e-3f) << c;
        EXPECT_EQ(got.a, 1.0f);
    }
    // A corner texel of the cube's +x card traces past the cube: black, alpha 1.
    EXPECT_EQ(texel(0, 0, 0), glm::vec4(0, 0, 0, 1));
    // Slots 4 to 8 bake black.
    EXPECT_EQ(texel(4 * 6 + 2, 31, 31), glm::vec4(0, 0, 0, 1));
}

TEST_F(DfgiGpuTest, SkyOnlyProbesEqualTheCpuSkyLookup) {
    Renderer& r = *s_Renderer;
    r.dfgiProbeTemporal = false; // each frame replaces the probes
    core::World world;
    ASSERT_TRUE(Frames(world, 1));
    const Renderer::DfgiStats stats = r.GetDfgiStats();
    ASSERT_EQ(stats.probesX, 10u);
    ASSERT_EQ(stats.probesY, 8u);
    const uint32_t frame = stats.probeFrameCounter - 1;
    const Volume probes = Read(Renderer::DfgiImage::ProbeIrradiance);
    const SkyTable sky = Sky();
    const glm::mat4 inv = glm::inverse(ViewProjection());
    int close = 0;
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 10; ++x) {
            const glm::vec2 uv = (glm::vec2(x, y) + 0.5f) * 16.0f / glm::vec2(kWidth, kHeight);
            glm::vec4 far = inv * glm::vec4(uv * 2.0f - 1.0f, 1.0f, 1.0f);
            const glm::vec3 forward = glm::normalize(glm::vec3(far) / far.w - m_Camera);
            uint32_t state = ProbeRandomSeed(x, y, frame);
            glm::vec3 sum(0.0f);
            for (int ray = 0; ray < 8; ++ray) {
                state = ProbeHash(state);
                const float u = static_cast<float>(state * 0x1p-32);
                state = ProbeHash(state);
                const float v = static_cast<float>(state * 0x1p-32);
                sum += sky.Nearest(SkyViewUV(CosineDirection(forward, u, v)));
            }
            const glm::vec3 want = sum / 8.0f;
            const size_t i = (static_cast<size_t>(y) * 10 + x) * 4;
            const glm::vec3 got(probes.v[i], probes.v[i + 1], probes.v[i + 2]);
            if (glm::length(got - want) <= glm::length(want) * 0.02f + 1e-3f) ++close;
        }
    // A ray on a texel boundary may land on the neighbouring texel on the GPU.
    EXPECT_GE(close, 76);

    // The upsample of these probes: before the scene is drawn the depth it reads is the cleared
    // one, the same everywhere, so it matches the CPU reference over a uniform depth.
    const Volume up = Read(Renderer::DfgiImage::ProbeUpsample);
    ASSERT_EQ(up.w, kWidth);
    ASSERT_EQ(up.h, kHeight);
    std::vector<glm::vec3> grid(80);
    for (size_t i = 0; i < grid.size(); ++i) grid[i] = glm::vec3(probes.v[i * 4], probes.v[i * 4 + 1], probes.v[i * 4 + 2]);
    const std::vector<float> depth(static_cast<size_t>(kWidth) * kHeight, 1.0f);
    int mismatches = 0;
    for (uint32_t y = 0; y < kHeight; y += 7)
        for (uint32_t x = 0; x < kWidth; x += 5) {
            const glm::vec3 want = UpsamplePixelReference(grid, {10, 8}, depth, {kWidth, kHeight}, {x, y}, r.dfgiUpsampleSigma);
            const size_t i = (static_cast<size_t>(y) * kWidth + x) * 4;
            const glm::vec3 got(up.v[i], up.v[i + 1], up.v[i + 2]);
            if (glm::length(got - want) > glm::length(want) * 5e-3f + 1e-3f) ++mismatches;
        }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(DfgiGpuTest, ResizeReturnsTheProbeAndUpsampleSets) {
    Renderer& r = *s_Renderer;
    core::World world;
    ASSERT_TRUE(Frames(world, 2));
    const uint32_t sets = r.GetDfgiStats().sizeSetsLive;
    EXPECT_EQ(sets, 3u); // two probe sets (one per frame slot) and the upsample set
    for (int i = 0; i < 3; ++i) r.Resize(kWidth, kHeight);
    const Renderer::DfgiStats after = r.GetDfgiStats();
    EXPECT_EQ(after.sizeSetsLive, sets);
    EXPECT_EQ(after.probeFrameCounter, 0u);
    EXPECT_TRUE(after.probesReady && after.upsampleReady);
    ASSERT_TRUE(Frames(world, 2));
    // A temporal reset restarts the probe history and asks for a bake.
    EXPECT_EQ(r.GetDfgiStats().probeFrameCounter, 2u);
    r.surfaceCacheBakePending = false;
    r.ResetTemporalAccumulation();
    EXPECT_EQ(r.GetDfgiStats().probeFrameCounter, 0u);
    EXPECT_TRUE(r.surfaceCacheBakePending);
    ASSERT_TRUE(Frames(world, 1));
    EXPECT_FALSE(r.surfaceCacheBakePending);
}

// The warm surface is the sunlit top card of a flattened cube: the cards carry the mesh tints
// (no material colours), and the plane's 0.01-thick field is thinner than any volume texel, so
// only a solid's sunlit face carries the warm sun into the probes.
TEST_F(DfgiGpuTest, IndirectTermTurnsAWhiteCubeOnASunlitFloorWarmer) {
    Renderer& r = *s_Renderer;
    core::World world;
    const EntityID floor = Spawn(world, 0, {0, -0.5f, 0}, {24, 1, 24});
    Spawn(world, 0, {0, 0.75f, 0}, glm::vec3(1.5f));
    SetCamera({0, 3, -6}, {0, 0.5f, 0});
    r.surfaceCacheBakePending = true;
    r.dfgiIndirectIntensity = 6.0f;
    r.dfgiProbeTemporal = false; // each frame's probes stand alone
    auto cubeRedness = [&](bool indirect, bool floorVisible) {
        r.dfgiIndirect = indirect;
        world.GetComponent<MeshComponent>(floor)->visible = floorVisible;
        EXPECT_TRUE(Frames(world, 2));
        std::vector<float> hdr;
        uint32_t w = 0, h = 0;
        EXPECT_TRUE(r.ReadPostImage(Renderer::PostImage::Hdr, hdr, w, h));
        glm::vec3 sum(0.0f);
        for (uint32_t y = h / 2 - 4; y < h / 2 + 4; ++y)
            for (uint32_t x = w / 2 - 4; x < w / 2 + 4; ++x) {
                const size_t i = (static_cast<size_t>(y) * w + x) * 4;
                sum += glm::vec3(hdr[i], hdr[i + 1], hdr[i + 2]);
            }
        EXPECT_GT(sum.b, 0.0f);
        return sum.r / std::max(sum.b, 1e-6f);
    };
    const float off = cubeRedness(false, true);
    const float on = cubeRedness(true, true);
    // What the cube takes its light from: the probes see the floor's sunlit card, warmer than
    // the blue sky.
    uint32_t w = 0, h = 0, d = 0;
    std::vector<float> probes;
    ASSERT_TRUE(r.ReadDfgiImage(Renderer::DfgiImage::ProbeIrradiance, 0, probes, w, h, d));
    glm::vec3 all(0.0f);
    for (size_t i = 0; i + 3 < probes.size(); i += 4) all += glm::vec3(probes[i], probes[i + 1], probes[i + 2]);
    EXPECT_GT(all.r, all.b) << all.r << "," << all.g << "," << all.b;
    const float onWithoutFloor = cubeRedness(true, false);
    r.dfgiIndirect = false;
    EXPECT_GT(on, off * 1.05f) << "red over blue: off " << off << ", on " << on;
    EXPECT_GT(on, onWithoutFloor * 1.05f) << "with the floor " << on << ", without " << onWithoutFloor;
}

// The r.dfgi.sdf.viz views show the images the passes wrote: a slice of the global volume in
// the lower-left inset (5), the screen probes (7), their upsample (8) and the surface-cache
// cards (9) over the whole frame, each as the composite samples it (checked in display bytes).
TEST_F(DfgiGpuTest, DebugViewsShowTheVolumesProbesUpsampleAndCards) {
    Renderer& r = *s_Renderer;
    core::World world;
    Spawn(world, 0, {0, -0.5f, 0}, {24, 1, 24});
    Spawn(world, 0, {0, 0.75f, 0}, glm::vec3(1.5f));
    Spawn(world, 2, {-2.0f, 1.0f, 1.0f}, glm::vec3(1.2f));
    SetCamera({0, 3, -6}, {0, 0.5f, 0});
    r.surfaceCacheBakePending = true;
    r.tonemapMode = 4;
    r.exposureStops = 0.0f;
    r.vignetteIntensity = 0.0f;
    r.ditherStrength = 0.0f;
    auto display = [](float c) { return int(std::lround(std::clamp(c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f, 0.0f, 1.0f) * 255.0f)); };
    // Clamp-to-edge reads of a read-back image: texel, bilinear in a layer, trilinear.
    auto texel = [](const Volume& v, uint32_t channels, int x, int y, int z, int c) {
        x = std::clamp(x, 0, int(v.w) - 1), y = std::clamp(y, 0, int(v.h) - 1), z = std::clamp(z, 0, int(v.d) - 1);
        return v.v[((size_t(z) * v.h + size_t(y)) * v.w + size_t(x)) * channels + size_t(c)];
    };
    auto bilinear = [&](const Volume& v, glm::vec2 uv, int layer, int c) {
        const glm::vec2 p = uv * glm::vec2(v.w, v.h) - 0.5f;
        const glm::ivec2 b(glm::floor(p));
        const glm::vec2 f = p - glm::vec2(b);
        return glm::mix(glm::mix(texel(v, 4, b.x, b.y, layer, c), texel(v, 4, b.x + 1, b.y, layer, c), f.x),
                        glm::mix(texel(v, 4, b.x, b.y + 1, layer, c), texel(v, 4, b.x + 1, b.y + 1, layer, c), f.x), f.y);
    };
    auto trilinear = [&](const Volume& v, glm::vec3 uvw) {
        const glm::vec3 p = uvw * glm::vec3(v.w, v.h, v.d) - 0.5f;
        const glm::ivec3 b(glm::floor(p));
        const glm::vec3 f = p - glm::vec3(b);
        float sum = 0.0f;
        for (int k = 0; k < 8; ++k) {
            const glm::ivec3 o(k & 1, (k >> 1) & 1, (k >> 2) & 1);
            const float w = (o.x ? f.x : 1 - f.x) * (o.y ? f.y : 1 - f.y) * (o.z ? f.z : 1 - f.z);
            sum += w * texel(v, 2, b.x + o.x, b.y + o.y, b.z + o.z, 0);
        }
        return sum;
    };
    // The composite's ramp for a signed distance.
    auto ramp = [](float d) {
        const glm::vec3 base = d < 0.0f ? glm::vec3(0.9f, 0.45f, 0.2f) : glm::vec3(0.25f, 0.5f, 0.9f);
        return base * (0.75f + 0.25f * std::cos(d * 25.1327f)) * std::exp(-std::fabs(d) * 0.5f);
    };
    for (const int mode : {5, 7, 8, 9}) {
        ASSERT_EQ(core::ConsoleSystem::Get().Execute("r.dfgi.sdf.viz " + std::to_string(mode)).rfind("r.dfgi.sdf.viz", 0), 0u);
        ASSERT_TRUE(Frames(world, 2));
        test::TempDir dir;
        const std::string path = dir / "view.png";
        r.BeginFrame();
        ASSERT_TRUE(r.IsFrameInProgress());
        r.DrawScene(world, ViewProjection(), m_Camera, kNullEntity);
        ASSERT_TRUE(r.RequestSwapchainCapture(path));
        r.EndFrame();
        ASSERT_TRUE(r.CaptureSwapchainToPNG(path));
        const std::optional<reference::Image> img = reference::LoadPng(path);
        ASSERT_TRUE(img);
        const Volume image = Read(mode == 5 ? Renderer::DfgiImage::GlobalSDF
                                  : mode == 7 ? Renderer::DfgiImage::ProbeIrradiance
                                  : mode == 8 ? Renderer::DfgiImage::ProbeUpsample
                                              : Renderer::DfgiImage::SurfaceCache);
        ASSERT_FALSE(image.v.empty()) << mode;
        int checked = 0, off = 0;
        glm::vec3 lo(1e9f), hi(-1e9f);
        for (int y = 1; y < img->h; y += 2)
            for (int x = 1; x < img->w; x += 2) {
                const glm::vec2 uv = (glm::vec2(x, y) + 0.5f) / glm::vec2(img->w, img->h);
                glm::vec3 want;
                if (mode == 5) {
                    if (uv.x < 0.02f || uv.x > 0.25f || uv.y < 0.75f || uv.y > 0.98f) continue;
                    const glm::vec2 local = (uv - glm::vec2(0.01f, 0.74f)) / 0.25f;
                    const float d = trilinear(image, glm::vec3(local.x, 0.5f, local.y));
                    if (std::fabs(d) < 0.05f) continue; // the ramp changes colour at the surface
                    want = ramp(d);
                } else if (mode == 7) {
                    const glm::ivec2 t(glm::floor(uv * glm::vec2(image.w, image.h)));
                    want = {texel(image, 4, t.x, t.y, 0, 0), texel(image, 4, t.x, t.y, 0, 1), texel(image, 4, t.x, t.y, 0, 2)};
                } else if (mode == 8) {
                    want = {bilinear(image, uv, 0, 0), bilinear(image, uv, 0, 1), bilinear(image, uv, 0, 2)};
                } else {
                    const glm::vec2 grid = uv * glm::vec2(9.0f, 6.0f), cell = glm::fract(grid);
                    const int layer = int(std::floor(grid.x)) * 6 + int(std::floor(grid.y));
                    want = {bilinear(image, cell, layer, 0), bilinear(image, cell, layer, 1), bilinear(image, cell, layer, 2)};
                }
                const glm::ivec4 got = img->At(x, y);
                const glm::ivec3 expected = mode == 5 ? glm::ivec3(glm::round(glm::clamp(want, 0.0f, 1.0f) * 255.0f))
                                                      : glm::ivec3(display(want.r), display(want.g), display(want.b));
                for (int c = 0; c < 3; ++c) off += std::abs(got[c] - expected[c]) > 3;
                lo = glm::min(lo, glm::vec3(expected));
                hi = glm::max(hi, glm::vec3(expected));
                ++checked;
            }
        EXPECT_GT(checked, 50) << "mode " << mode;
        EXPECT_LE(off, checked / 50) << "mode " << mode << ": " << off << " of " << checked << " pixels off";
        EXPECT_GT(glm::length(hi - lo), 20.0f) << "mode " << mode << " shows structure";
    }
    core::ConsoleSystem::Get().Execute("r.dfgi.sdf.viz 0");
    r.tonemapMode = 0;
    r.vignetteIntensity = 0.4f;
    r.ditherStrength = 1.0f / 255.0f;
}

// The lite path of a mobile tier: one volume, every slot's view is the cube's.
class DfgiLiteGpuTest : public test::RendererSuiteTest<DfgiLiteGpuTest> {
protected:
    static void SetUpTestSuite() {
        OpenSuite("NyraEngine SDF GI lite test", kWidth, kHeight, [](Renderer& r) { r.UseSingleMeshSDF(); });
    }
};

TEST_F(DfgiLiteGpuTest, OnlySlotZeroIsBakedAndSharedByEverySlot) {
    EXPECT_GE(s_Log->IndexOf("Dfgi mesh SDFs uploaded (569 meshes × 32^3 R16_SFLOAT, 64 KB total)"), 0);
    EXPECT_LT(s_Log->IndexOf("Dfgi sphere SDF samples"), 0);
    const Renderer::DfgiStats stats = s_Renderer->GetDfgiStats();
    EXPECT_EQ(stats.meshSDFBytes, 65536u);
    EXPECT_TRUE(stats.bakePipelineReady); // every slot has a view
    std::vector<float> cube, other;
    uint32_t w = 0, h = 0, d = 0;
    ASSERT_TRUE(s_Renderer->ReadDfgiImage(Renderer::DfgiImage::MeshSDF, 0, cube, w, h, d));
    ASSERT_TRUE(s_Renderer->ReadDfgiImage(Renderer::DfgiImage::MeshSDF, 300, other, w, h, d));
    EXPECT_EQ(cube, other);
    EXPECT_LT(cube[(16 * 32 + 16) * 32 + 16], 0.0f);
}

} // namespace
} // namespace nyra::rhi
