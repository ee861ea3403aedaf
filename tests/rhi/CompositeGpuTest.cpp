// The composite pass on lavapipe against CPU statements of its formulas: every tone-map mode,
// exposure, vignette, the two grading steps, dither and the viewport override. The scene is a plane that fills the
// view, shown in the albedo + emissive view mode with a black base colour, so the HDR target
// holds exactly the plane's emissive colour (rounded to half floats). One renderer and window
// for the suite; validation is on and any validation error fails the suite.
#include "rhi/Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/packing.hpp>
#include <glm/trigonometric.hpp>
#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "RendererRig.h"
#include "TestSupport.h"
#include "core/Console.h"
#include "core/PlatformWindow.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

constexpr uint32_t kSize = 32;

// ---- The formulas, as the composite is specified ------------------------------------------------

float Half(float v) { return glm::unpackHalf1x16(glm::packHalf1x16(v)); }
glm::vec3 Half(glm::vec3 v) { return {Half(v.r), Half(v.g), Half(v.b)}; }

glm::vec3 Aces(glm::vec3 x) {
    return glm::clamp(x * (2.51f * x + 0.03f) / (x * (2.43f * x + 0.59f) + 0.14f), 0.0f, 1.0f);
}
glm::vec3 Reinhard(glm::vec3 x) { return x / (1.0f + x); }
// AgX: the published inset matrix, a log2 encoding from -12.47393 to +4.02607 EV over 16.5,
// clamped, then the sixth-order fit; no outset.
glm::vec3 AgX(glm::vec3 c) {
    c = glm::max(c, glm::vec3(0.0f));
    const glm::vec3 inset(0.842479062253094f * c.r + 0.0784335999999992f * c.g + 0.0792237451477643f * c.b,
                          0.0423282422610123f * c.r + 0.878468636469772f * c.g + 0.0791661274605434f * c.b,
                          0.0423756549057051f * c.r + 0.0784336f * c.g + 0.879142973793104f * c.b);
    glm::vec3 out;
    for (int i = 0; i < 3; ++i) {
        const float x = std::clamp((std::log2(std::max(inset[i], 1e-10f)) + 12.47393f) / 16.5f, 0.0f, 1.0f);
        const float p = 15.5f * std::pow(x, 6.0f) - 40.14f * std::pow(x, 5.0f) + 31.96f * std::pow(x, 4.0f) -
                        6.868f * x * x * x + 0.4298f * x * x + 0.1191f * x - 0.00232f;
        out[i] = std::clamp(p, 0.0f, 1.0f);
    }
    return out;
}
// Khronos PBR Neutral: knee 0.08 with offset 0.04, compression from 0.76, desaturation 0.15.
glm::vec3 Neutral(glm::vec3 c) {
    const float startCompression = 0.76f, desaturation = 0.15f;
    const float x = std::min({c.r, c.g, c.b});
    const float offset = x < 0.08f ? x - 6.25f * x * x : 0.04f;
    c -= offset;
    const float peak = std::max({c.r, c.g, c.b});
    if (peak < startCompression) return c;
    const float d = 1.0f - startCompression;
    const float newPeak = 1.0f - d * d / (peak + d - startCompression);
    c *= newPeak / peak;
    const float g = 1.0f - 1.0f / (desaturation * (peak - newPeak) + 1.0f);
    return glm::mix(c, glm::vec3(newPeak), g);
}
glm::vec3 ToneMap(int mode, glm::vec3 c) {
    switch (mode) {
    case 1: return Reinhard(c);
    case 2: return AgX(c);
    case 3: return Neutral(c);
    case 4: return glm::clamp(c, 0.0f, 1.0f);
    default: return Aces(c);
    }
}
glm::vec3 Grade(glm::vec3 c, float saturation, float contrast) {
    c = glm::pow(glm::max(c, glm::vec3(0.0f)) / 0.18f, glm::vec3(contrast)) * 0.18f;
    const float luma = glm::dot(c, glm::vec3(0.299f, 0.587f, 0.114f));
    return glm::clamp(glm::mix(glm::vec3(luma), c, saturation), 0.0f, 1.0f);
}
float SrgbEncode(float c) {
    c = std::clamp(c, 0.0f, 1.0f);
    return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}
glm::ivec3 Display(glm::vec3 c) {
    glm::ivec3 out;
    for (int i = 0; i < 3; ++i) out[i] = static_cast<int>(std::lround(SrgbEncode(c[i]) * 255.0f));
    return out;
}

// ---- The frame -----------------------------------------------------------------------------------

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    glm::ivec3 At(int x, int y) const {
        const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
        return {p[0], p[1], p[2]};
    }
};

class CompositeGpuTest : public test::RendererSuiteTest<CompositeGpuTest> {
protected:
    static void SetUpTestSuite() {
        OpenSuite("NyraEngine composite test", kSize, kSize);
    }

    void SetUp() override {
        RendererSuiteTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Renderer& r = *s_Renderer;
        // Every switch at its neutral value; each test turns on what it checks.
        r.groundPlaneEnabled = false;
        r.viewMode = 1;
        r.tonemapMode = 4;
        r.exposureStops = 0.0f;
        r.vignetteIntensity = 0.0f;
        r.ditherStrength = 0.0f;
        r.gradeSaturation = 1.0f;
        r.gradeContrast = 1.0f;
        r.bloomEnabled = false;
        r.fxaaEnabled = false;
        r.ssaoEnabled = false;
        r.ssrEnabled = false;
        r.fogEnabled = false;
        r.aerialEnabled = false;
        r.lensFlareIntensity = 0.0f;
        r.viewMatrix = glm::lookAtLH(glm::vec3(0, 4, 0), glm::vec3(0, 0, 0), glm::vec3(0, 0, 1));
        r.projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), 1.0f, 0.1f, 100.0f);
        r.projectionMatrix[1][1] *= -1.0f;
    }

    // A frame of the view-filling plane glowing `emissive`.
    std::optional<Image> Render(glm::vec3 emissive) {
        core::World world;
        const EntityID plane = world.CreateEntity();
        Transform t;
        t.scale = glm::vec3(100.0f, 1.0f, 100.0f);
        world.AddComponent(plane, t);
        MeshComponent mesh;
        mesh.meshID = 1;
        world.AddComponent(plane, mesh);
        MaterialParams material;
        material.baseColor = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        material.emissive = emissive;
        world.AddComponent(plane, material);
        return RenderWorld(world, 2);
    }

    // `frames` frames of the world; the capture of the last one.
    std::optional<Image> RenderWorld(core::World& world, int frames) {
        Renderer& r = *s_Renderer;
        const std::string path = m_Dir / "frame.png";
        for (int i = 0; i < frames; ++i) {
            r.BeginFrame();
            if (!r.IsFrameInProgress()) return std::nullopt;
            r.DrawScene(world, r.projectionMatrix * r.viewMatrix, glm::vec3(0, 4, 0), kNullEntity);
            if (i == frames - 1 && !r.RequestSwapchainCapture(path)) return std::nullopt;
            r.EndFrame();
        }
        if (!r.CaptureSwapchainToPNG(path)) return std::nullopt;
        Image img;
        int n = 0;
        stbi_uc* data = stbi_load(path.c_str(), &img.w, &img.h, &n, 4);
        if (!data) return std::nullopt;
        img.px.assign(data, data + static_cast<size_t>(img.w) * img.h * 4);
        stbi_image_free(data);
        return img;
    }

    static void ExpectNear(glm::ivec3 got, glm::ivec3 want, const std::string& what) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 2) << what << " channel " << c;
    }
    test::TempDir m_Dir;
};

// One colour below, one inside and one above the knees of the curves.
const glm::vec3 kHdr(0.05f, 0.4f, 2.5f);

TEST_F(CompositeGpuTest, EveryToneMapModeFollowsItsFormula) {
    struct Case {
        uint32_t mode;
        const char* name;
    };
    const Case cases[] = {{0, "ACES"}, {1, "Reinhard"}, {2, "AgX"}, {3, "PBR Neutral"}, {4, "clamp"}, {7, "out of range: ACES"}};
    for (const Case& c : cases) {
        s_Renderer->tonemapMode = c.mode;
        const std::optional<Image> img = Render(kHdr);
        ASSERT_TRUE(img) << c.name;
        ExpectNear(img->At(kSize / 2, kSize / 2), Display(ToneMap(static_cast<int>(c.mode), Half(kHdr))), c.name);
        ExpectNear(img->At(3, kSize - 4), img->At(kSize / 2, kSize / 2), std::string(c.name) + " is uniform");
    }
}

TEST_F(CompositeGpuTest, ExposureScalesBeforeToneMapping) {
    s_Renderer->tonemapMode = 1;
    s_Renderer->exposureStops = 1.5f;
    const std::optional<Image> img = Render(kHdr);
    ASSERT_TRUE(img);
    ExpectNear(img->At(kSize / 2, kSize / 2), Display(Reinhard(Half(kHdr) * std::exp2(1.5f))), "exposure");
}

// Exposure beyond what a float's 2^stops holds (2^128 is inf, and 0 x inf NaN, which AgX and
// PBR Neutral spread over the pixel's channels) still turns a lit frame white under every
// curve, and leaves a channel without light dark; a deep negative one turns it black; a NaN
// setting (which r.exposure refuses, but the setting can hold) exposes by nothing.
TEST_F(CompositeGpuTest, AHugeExposureTurnsTheFrameWhiteUnderEveryCurve) {
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* command; // through r.exposure, else `stops` set directly
        float stops;
        glm::ivec3 want; // {-1}: the frame of exposure 0
    };
    const Case cases[] = {{"r.exposure 129", 0.0f, glm::ivec3(255)}, {"r.exposure 200", 0.0f, glm::ivec3(255)},
                          {"r.exposure 1e6", 0.0f, glm::ivec3(255)}, {nullptr, inf, glm::ivec3(255)},
                          {"r.exposure -200", 0.0f, glm::ivec3(0)},  {nullptr, std::nanf(""), glm::ivec3(-1)}};
    for (const glm::vec3 colour : {kHdr, glm::vec3(0.0f, 0.4f, 2.5f)})
        for (const uint32_t mode : {0u, 1u, 2u, 3u, 4u}) {
            s_Renderer->tonemapMode = mode;
            for (const Case& c : cases) {
                if (c.command) (void)console.Execute(c.command);
                else s_Renderer->exposureStops = c.stops;
                const std::optional<Image> img = Render(colour);
                const std::string what = std::string(c.command ? c.command : "stops ") + (c.command ? "" : std::to_string(c.stops)) +
                                         ", tone map " + std::to_string(mode) + ", red " + std::to_string(colour.r);
                ASSERT_TRUE(img) << what;
                glm::ivec3 want = c.want.x >= 0 ? c.want : Display(ToneMap(static_cast<int>(mode), Half(colour)));
                if (colour.r == 0.0f && c.want.x == 255) want.r = Display(ToneMap(static_cast<int>(mode), glm::vec3(0.0f, 65504.0f, 65504.0f))).r;
                for (const glm::ivec2 p : {glm::ivec2(kSize / 2, kSize / 2), glm::ivec2(1, 1), glm::ivec2(kSize - 2, kSize - 3)})
                    ExpectNear(img->At(p.x, p.y), want, what);
            }
        }
    EXPECT_EQ(console.Execute("r.exposure 0"), "r.exposure = 0.000000");
}

TEST_F(CompositeGpuTest, GradingAppliesContrastThenSaturation) {
    const glm::vec3 colour(0.6f, 0.3f, 0.1f);
    struct Case {
        float saturation, contrast;
    };
    for (const Case c : {Case{0.3f, 1.0f}, Case{1.0f, 1.4f}, Case{1.6f, 0.8f}}) {
        s_Renderer->gradeSaturation = c.saturation;
        s_Renderer->gradeContrast = c.contrast;
        const std::optional<Image> img = Render(colour);
        ASSERT_TRUE(img);
        ExpectNear(img->At(kSize / 2, kSize / 2), Display(Grade(Half(colour), c.saturation, c.contrast)),
                   "saturation " + std::to_string(c.saturation) + " contrast " + std::to_string(c.contrast));
    }
}

TEST_F(CompositeGpuTest, VignetteDarkensTowardsTheCorners) {
    const glm::vec3 colour(0.5f, 0.5f, 0.5f);
    s_Renderer->vignetteIntensity = 0.8f;
    const std::optional<Image> img = Render(colour);
    ASSERT_TRUE(img);
    for (const glm::ivec2 p : {glm::ivec2(kSize / 2, kSize / 2), glm::ivec2(0, 0), glm::ivec2(kSize - 1, 4), glm::ivec2(6, 20)}) {
        const glm::vec2 d = (glm::vec2(p) + 0.5f) / float(kSize) - 0.5f;
        const float t = std::clamp((4.0f * glm::dot(d, d) - 0.4f) / 1.2f, 0.0f, 1.0f);
        const float v = 1.0f - 0.8f * t * t * (3.0f - 2.0f * t);
        ExpectNear(img->At(p.x, p.y), Display(Half(colour) * v), "vignette at " + std::to_string(p.x) + "," + std::to_string(p.y));
    }
}

// With the viewport override the frame is drawn into the rectangle (its uv runs over the
// rectangle, so the vignette darkens the rectangle's corners) and the rest of the image keeps
// the composite's clear colour; a rectangle 1 pixel wide keeps the whole image's viewport but
// still cuts the drawing to its scissor; one that is not finite is ignored.
TEST_F(CompositeGpuTest, ViewportOverrideDrawsTheFrameIntoItsRectangle) {
    const glm::vec3 colour(0.5f, 0.5f, 0.5f);
    const glm::ivec3 clear = Display(glm::vec3(0.0116f));
    Renderer& r = *s_Renderer;
    r.vignetteIntensity = 0.8f;
    r.viewportOverride = true;
    auto vignetted = [&](glm::vec2 uv) {
        const glm::vec2 d = uv - 0.5f;
        const float t = std::clamp((4.0f * glm::dot(d, d) - 0.4f) / 1.2f, 0.0f, 1.0f);
        return Display(Half(colour) * (1.0f - 0.8f * t * t * (3.0f - 2.0f * t)));
    };
    struct Case {
        glm::vec4 rect;
        glm::vec4 viewport; // where the frame's uv runs
    };
    for (const Case& c : {Case{{8, 4, 16, 12}, {8, 4, 16, 12}}, Case{{5, 0, 1, 32}, {0, 0, float(kSize), float(kSize)}}}) {
        r.viewportOverrideRect = c.rect;
        const std::optional<Image> img = Render(colour);
        ASSERT_TRUE(img);
        for (int y = 0; y < int(kSize); ++y)
            for (int x = 0; x < int(kSize); ++x) {
                const bool inside = x >= c.rect.x && x < c.rect.x + c.rect.z && y >= c.rect.y && y < c.rect.y + c.rect.w;
                const glm::vec2 uv = (glm::vec2(x, y) + 0.5f - glm::vec2(c.viewport)) / glm::vec2(c.viewport.z, c.viewport.w);
                ExpectNear(img->At(x, y), inside ? vignetted(uv) : clear,
                           "rectangle width " + std::to_string(c.rect.z) + " at " + std::to_string(x) + "," + std::to_string(y));
            }
    }
    // A rectangle that is not finite is ignored: the whole image.
    r.viewportOverrideRect = glm::vec4(std::nanf(""), 0.0f, 16.0f, 16.0f);
    const std::optional<Image> whole = Render(colour);
    ASSERT_TRUE(whole);
    for (const glm::ivec2 p : {glm::ivec2(0, 0), glm::ivec2(kSize / 2, kSize / 2), glm::ivec2(kSize - 1, kSize - 1)})
        ExpectNear(whole->At(p.x, p.y), vignetted((glm::vec2(p) + 0.5f) / float(kSize)), "a rectangle that is not finite");
    r.viewportOverride = false;
}

TEST_F(CompositeGpuTest, DitherSpreadsEachPixelWithinItsStrengthAroundTheColour) {
    const glm::vec3 colour(0.2f, 0.2f, 0.2f);
    const glm::ivec3 flat = Display(Half(colour));
    s_Renderer->ditherStrength = 16.0f / 255.0f;
    const std::optional<Image> img = Render(colour);
    ASSERT_TRUE(img);
    // Dither adds (n - 0.5) x strength to the display-encoded value, n in [0, 1): at most half
    // the strength (8 levels) either way, spread over the frame, centred on the colour.
    double sum = 0.0;
    int low = 0, high = 0;
    for (int y = 0; y < img->h; ++y) {
        for (int x = 0; x < img->w; ++x) {
            const int offset = img->At(x, y).g - flat.g;
            EXPECT_LE(std::abs(offset), 9) << x << "," << y;
            sum += offset;
            low += offset <= -4;
            high += offset >= 4;
        }
    }
    const int pixels = img->w * img->h;
    EXPECT_NEAR(sum / pixels, 0.0, 1.5);
    EXPECT_GT(low, pixels / 8);
    EXPECT_GT(high, pixels / 8);
}

} // namespace
} // namespace nyra::rhi

namespace nyra::rhi {
namespace {

// TAA is on by default: a uniform change of colour shows at once, because the history is
// clamped to the current frame's neighbourhood before it is blended.
TEST_F(CompositeGpuTest, TemporalHistoryIsClampedToTheCurrentFrame) {
    ASSERT_TRUE(s_Renderer->taaEnabled);
    ASSERT_TRUE(Render(glm::vec3(3.0f, 0.0f, 0.0f)));
    const glm::vec3 blue(0.0f, 0.1f, 0.8f);
    const std::optional<Image> img = Render(blue);
    ASSERT_TRUE(img);
    ExpectNear(img->At(kSize / 2, kSize / 2), Display(ToneMap(4, Half(blue))), "after red");
}

// A cube's edges move with the jitter and blend with the history: after a reset the capture
// is the same whatever was drawn before.
TEST_F(CompositeGpuTest, ResetTemporalAccumulationMakesACaptureIndependentOfEarlierFrames) {
    core::World world;
    const EntityID cube = world.CreateEntity();
    Transform t;
    t.scale = glm::vec3(1.3f);
    t.rotation = glm::angleAxis(glm::radians(30.0f), glm::vec3(0, 1, 0));
    world.AddComponent(cube, t);
    MeshComponent mesh;
    mesh.meshID = 0;
    world.AddComponent(cube, mesh);
    MaterialParams material;
    material.baseColor = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    material.emissive = glm::vec3(0.9f, 0.7f, 0.2f);
    world.AddComponent(cube, material);
    Renderer& r = *s_Renderer;
    ASSERT_TRUE(RenderWorld(world, 2)); // the first frames of a new renderer also settle its lighting

    r.ResetTemporalAccumulation();
    const std::optional<Image> first = RenderWorld(world, 3);
    ASSERT_TRUE(first);
    const glm::mat4 view = r.viewMatrix;
    r.viewMatrix = glm::lookAtLH(glm::vec3(1, 4, 0.5f), glm::vec3(0, 0, 0), glm::vec3(0, 0, 1));
    ASSERT_TRUE(RenderWorld(world, 5));
    r.viewMatrix = view;
    r.ResetTemporalAccumulation();
    const std::optional<Image> second = RenderWorld(world, 3);
    ASSERT_TRUE(second);
    ASSERT_EQ(first->px.size(), second->px.size());
    EXPECT_TRUE(first->px == second->px);
    EXPECT_NE(first->At(kSize / 2, kSize / 2), first->At(1, 1)) << "the cube is in view";
}

} // namespace
} // namespace nyra::rhi
