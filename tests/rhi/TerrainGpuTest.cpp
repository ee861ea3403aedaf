// Terrain drawing and runtime virtual texturing on lavapipe at 160 x 120 with validation on.
// The test landscape is seen from straight above through an orthographic camera, lit by a
// white ambient term alone, so that each HDR pixel is the albedo the terrain shader chose:
// the splat-map blend, or the virtual texture's page colour once its page is resident. One
// suite draws with the feedback target (three colour outputs), one without (two).
#include "rhi/Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <vector>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/matrix.hpp>
#include <glm/vector_relational.hpp>
#include <glm/gtc/vec1.hpp>
#include <gtest/gtest.h>

#include "RendererRig.h"
#include "TestSupport.h"
#include "core/Console.h"
#include "rhi/Landscape.h"
#include "rhi/private/renderer/RendererFaults.h"
#include "rhi/private/renderer/SceneRecords.h"
#include "rhi/private/renderer/terrain/RVTFeedback.h"
#include "rhi/private/renderer/terrain/TerrainTestLandscape.h"
#include "rhi/private/vulkan/VulkanOneShot.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

constexpr uint32_t kWidth = 160, kHeight = 120;
constexpr float kExtent = 256.0f; // the test landscape spans 0..256 m on X and Z

std::string Console(const std::string& line) { return core::ConsoleSystem::Get().Execute(line); }

struct View {
    glm::vec2 center{128.0f, 128.0f}; // world X, Z under the middle of the frame
    glm::vec2 half{120.0f, 90.0f};    // metres from the middle to the frame's edges
    glm::mat4 viewProjection{1.0f};
};

// The albedo the splat-map path gives at texture coordinate uv: the bilinear sample of the
// RGBA8 splat map (repeat addressing) blending the four layer colours.
glm::vec3 SplatAlbedo(const std::vector<uint8_t>& splat, uint32_t w, uint32_t h, glm::vec2 uv) {
    const glm::vec3 colours[4] = {{0.15f, 0.35f, 0.10f}, {0.40f, 0.30f, 0.15f}, {0.45f, 0.42f, 0.38f}, {0.90f, 0.92f, 0.95f}};
    const float tx = uv.x * float(w) - 0.5f, ty = uv.y * float(h) - 0.5f;
    const int x0 = int(std::floor(tx)), y0 = int(std::floor(ty));
    const float fx = tx - float(x0), fy = ty - float(y0);
    glm::vec4 weights(0.0f);
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            const uint32_t x = uint32_t((x0 + dx + int(w)) % int(w)), y = uint32_t((y0 + dy + int(h)) % int(h));
            const float k = (dx ? fx : 1.0f - fx) * (dy ? fy : 1.0f - fy);
            for (int c = 0; c < 4; ++c) weights[c] += k * float(splat[(y * w + x) * 4 + c]) / 255.0f;
        }
    const float sum = weights.x + weights.y + weights.z + weights.w;
    glm::vec3 albedo(0.0f);
    for (int c = 0; c < 4; ++c) albedo += weights[c] * colours[c];
    return albedo / sum;
}

// No sun, no point or spot lights, white ambient of 1: a lit pixel is its albedo. Set after
// BeginFrame, which recomputes the sky tables from the sun.
void LightByWhiteAmbientAlone(Renderer& r) {
    r.pointLights.clear();
    r.spotLights.clear();
    r.sunColor = glm::vec3(0.0f);
    r.sunIntensity = 0.0f;
    r.ambientColor = glm::vec3(1.0f);
    r.ambientIntensity = 1.0f;
}

template <class Suite>
class TerrainSuite : public test::RendererSuiteTest<Suite> {
protected:
    using Base = test::RendererSuiteTest<Suite>;
    void SetUp() override {
        Base::SetUp();
        if (this->IsSkipped() || this->HasFatalFailure()) return;
        Renderer& r = *Base::s_Renderer;
        r.taaEnabled = false;
        r.ditherStrength = 0.0f;
        r.vignetteIntensity = 0.0f;
        r.skyEnabled = false;
        r.groundPlaneEnabled = false;
        Console("r.rvt.enabled 0");
        Console("r.rvt.invalidate");
    }

    // One frame of an empty world over the test landscape; the HDR target afterwards.
    bool Frame(View& view, std::vector<float>& hdr) {
        Renderer& r = *Base::s_Renderer;
        r.viewMatrix = glm::lookAtLH(glm::vec3(view.center.x, 50.0f, view.center.y), glm::vec3(view.center.x, 0.0f, view.center.y),
                                     glm::vec3(0.0f, 0.0f, 1.0f));
        r.projectionMatrix = glm::orthoLH_ZO(-view.half.x, view.half.x, -view.half.y, view.half.y, 1.0f, 100.0f);
        r.projectionMatrix[1][1] *= -1.0f;
        view.viewProjection = r.projectionMatrix * r.viewMatrix;
        r.sunIntensity = 0.0f;
        r.BeginFrame();
        if (!r.IsFrameInProgress()) return false;
        LightByWhiteAmbientAlone(r);
        r.DrawScene(m_World, view.viewProjection, glm::vec3(view.center.x, 50.0f, view.center.y), kNullEntity);
        r.EndFrame();
        uint32_t w = 0, h = 0;
        return r.ReadPostImage(Renderer::PostImage::Hdr, hdr, w, h) && w == kWidth && h == kHeight;
    }

    // World X, Z at the centre of pixel (px, py).
    static glm::vec2 WorldAt(const View& view, uint32_t px, uint32_t py) {
        const glm::vec4 ndc((float(px) + 0.5f) / float(kWidth) * 2.0f - 1.0f, (float(py) + 0.5f) / float(kHeight) * 2.0f - 1.0f,
                            0.5f, 1.0f);
        const glm::vec4 world = glm::inverse(view.viewProjection) * ndc;
        return glm::vec2(world.x, world.z) / world.w;
    }
    static glm::vec3 Pixel(const std::vector<float>& hdr, uint32_t px, uint32_t py) {
        const size_t i = (size_t(py) * kWidth + px) * 4;
        return {hdr[i], hdr[i + 1], hdr[i + 2]};
    }

    // A 4 x 4 grid of pixels over the whole landscape shows the splat-map blend.
    void ExpectSplatBlend() {
        ASSERT_EQ(Console("r.terrain.test 1"), "r.terrain.test = 1");
        View view;
        std::vector<float> hdr;
        ASSERT_TRUE(Frame(view, hdr));
        const Landscape land = BuildTerrainTestLandscape();
        const std::vector<uint8_t> splat = land.BuildSplatmap();
        for (uint32_t py = 15; py < kHeight; py += 30)
            for (uint32_t px = 20; px < kWidth; px += 40) {
                const glm::vec2 uv = WorldAt(view, px, py) / kExtent;
                const glm::vec3 expected = SplatAlbedo(splat, land.cellsX, land.cellsZ, uv);
                const glm::vec3 got = Pixel(hdr, px, py);
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(got[c], expected[c], 0.02f) << "pixel " << px << ", " << py << " channel " << c;
            }
    }

    core::World m_World;
};

class TerrainGpuTest : public TerrainSuite<TerrainGpuTest> {
protected:
    static void SetUpTestSuite() {
        OpenSuite("NyraEngine terrain test", kWidth, kHeight, [](Renderer& r) {
            test::UseSmallShadowMaps(r);
            r.SetRVTAtlasSize(512); // 16 slots
        });
    }
};

TEST_F(TerrainGpuTest, TestLandscapeShowsTheSplatBlendThroughThreeOutputs) {
    EXPECT_TRUE(s_Log->Contains("[Rendering] Terrain pipeline created (RVT feedback active)"));
    EXPECT_TRUE(s_Renderer->TerrainFeedbackActive());
    ExpectSplatBlend();
    EXPECT_TRUE(s_Log->Contains("r.terrain.test - built 129x129 test landscape (16641 verts, 98304 indices)"));
    EXPECT_TRUE(s_Log->Contains("Terrain mesh uploaded: 16641 verts, 98304 indices"));
    // Sampling is off: the feedback carries no request and the cache stays empty.
    EXPECT_EQ(s_Renderer->rvt->cache.residentCount, 0u);
}

// Off and on again builds the landscape a second time; on while on does not.
TEST_F(TerrainGpuTest, OffAndOnAgainRebuildsTheTestLandscape) {
    const std::string built = "r.terrain.test - built 129x129";
    View view;
    std::vector<float> hdr;
    ASSERT_EQ(Console("r.terrain.test 1"), "r.terrain.test = 1");
    ASSERT_TRUE(Frame(view, hdr));
    const size_t before = s_Log->Count(built);
    for (const char* line : {"r.terrain.test 0", "r.terrain.test 1", "r.terrain.test 1"}) {
        Console(line);
        ASSERT_TRUE(Frame(view, hdr));
    }
    EXPECT_EQ(s_Log->Count(built), before + 1);
    // Off draws no terrain: the frame stays black where the landscape was.
    Console("r.terrain.test 0");
    ASSERT_TRUE(Frame(view, hdr));
    EXPECT_EQ(Pixel(hdr, kWidth / 2, kHeight / 2), glm::vec3(0.0f));
}

// A scene landscape arriving in a frame that already drew the test landscape: the buffers and
// splat map let go stay alive for the frames that draw with them (a validation error, or a
// crash, otherwise), and the new mesh is drawn from then on.
TEST_F(TerrainGpuTest, ClearingInsideAFrameKeepsThatFramesBuffers) {
    ASSERT_EQ(Console("r.terrain.test 1"), "r.terrain.test = 1");
    View view;
    std::vector<float> hdr;
    ASSERT_TRUE(Frame(view, hdr));
    Landscape land;
    land.Resize(5, 4, 2.0f, 1.0f);
    const LandscapeMesh mesh = land.BuildMesh();
    const std::vector<uint8_t> splat = land.BuildSplatmap();
    Renderer& r = *s_Renderer;
    r.BeginFrame();
    ASSERT_TRUE(r.IsFrameInProgress());
    r.DrawScene(m_World, view.viewProjection, glm::vec3(128.0f, 50.0f, 128.0f), kNullEntity);
    r.ClearTerrain();
    r.SetTerrainSplatmap(land.cellsX, land.cellsZ, splat.data());
    r.UploadTerrainMesh(mesh, glm::mat4(1.0f));
    r.EndFrame();
    ASSERT_TRUE(Frame(view, hdr));
    ASSERT_TRUE(Frame(view, hdr));
    EXPECT_EQ(r.GetTerrainIndexCount(), 72u);
    ExpectNoValidationErrors(*s_Log);
    Console("r.terrain.test 0");
    r.ClearTerrain();
}

// ---- Shading of a scene landscape -----------------------------------------------------------
// The landscape a scene hands over (its splat map all zero when its layers weigh nothing),
// drawn after DrawScene each frame; the HDR target afterwards. `lights` sets the frame's lights
// after the suite's unlit defaults; the camera looks straight down from `eyeHeight`.
bool DrawLandscape(Renderer& r, const Landscape& land, View& view, std::vector<float>& hdr,
                   const std::function<void(Renderer&)>& lights = {}, float eyeHeight = 100.0f) {
    const LandscapeMesh mesh = land.BuildMesh();
    const std::vector<uint8_t> splat = land.BuildSplatmap();
    core::World world;
    r.viewMatrix = glm::lookAtLH(glm::vec3(view.center.x, eyeHeight, view.center.y), glm::vec3(view.center.x, 0.0f, view.center.y),
                                 glm::vec3(0.0f, 0.0f, 1.0f));
    r.projectionMatrix = glm::orthoLH_ZO(-view.half.x, view.half.x, -view.half.y, view.half.y, 1.0f, 200.0f);
    r.projectionMatrix[1][1] *= -1.0f;
    view.viewProjection = r.projectionMatrix * r.viewMatrix;
    // Twice: both frame slots see the same terrain.
    for (int i = 0; i < 2; ++i) {
        r.sunIntensity = 0.0f;
        r.BeginFrame();
        if (!r.IsFrameInProgress()) return false;
        if (i == 0) {
            r.ClearTerrain();
            r.SetTerrainSplatmap(land.cellsX, land.cellsZ, splat.data());
        }
        LightByWhiteAmbientAlone(r);
        if (lights) lights(r);
        r.DrawScene(world, view.viewProjection, glm::vec3(view.center.x, eyeHeight, view.center.y), kNullEntity);
        r.UploadTerrainMesh(mesh, glm::mat4(1.0f));
        r.EndFrame();
    }
    uint32_t w = 0, h = 0;
    const bool read = r.ReadPostImage(Renderer::PostImage::Hdr, hdr, w, h) && w == kWidth && h == kHeight;
    r.ClearTerrain();
    return read;
}

const glm::vec3 kGrass(0.15f, 0.35f, 0.10f), kDirt(0.40f, 0.30f, 0.15f), kRock(0.45f, 0.42f, 0.38f), kSnow(0.90f, 0.92f, 0.95f);

// Without splat weights the albedo follows height and slope: dirt to grass up to 30 m, grass
// to rock up to 60 m, snow above, rock wherever the slope (1 - normal.y) passes 0.6.
TEST_F(TerrainGpuTest, WithoutSplatWeightsHeightAndSlopeChooseTheAlbedo) {
    ASSERT_EQ(Console("r.terrain.test 0"), "r.terrain.test = 0");
    struct Case {
        const char* name;
        float height, rise; // fill height, and metres of rise per metre along X
        glm::vec3 expected;
    };
    const Case cases[] = {
        {"ground level", 0.0f, 0.0f, kDirt},
        {"15 m", 15.0f, 0.0f, glm::mix(kDirt, kGrass, 0.5f)},
        {"45 m", 45.0f, 0.0f, glm::mix(kGrass, kRock, 0.5f)},
        {"70 m", 70.0f, 0.0f, kSnow},
        {"a slope of 3 in 1", 0.0f, 3.0f, kRock},
    };
    for (const Case& c : cases) {
        Landscape land;
        land.Resize(9, 9, 1.0f, c.height);
        for (uint32_t z = 0; z < land.cellsZ; ++z)
            for (uint32_t x = 0; x < land.cellsX; ++x) land.heights[x + z * land.cellsX] += c.rise * float(x);
        View view;
        view.center = glm::vec2(4.0f, 4.0f);
        view.half = glm::vec2(4.0f, 3.0f);
        std::vector<float> hdr;
        ASSERT_TRUE(DrawLandscape(*s_Renderer, land, view, hdr)) << c.name;
        for (const glm::uvec2 p : {glm::uvec2(kWidth / 2, kHeight / 2), glm::uvec2(30, 25), glm::uvec2(130, 95)}) {
            const glm::vec3 got = Pixel(hdr, p.x, p.y);
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(got[ch], c.expected[ch], 0.01f) << c.name << " at " << p.x << "," << p.y << " channel " << ch;
        }
    }
}

// A point and a spot light over a flat landscape at 0 m (dirt), with no sun and no ambient:
// each pixel is albedo x colour x intensity x 1 / (1 + d²) x (1 - d / range)² x N.L, and for
// the spot also the smoothstep between the cosines of its outer and inner cones.
TEST_F(TerrainGpuTest, PointAndSpotLightsLightTheLandscapeByTheirFalloff) {
    ASSERT_EQ(Console("r.terrain.test 0"), "r.terrain.test = 0");
    Landscape land;
    land.Resize(17, 17, 1.0f, 0.0f);
    View view;
    view.center = glm::vec2(8.0f, 8.0f);
    view.half = glm::vec2(8.0f, 6.0f);
    const glm::vec3 at(8.0f, 2.0f, 8.0f);
    struct Case {
        const char* name;
        bool spot;
    };
    for (const Case& c : {Case{"point", false}, Case{"spot", true}}) {
        std::vector<float> hdr;
        ASSERT_TRUE(DrawLandscape(*s_Renderer, land, view, hdr, [&](Renderer& r) {
            r.ambientIntensity = 0.0f;
            if (c.spot) {
                SpotLight l;
                l.position = at;
                l.direction = glm::normalize(glm::vec3(0.3f, -1.0f, 0.0f));
                l.color = glm::vec3(1.0f, 0.8f, 0.6f);
                l.intensity = 30.0f;
                l.innerConeAngle = 20.0f;
                l.outerConeAngle = 35.0f;
                l.range = 9.0f;
                r.spotLights.push_back(l);
            } else {
                PointLight l;
                l.position = at;
                l.color = glm::vec3(1.0f, 0.8f, 0.6f);
                l.intensity = 30.0f;
                l.radius = 7.0f;
                r.pointLights.push_back(l);
            }
        })) << c.name;
        int lit = 0, dark = 0;
        for (uint32_t py = 4; py < kHeight; py += 8)
            for (uint32_t px = 4; px < kWidth; px += 8) {
                const glm::vec2 xz = WorldAt(view, px, py);
                const glm::vec3 p(xz.x, 0.0f, xz.y);
                const glm::vec3 toLight = at - p;
                const float d = glm::length(toLight);
                const glm::vec3 l = toLight / d;
                const float range = c.spot ? 9.0f : 7.0f;
                const float f = std::clamp(1.0f - d / range, 0.0f, 1.0f);
                float k = 30.0f / (1.0f + d * d) * f * f * std::max(l.y, 0.0f);
                if (c.spot) {
                    const float e0 = std::cos(glm::radians(35.0f)), e1 = std::cos(glm::radians(20.0f));
                    const float t = std::clamp((glm::dot(-l, glm::normalize(glm::vec3(0.3f, -1.0f, 0.0f))) - e0) / (e1 - e0), 0.0f, 1.0f);
                    k *= t * t * (3.0f - 2.0f * t);
                }
                const glm::vec3 expected = kDirt * glm::vec3(1.0f, 0.8f, 0.6f) * k;
                const glm::vec3 got = Pixel(hdr, px, py);
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_NEAR(got[ch], expected[ch], 0.01f + 0.01f * expected[ch]) << c.name << " at " << px << "," << py;
                lit += expected.r > 0.02f;
                dark += expected.r == 0.0f;
            }
        EXPECT_GT(lit, 4) << c.name;
        EXPECT_GT(dark, 4) << c.name << ": the light ends inside the view";
    }
}

TEST_F(TerrainGpuTest, ForcedRequestFillsSlotZeroWithThePageColour) {
    EXPECT_EQ(Console("r.rvt.request 3 5").rfind("r.rvt.request: page (3, 5) requested", 0), 0u);
    EXPECT_EQ(s_Renderer->rvt->pageTable[5 * 256 + 3], 0xFF000000u);
    // Page (3, 5): R = 3 x 17, G = 5 x 31, B = one half, A = 1.
    for (const auto [x, y] : {std::pair{0u, 0u}, std::pair{64u, 100u}, std::pair{127u, 127u}}) {
        uint32_t texel = 0;
        ASSERT_TRUE(s_Renderer->ReadRVTAtlasTexel(x, y, texel));
        EXPECT_EQ(texel & 0xFFu, 51u);
        EXPECT_EQ((texel >> 8) & 0xFFu, 155u);
        EXPECT_NEAR(double((texel >> 16) & 0xFFu), 127.5, 0.5);
        EXPECT_EQ(texel >> 24, 255u);
    }
}

// The feedback asks for the pages of the mip each view needs (a mip-0 page spans a metre of the
// test landscape and 128 texels; a 160-pixel-wide view of w metres needs mip
// floor(log2(128 w / 160))), they are resident by the third frame, and that frame samples them.
TEST_F(TerrainGpuTest, FeedbackRequestsThePagesOfTheNeededMipAndTheyAreSampled) {
    ASSERT_EQ(Console("r.terrain.test 1"), "r.terrain.test = 1");
    ASSERT_EQ(Console("r.rvt.enabled 1"), "r.rvt.enabled = 1");
    struct Case {
        glm::vec2 center, half;
        uint32_t mip;
    };
    for (const Case c : {Case{{101.0f, 61.5f}, {1.0f, 0.75f}, 0}, Case{{101.0f, 61.5f}, {2.0f, 1.5f}, 1},
                         Case{{130.0f, 90.0f}, {16.0f, 12.0f}, 4}}) {
        View view;
        view.center = c.center;
        view.half = c.half;
        std::vector<float> hdr;
        // The read-backs still in flight hold the last view's requests: drained with sampling
        // off, then the cache starts empty.
        Console("r.rvt.enabled 0");
        for (int frame = 0; frame < 2; ++frame) ASSERT_TRUE(Frame(view, hdr));
        Console("r.rvt.invalidate");
        Console("r.rvt.enabled 1");
        for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(Frame(view, hdr));
        // Every pixel over a page's middle shows that page's colour, of the needed mip.
        const float pageMetres = float(1u << c.mip);
        std::set<std::pair<uint32_t, uint32_t>> pages;
        int checked = 0;
        for (uint32_t sy = 0; sy < kHeight; ++sy)
            for (uint32_t sx = 0; sx < kWidth; ++sx) {
                const glm::vec2 w = WorldAt(view, sx, sy) / pageMetres;
                const glm::vec2 page = glm::floor(w);
                pages.insert({uint32_t(page.x), uint32_t(page.y)});
                if (glm::any(glm::greaterThan(glm::abs(w - page - 0.5f), glm::vec2(0.1f)))) continue;
                const uint32_t px = uint32_t(page.x), pz = uint32_t(page.y);
                const glm::vec3 got = Pixel(hdr, sx, sy);
                EXPECT_NEAR(got.r, float(px * 17 % 256) / 255.0f, 0.01f) << "mip " << c.mip << " page " << px << ", " << pz;
                EXPECT_NEAR(got.g, float(pz * 31 % 256) / 255.0f, 0.01f) << "mip " << c.mip << " page " << px << ", " << pz;
                EXPECT_NEAR(got.b, 0.5f, 0.01f) << "mip " << c.mip;
                ++checked;
            }
        EXPECT_GE(checked, 2) << "mip " << c.mip;
        EXPECT_EQ(s_Renderer->rvt->cache.residentCount, pages.size()) << "mip " << c.mip;
        for (const auto& [px, pz] : pages) {
            const VirtualTextureSystem::PageEntry* e =
                s_Renderer->rvt->cache.Find({0, uint8_t(c.mip), uint16_t(px), uint16_t(pz)});
            EXPECT_TRUE(e && e->state == VirtualTextureSystem::PageState::Resident) << "mip " << c.mip << " " << px << ", " << pz;
        }
    }
}

// The view walks across the landscape and asks for more pages than the 16 slots hold: pages
// evict each other, and every entry left in the table names a slot that still holds a page over
// it, of the entry's mip.
TEST_F(TerrainGpuTest, EvictedPagesReadAsAbsent) {
    ASSERT_EQ(Console("r.terrain.test 1"), "r.terrain.test = 1");
    ASSERT_EQ(Console("r.rvt.enabled 1"), "r.rvt.enabled = 1");
    View view;
    view.half = {1.0f, 0.75f};
    std::vector<float> hdr;
    for (int step = 0; step < 8; ++step) {
        view.center = {100.0f + 3.0f * float(step), 61.5f};
        for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(Frame(view, hdr));
    }
    const RVTResidency& rvt = *s_Renderer->rvt;
    EXPECT_EQ(rvt.cache.residentCount, 16u);
    uint32_t entries = 0;
    for (uint32_t i = 0; i < rvt.pageTable.size(); ++i) {
        const uint32_t e = rvt.pageTable[i];
        if (e == 0) continue;
        ++entries;
        const uint32_t slot = (e & 0xFFu) + ((e >> 8) & 0xFFu) * rvt.SlotsPerRow(), mip = (e >> 16) & 0xFFu;
        ASSERT_LT(slot, rvt.cache.Slots().size());
        const auto& held = rvt.cache.Slots()[slot];
        EXPECT_TRUE(held.occupied);
        EXPECT_EQ(held.page.mip, mip);
        EXPECT_EQ(held.page.x, (i % 256) >> mip);
        EXPECT_EQ(held.page.y, (i / 256) >> mip);
    }
    EXPECT_GE(entries, 16u);
}

// A normal view with TAA on: a camera 12 m above the landscape looking across it. Within five
// frames the pages under at least 90% of the landscape's pixels are resident and show their
// placeholder colours (blue one half, red and green whole 8-bit steps), and no frame waited on
// the device for a page (the fills and the table upload are recorded into the frames).
TEST_F(TerrainGpuTest, UnderTaaThePagesOfAPerspectiveViewAreResidentWithinFiveFrames) {
    ASSERT_EQ(Console("r.terrain.test 1"), "r.terrain.test = 1");
    ASSERT_EQ(Console("r.rvt.enabled 1"), "r.rvt.enabled = 1");
    Renderer& r = *s_Renderer;
    r.taaEnabled = true;
    std::vector<float> hdr;
    View warmUp; // builds the landscape and its splat map before the counted frames
    ASSERT_TRUE(Frame(warmUp, hdr));
    // The second frame start runs the renderer's first reflection-probe capture, which waits.
    ASSERT_TRUE(Frame(warmUp, hdr));
    Console("r.rvt.invalidate");
    const glm::vec3 eye(128.0f, 12.0f, 60.0f);
    r.viewMatrix = glm::lookAtLH(eye, glm::vec3(128.0f, 0.0f, 120.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    r.projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), float(kWidth) / float(kHeight), 0.1f, 500.0f);
    r.projectionMatrix[1][1] *= -1.0f;
    const uint64_t submissionsBefore = vulkan::OneShotSubmissionCount();
    double share = 0.0;
    int landscape = 0;
    for (int frame = 0; frame < 5; ++frame) {
        r.BeginFrame();
        ASSERT_TRUE(r.IsFrameInProgress());
        LightByWhiteAmbientAlone(r);
        r.DrawScene(m_World, r.projectionMatrix * r.viewMatrix, eye, kNullEntity);
        r.EndFrame();
    }
    EXPECT_EQ(vulkan::OneShotSubmissionCount(), submissionsBefore) << "a frame waited on the device";
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(r.ReadPostImage(Renderer::PostImage::Hdr, hdr, w, h));
    int placeholder = 0;
    for (size_t i = 0; i + 3 < hdr.size(); i += 4) {
        if (hdr[i] + hdr[i + 1] + hdr[i + 2] < 0.01f) continue; // no landscape (nothing else is drawn)
        ++landscape;
        auto whole = [](float v) { return std::fabs(v * 255.0f - std::round(v * 255.0f)) < 0.1f; };
        placeholder += std::fabs(hdr[i + 2] - 128.0f / 255.0f) < 0.002f && whole(hdr[i]) && whole(hdr[i + 1]);
    }
    ASSERT_GT(landscape, int(kWidth * kHeight / 2));
    share = double(placeholder) / double(landscape);
    EXPECT_GE(share, 0.9) << placeholder << " of " << landscape << " landscape pixels";
    // And the last frame asked for almost nothing more.
    std::vector<uint32_t> texels;
    ASSERT_TRUE(r.ReadRVTFeedback((r.GetFrameIndex() + kFramesInFlight - 1) % kFramesInFlight, texels));
    const size_t asking = std::count_if(texels.begin(), texels.end(), [](uint32_t t) { return (t >> 24) != 0; });
    EXPECT_LE(asking, size_t(landscape) / 10);
    r.taaEnabled = false;
}

// The statistics line counts the read-back slot still holding the last frame's copy.
TEST_F(TerrainGpuTest, StatisticsLineCountsTheUndecodedReadback) {
    ASSERT_EQ(Console("r.terrain.test 1"), "r.terrain.test = 1");
    View view;
    std::vector<float> hdr;
    ASSERT_TRUE(Frame(view, hdr));
    ASSERT_EQ(Console("r.rvt.visualize 1"), "r.rvt.visualize = 1 (frames per log)");
    s_Log->Clear();
    ASSERT_TRUE(Frame(view, hdr));
    Console("r.rvt.visualize 0");
    EXPECT_EQ(s_Log->Count("pendingFb=1"), 1u) << "one line, one slot awaiting decoding";
}

// A new splat map while sampling is on drops the pages made from the old one; with sampling off
// the pages stay.
TEST_F(TerrainGpuTest, NewSplatMapDropsResidentPagesOnlyWhileSamplingIsOn) {
    const uint8_t texel[4] = {255, 0, 0, 0};
    for (const bool sampling : {false, true}) {
        Console(sampling ? "r.rvt.enabled 1" : "r.rvt.enabled 0");
        Console("r.rvt.request 7 9");
        ASSERT_EQ(s_Renderer->rvt->cache.residentCount, 1u);
        s_Renderer->SetTerrainSplatmap(1, 1, texel);
        EXPECT_EQ(s_Renderer->rvt->cache.residentCount, sampling ? 0u : 1u);
        EXPECT_EQ(s_Renderer->rvt->pageTable[9 * 256 + 7], sampling ? 0u : 0xFF000000u);
        Console("r.rvt.invalidate");
    }
}

class TerrainWithoutFeedbackGpuTest : public TerrainSuite<TerrainWithoutFeedbackGpuTest> {
protected:
    static void SetUpTestSuite() {
        detail::g_FailRendererStep = "rvt.feedback";
        OpenSuite("NyraEngine terrain test", kWidth, kHeight, [](Renderer& r) {
            test::UseSmallShadowMaps(r);
            r.SetRVTAtlasSize(512);
        });
        detail::g_FailRendererStep.clear();
    }
};

TEST_F(TerrainWithoutFeedbackGpuTest, TestLandscapeShowsTheSplatBlendThroughTwoOutputs) {
    EXPECT_TRUE(s_Log->Contains("[Rendering] Terrain pipeline created (RVT feedback inactive)"));
    EXPECT_FALSE(s_Renderer->TerrainFeedbackActive());
    ExpectSplatBlend();
    EXPECT_EQ(s_Renderer->PendingRVTFeedbackCount(), 0u);
}

} // namespace
} // namespace nyra::rhi
