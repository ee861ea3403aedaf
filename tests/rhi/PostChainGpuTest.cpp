// The post chain on lavapipe at 160 x 120: motion vectors, the TAA resolve without and with
// history, the first and second upscaled frames, bloom against its formula, every composite
// effect behind its switch and each composite variant against the every-effect shader. One
// renderer and window for the suite; validation is on and any validation error fails the test.
#include "rhi/Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>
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
#include "rhi/private/renderer/post/CompositeVariant.h"
#include "core/Console.h"
#include "rhi/private/renderer/post/PostMath.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

constexpr uint32_t kWidth = 160, kHeight = 120;

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    glm::ivec3 At(int x, int y) const {
        const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
        return {p[0], p[1], p[2]};
    }
};

struct Floats {
    std::vector<float> v;
    uint32_t w = 0, h = 0, channels = 4;
    glm::vec4 At(uint32_t x, uint32_t y) const {
        const float* p = &v[(static_cast<size_t>(y) * w + x) * channels];
        return channels == 4 ? glm::vec4(p[0], p[1], p[2], p[3]) : glm::vec4(p[0], p[1], 0.0f, 0.0f);
    }
};

class PostChainGpuTest : public test::RendererSuiteTest<PostChainGpuTest> {
protected:
    static void SetUpTestSuite() {
        OpenSuite("NyraEngine post chain test", kWidth, kHeight);
    }

    void SetUp() override {
        RendererSuiteTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Renderer& r = *s_Renderer;
        test::ShowHdrColoursAsTheyAre(r);
        r.bloomThreshold = 1.0f;
        r.bloomIntensity = 0.6f;
        r.taaSharpness = 0.3f;
        r.sunOverride = true;
        r.projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), float(kWidth) / float(kHeight), 0.1f, 500.0f);
        r.projectionMatrix[1][1] *= -1.0f;
        LookFromAbove(glm::vec3(0, 4, 0));
        r.ResetTemporalAccumulation();
    }

    static void LookFromAbove(glm::vec3 eye) {
        s_Renderer->viewMatrix = glm::lookAtLH(eye, eye - glm::vec3(0, eye.y, 0), glm::vec3(0, 0, 1));
        s_Eye = eye;
    }

    // Mesh `meshID` (0 the cube, 1 the plane) placed at `t`, black but glowing `emissive`.
    static EntityID AddGlowing(core::World& world, uint32_t meshID, const Transform& t, glm::vec3 emissive) {
        const EntityID entity = world.CreateEntity();
        world.AddComponent(entity, t);
        MeshComponent mesh;
        mesh.meshID = meshID;
        world.AddComponent(entity, mesh);
        MaterialParams material;
        material.baseColor = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        material.emissive = emissive;
        world.AddComponent(entity, material);
        return entity;
    }
    // A plane filling the view from above, glowing `emissive`.
    static void AddPlane(core::World& world, glm::vec3 emissive) {
        Transform t;
        t.scale = glm::vec3(200.0f, 1.0f, 200.0f);
        AddGlowing(world, 1, t, emissive);
    }
    // A turned, bright cube on a dim plane, seen at an angle with the sky behind: edges,
    // creases, depth steps and pixels above the bloom threshold.
    static void AddCubeScene(core::World& world) {
        AddPlane(world, glm::vec3(0.25f, 0.3f, 0.35f));
        Transform t;
        t.position = glm::vec3(0.0f, 0.5f, 0.0f);
        t.rotation = glm::angleAxis(glm::radians(30.0f), glm::vec3(0, 1, 0));
        AddGlowing(world, 0, t, glm::vec3(2.5f, 0.8f, 0.2f));
        s_Renderer->viewMatrix = glm::lookAtLH(glm::vec3(0, 1.6f, -3.0f), glm::vec3(0, 0.4f, 0), glm::vec3(0, 1, 0));
        s_Eye = glm::vec3(0, 1.6f, -3.0f);
    }

    // `frames` frames; the capture of the last one when asked for.
    static std::optional<Image> RenderWorld(core::World& world, int frames, bool capture = true) {
        Renderer& r = *s_Renderer;
        test::TempDir dir;
        const std::string path = dir / "frame.png";
        for (int i = 0; i < frames; ++i) {
            r.BeginFrame();
            if (!r.IsFrameInProgress()) return std::nullopt;
            r.DrawScene(world, r.projectionMatrix * r.viewMatrix, s_Eye, kNullEntity);
            if (capture && i == frames - 1 && !r.RequestSwapchainCapture(path)) return std::nullopt;
            r.EndFrame();
        }
        if (!capture) return Image{};
        if (!r.CaptureSwapchainToPNG(path)) return std::nullopt;
        Image img;
        int n = 0;
        stbi_uc* data = stbi_load(path.c_str(), &img.w, &img.h, &n, 4);
        if (!data) return std::nullopt;
        img.px.assign(data, data + static_cast<size_t>(img.w) * img.h * 4);
        stbi_image_free(data);
        return img;
    }

    static std::optional<Floats> Read(Renderer::PostImage which) {
        Floats f;
        f.channels = which == Renderer::PostImage::MotionVectors ? 2 : 4;
        if (!s_Renderer->ReadPostImage(which, f.v, f.w, f.h)) return std::nullopt;
        return f;
    }

    static int CountDifferent(const Image& a, const Image& b, int threshold) {
        int n = 0;
        for (int y = 0; y < a.h; ++y)
            for (int x = 0; x < a.w; ++x) {
                const glm::ivec3 d = glm::abs(a.At(x, y) - b.At(x, y));
                n += std::max({d.x, d.y, d.z}) >= threshold;
            }
        return n;
    }
    static inline glm::vec3 s_Eye{0.0f};
};

TEST_F(PostChainGpuTest, MotionVectorsAreZeroForAStaticCameraAndFollowATranslation) {
    Renderer& r = *s_Renderer;
    r.taaEnabled = true; // the motion pass runs with TAA
    core::World world;
    AddPlane(world, glm::vec3(0.5f));
    ASSERT_TRUE(RenderWorld(world, 2, false));
    std::optional<Floats> still = Read(Renderer::PostImage::MotionVectors);
    ASSERT_TRUE(still);
    ASSERT_EQ(still->w, kWidth);
    float largest = 0.0f;
    for (float v : still->v) largest = std::max(largest, std::fabs(v));
    EXPECT_LT(largest, 1e-3f) << "a static camera gives no motion";

    // Move the camera by 0.5 m along x: every point of the plane moves the other way on screen.
    const glm::mat4 before = r.projectionMatrix * r.viewMatrix;
    LookFromAbove(glm::vec3(0.5f, 4, 0));
    const glm::mat4 after = r.projectionMatrix * r.viewMatrix;
    ASSERT_TRUE(RenderWorld(world, 1, false));
    const std::optional<Floats> moved = Read(Renderer::PostImage::MotionVectors);
    ASSERT_TRUE(moved);
    for (const glm::uvec2 p : {glm::uvec2(80, 60), glm::uvec2(20, 15), glm::uvec2(140, 100)}) {
        const glm::vec2 uv = (glm::vec2(p) + 0.5f) / glm::vec2(kWidth, kHeight);
        // The plane's depth at that pixel: the point on y = 0 under it.
        const glm::mat4 inv = glm::inverse(after);
        glm::vec4 a = inv * glm::vec4(uv * 2.0f - 1.0f, 0.0f, 1.0f), b = inv * glm::vec4(uv * 2.0f - 1.0f, 1.0f, 1.0f);
        const glm::vec3 o = glm::vec3(a) / a.w, d = glm::vec3(b) / b.w - o;
        const glm::vec3 hit = o + d * (-o.y / d.y);
        const glm::vec4 clip = after * glm::vec4(hit, 1.0f);
        const glm::vec2 expected = MotionVector(uv, clip.z / clip.w, inv, before);
        const glm::vec4 got = moved->At(p.x, p.y);
        EXPECT_NEAR(got.x, expected.x, 2e-3f) << p.x << "," << p.y;
        EXPECT_NEAR(got.y, expected.y, 2e-3f) << p.x << "," << p.y;
        EXPECT_GT(std::fabs(expected.x), 0.05f);
    }
}

TEST_F(PostChainGpuTest, TaaWithoutHistoryShowsTheCurrentFrame) {
    Renderer& r = *s_Renderer;
    r.taaEnabled = true;
    r.taaSharpness = 0.0f;
    core::World world;
    AddCubeScene(world);
    // A different history first, then a reset: the next resolve must not blend it in.
    ASSERT_TRUE(RenderWorld(world, 3, false));
    r.viewMatrix = glm::lookAtLH(glm::vec3(1.5f, 2.0f, -2.0f), glm::vec3(0), glm::vec3(0, 1, 0));
    ASSERT_TRUE(RenderWorld(world, 2, false));
    AddCubeScene(world); // the camera of the scene again
    r.ResetTemporalAccumulation();
    ASSERT_TRUE(RenderWorld(world, 1, false));
    const std::optional<Floats> hdr = Read(Renderer::PostImage::Hdr);
    const std::optional<Floats> taa = Read(Renderer::PostImage::TaaOutput);
    ASSERT_TRUE(hdr && taa);
    ASSERT_EQ(hdr->v.size(), taa->v.size());
    size_t off = 0;
    for (size_t i = 0; i < hdr->v.size(); i += 4)
        for (int c = 0; c < 3; ++c) off += std::fabs(hdr->v[i + c] - taa->v[i + c]) > 2e-3f * (1.0f + hdr->v[i + c]);
    EXPECT_EQ(off, 0u);
}

// Reads a w x h RGBA image at (x, y) clamped to its edge, as the clamp-to-edge samplers do.
glm::vec3 Clamped(const Floats& f, int x, int y) {
    return glm::vec3(f.At(uint32_t(std::clamp(x, 0, int(f.w) - 1)), uint32_t(std::clamp(y, 0, int(f.h) - 1))));
}
// A bilinear sample of `f` at uv, clamp to edge.
glm::vec3 Bilinear(const Floats& f, glm::vec2 uv) {
    const glm::vec2 p = uv * glm::vec2(f.w, f.h) - 0.5f;
    const glm::ivec2 b(glm::floor(p));
    const glm::vec2 t = p - glm::vec2(b);
    return glm::mix(glm::mix(Clamped(f, b.x, b.y), Clamped(f, b.x + 1, b.y), t.x),
                    glm::mix(Clamped(f, b.x, b.y + 1), Clamped(f, b.x + 1, b.y + 1), t.x), t.y);
}
// The history clamped to the box of YCoCg colours of the current frame around uv: a 3 x 3
// neighbourhood of `current` taken `texel` apart (bilinear samples).
glm::vec3 ClampToNeighbourhood(glm::vec3 history, const Floats& current, glm::vec2 uv, glm::vec2 texel) {
    glm::vec3 lo(1e10f), hi(-1e10f);
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x) {
            const glm::vec3 c = RgbToYCoCg(Bilinear(current, uv + glm::vec2(x, y) * texel));
            lo = glm::min(lo, c);
            hi = glm::max(hi, c);
        }
    return YCoCgToRgb(glm::clamp(RgbToYCoCg(history), lo, hi));
}
// Pixels of `got` farther than half-float rounding from `want`.
size_t Off(const Floats& got, const std::vector<glm::vec3>& want) {
    size_t off = 0;
    for (uint32_t y = 0; y < got.h; ++y)
        for (uint32_t x = 0; x < got.w; ++x) {
            const glm::vec3 g(got.At(x, y)), w = want[size_t(y) * got.w + x];
            for (int c = 0; c < 3; ++c) off += std::fabs(g[c] - w[c]) > 3e-3f * (1.0f + std::fabs(w[c]));
        }
    return off;
}

// With a still camera the history is this pixel's output of the frame before: TAA sharpens the
// current frame's sample against its four neighbours, clamps the history to the current
// frame's neighbourhood and keeps 90 % of it. The cube's edges move with the jitter and its
// colour changes, so the history differs from the current frame there.
TEST_F(PostChainGpuTest, TaaSharpensTheFrameThenBlendsTheClampedHistory) {
    Renderer& r = *s_Renderer;
    r.taaEnabled = true;
    for (const float sharpness : {0.0f, 0.3f}) {
        r.taaSharpness = sharpness;
        core::World world;
        AddCubeScene(world);
        r.ResetTemporalAccumulation();
        ASSERT_TRUE(RenderWorld(world, 1, false));
        const std::optional<Floats> history = Read(Renderer::PostImage::TaaOutput);
        world.Each<MaterialParams>([](EntityID, MaterialParams& m) { m.emissive *= 0.6f; });
        ASSERT_TRUE(RenderWorld(world, 1, false));
        const std::optional<Floats> current = Read(Renderer::PostImage::Hdr);
        const std::optional<Floats> taa = Read(Renderer::PostImage::TaaOutput);
        ASSERT_TRUE(history && current && taa);
        const glm::vec2 texel = 1.0f / glm::vec2(kWidth, kHeight);
        std::vector<glm::vec3> want(size_t(kWidth) * kHeight);
        int blended = 0;
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                const glm::vec2 uv = (glm::vec2(x, y) + 0.5f) * texel;
                glm::vec3 c = Clamped(*current, int(x), int(y));
                const glm::vec3 lowpass = 0.25f * (Clamped(*current, int(x) + 1, int(y)) + Clamped(*current, int(x) - 1, int(y)) +
                                                   Clamped(*current, int(x), int(y) + 1) + Clamped(*current, int(x), int(y) - 1));
                if (sharpness > 0.0f) c = glm::max(c + (c - lowpass) * sharpness, glm::vec3(0.0f));
                const glm::vec3 kept = ClampToNeighbourhood(Clamped(*history, int(x), int(y)), *current, uv, texel);
                const glm::vec3 out = glm::mix(kept, c, 0.1f);
                blended += glm::length(out - c) > 0.02f;
                want[size_t(y) * kWidth + x] = out;
            }
        EXPECT_GT(blended, 30) << "the history differs from the frame along the edges";
        EXPECT_EQ(Off(*taa, want), 0u) << "sharpness " << sharpness;
    }
}

// The second upscaled frame: the spatial upsample blended with the display-size history (90 %
// of it) clamped to the low-resolution neighbourhood; the camera stands still, the cube's
// colour changes.
TEST_F(PostChainGpuTest, SecondUpscaledFrameBlendsTheClampedHistory) {
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    ASSERT_EQ(console.Execute("r.renderScale 0.5"), "r.renderScale = 0.500000");
    core::World world;
    AddCubeScene(world);
    ASSERT_TRUE(RenderWorld(world, 1, false));
    const std::optional<Floats> history = Read(Renderer::PostImage::UpscaleOutput);
    world.Each<MaterialParams>([](EntityID, MaterialParams& m) { m.emissive *= 0.6f; });
    ASSERT_TRUE(RenderWorld(world, 1, false));
    const std::optional<Floats> low = Read(Renderer::PostImage::Hdr);
    const std::optional<Floats> up = Read(Renderer::PostImage::UpscaleOutput);
    const std::optional<Floats> motion = Read(Renderer::PostImage::MotionVectors);
    EXPECT_EQ(console.Execute("r.renderScale 1"), "r.renderScale = 1.000000");
    ASSERT_TRUE(history && low && up && motion);
    ASSERT_EQ(up->w, kWidth);
    for (float v : motion->v) ASSERT_LT(std::fabs(v), 1e-4f) << "a still camera";
    const TexelFetch fetch = [&](int x, int y) { return glm::vec3(low->At(uint32_t(x), uint32_t(y))); };
    const glm::vec2 lowTexel = 1.0f / glm::vec2(low->w, low->h);
    std::vector<glm::vec3> want(size_t(kWidth) * kHeight);
    int blended = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const glm::vec2 uv = (glm::vec2(x, y) + 0.5f) / glm::vec2(kWidth, kHeight);
            const glm::vec3 spatial = FsrEasuLite(fetch, low->w, low->h, uv);
            const glm::vec3 past = ClampToNeighbourhood(Clamped(*history, int(x), int(y)), *low, uv, lowTexel);
            want[size_t(y) * kWidth + x] = glm::mix(spatial, past, 0.9f);
            blended += glm::length(want[size_t(y) * kWidth + x] - spatial) > 0.02f;
        }
    EXPECT_GT(blended, 30) << "the history differs from the frame along the edges";
    EXPECT_EQ(Off(*up, want), 0u);
}

// The unsharp mask sharpens each frame before the blend: a still view converges to the
// average of the sharpened frames. Sharpened inside the history, the mask compounded frame
// after frame, every edge pixel ran to the ends of its neighbourhood and flickered with the
// jitter (the bright and dark dashes along thin lines).
TEST_F(PostChainGpuTest, TaaSharpeningDoesNotCompoundInTheHistory) {
    Renderer& r = *s_Renderer;
    r.taaEnabled = true;
    core::World world;
    AddCubeScene(world);
    auto converged = [&](float sharpness, Floats& last, Floats& before) {
        r.taaSharpness = sharpness;
        r.ResetTemporalAccumulation();
        ASSERT_TRUE(RenderWorld(world, 47, false));
        const std::optional<Floats> a = Read(Renderer::PostImage::TaaOutput);
        ASSERT_TRUE(RenderWorld(world, 1, false));
        const std::optional<Floats> b = Read(Renderer::PostImage::TaaOutput);
        ASSERT_TRUE(a && b);
        before = *a;
        last = *b;
    };
    Floats plain, plainBefore, sharp, sharpBefore;
    converged(0.0f, plain, plainBefore);
    converged(0.3f, sharp, sharpBefore);
    ASSERT_EQ(plain.v.size(), sharp.v.size());
    // Per pixel, relative to the scene's brightness there: how far sharpening moved the
    // converged colour, and how much it changes from one frame to the next.
    double moved = 0.0, flicker = 0.0, plainFlicker = 0.0;
    for (size_t i = 0; i < plain.v.size(); i += 4) {
        for (int c = 0; c < 3; ++c) {
            const float scale = 0.1f + plain.v[i + c];
            moved += std::fabs(sharp.v[i + c] - plain.v[i + c]) / scale;
            flicker += std::fabs(sharp.v[i + c] - sharpBefore.v[i + c]) / scale;
            plainFlicker += std::fabs(plain.v[i + c] - plainBefore.v[i + c]) / scale;
        }
    }
    const double samples = static_cast<double>(plain.v.size() / 4 * 3);
    moved /= samples;
    flicker /= samples;
    plainFlicker /= samples;
    // Measured: sharpened before the blend 0.0007 moved and 0.0008 flicker against 0.0006
    // without sharpening; sharpened in the history 0.013 and 0.003.
    EXPECT_GT(moved, 0.0) << "the mask sharpens";
    EXPECT_LT(moved, 0.004);
    EXPECT_LT(flicker, 3.0 * plainFlicker + 1e-4) << "unsharpened, a still view flickers by " << plainFlicker;
}

// A grey box moves above a floor of thin bright stripes while the camera stands still. The
// motion vectors are the camera's, so where the box was the history still shows the box; every
// 3 x 3 neighbourhood there spans dark floor and bright stripe, so the colour clamp keeps the
// grey, and the box left a copy of itself. The history saw a nearer surface than the floor, and
// is dropped: there the frame is the current one.
TEST_F(PostChainGpuTest, TaaDropsTheHistoryOfASurfaceThatMovedAway) {
    Renderer& r = *s_Renderer;
    r.taaEnabled = true;
    r.taaSharpness = 0.0f;
    core::World world;
    AddPlane(world, glm::vec3(0.05f));
    for (int i = -26; i <= 26; ++i) {
        Transform stripe;
        stripe.position = glm::vec3(0.12f * float(i), 0.02f, 0.0f);
        stripe.scale = glm::vec3(0.05f, 0.02f, 6.0f);
        AddGlowing(world, 0, stripe, glm::vec3(1.0f));
    }
    Transform t;
    t.position = glm::vec3(-0.8f, 2.0f, 0.0f);
    t.scale = glm::vec3(0.6f);
    const EntityID box = AddGlowing(world, 0, t, glm::vec3(0.5f));
    r.ResetTemporalAccumulation();
    ASSERT_TRUE(RenderWorld(world, 2, false));
    const std::optional<Floats> before = Read(Renderer::PostImage::Hdr);
    world.GetComponent<Transform>(box)->position.x = 0.8f;
    ASSERT_TRUE(RenderWorld(world, 1, false));
    const std::optional<Floats> now = Read(Renderer::PostImage::Hdr);
    const std::optional<Floats> taa = Read(Renderer::PostImage::TaaOutput);
    ASSERT_TRUE(before && now && taa);
    auto grey = [](glm::vec4 c) { return std::fabs(c.x - 0.5f) < 0.05f && std::fabs(c.y - 0.5f) < 0.05f && std::fabs(c.z - 0.5f) < 0.05f; };
    int uncovered = 0, copies = 0, kept = 0, still = 0;
    for (uint32_t y = 1; y + 1 < kHeight; ++y)
        for (uint32_t x = 1; x + 1 < kWidth; ++x) {
            const glm::vec3 c(now->At(x, y)), out(taa->At(x, y));
            if (grey(before->At(x, y)) && !grey(now->At(x, y))) {
                ++uncovered;
                copies += glm::length(out - c) > 0.05f;
            } else if (!grey(before->At(x, y)) && !grey(now->At(x, y))) {
                // The floor away from the box keeps its history: the stripes' edges move with
                // the jitter, so the blend differs from the frame there.
                ++still;
                kept += glm::length(out - c) > 0.05f;
            }
        }
    ASSERT_GT(uncovered, 200) << "the box moved off a patch of the floor";
    // The box's old rim keeps some: there the history footprint or the pixel's neighbourhood
    // straddles box and floor. Measured: 36 of 1553 pixels; with the history kept, 1553.
    EXPECT_LE(copies, uncovered / 20) << "of " << uncovered << " pixels the box uncovered";
    EXPECT_GT(kept, still / 20) << "of " << still << " pixels of the still floor";
}

TEST_F(PostChainGpuTest, BloomAddsTheGlowAboveItsThresholdIntoTheHdrTarget) {
    Renderer& r = *s_Renderer;
    core::World world;
    AddPlane(world, glm::vec3(2.0f, 1.5f, 0.5f));
    struct Case {
        bool on;
        float threshold, intensity;
        glm::vec3 expected;
    };
    // A uniform image: each downsample keeps its value, the first subtracts the threshold,
    // step C doubles the half level (its own value plus the quarter level's) and step D adds
    // that times the intensity.
    const Case cases[] = {
        {false, 1.0f, 0.6f, {2.0f, 1.5f, 0.5f}},
        {true, 1.0f, 0.6f, {2.0f + 1.2f, 1.5f + 0.6f, 0.5f}},
        {true, 5.0f, 0.6f, {2.0f, 1.5f, 0.5f}},
        {true, 1.0f, 0.0f, {2.0f, 1.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        r.bloomEnabled = c.on;
        r.bloomThreshold = c.threshold;
        r.bloomIntensity = c.intensity;
        ASSERT_TRUE(RenderWorld(world, 1, false));
        const std::optional<Floats> hdr = Read(Renderer::PostImage::Hdr);
        ASSERT_TRUE(hdr);
        for (const glm::uvec2 p : {glm::uvec2(80, 60), glm::uvec2(0, 0), glm::uvec2(159, 119)}) {
            const glm::vec4 got = hdr->At(p.x, p.y);
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(got[ch], c.expected[ch], 0.01f) << "bloom " << c.on << " threshold " << c.threshold << " intensity "
                                                            << c.intensity << " at " << p.x << "," << p.y << " channel " << ch;
        }
    }
}

// Over an uneven image (a bright cube on a dim floor) the pyramid follows its taps: the 13-tap
// downsamples (the first thresholded) and the 3 x 3 tents of bilinear taps one source texel
// apart, clamped at the edges, each tent added onto the level above (the last one times the
// intensity).
TEST_F(PostChainGpuTest, BloomPyramidFollowsItsTapsOverAnUnevenImage) {
    Renderer& r = *s_Renderer;
    core::World world;
    AddCubeScene(world);
    r.bloomEnabled = false;
    ASSERT_TRUE(RenderWorld(world, 2, false));
    const std::optional<Floats> scene = Read(Renderer::PostImage::Hdr);
    r.bloomEnabled = true;
    ASSERT_TRUE(RenderWorld(world, 1, false));
    const std::optional<Floats> bloomed = Read(Renderer::PostImage::Hdr);
    r.bloomEnabled = false;
    ASSERT_TRUE(scene && bloomed);
    struct Level {
        uint32_t w = 0, h = 0;
        std::vector<glm::vec3> px;
        glm::vec3 Texel(int x, int y) const {
            return px[size_t(std::clamp(y, 0, int(h) - 1)) * w + size_t(std::clamp(x, 0, int(w) - 1))];
        }
        glm::vec3 Bilinear(glm::vec2 uv) const {
            const glm::vec2 p = uv * glm::vec2(w, h) - 0.5f;
            const glm::ivec2 b(glm::floor(p));
            const glm::vec2 f = p - glm::vec2(b);
            return glm::mix(glm::mix(Texel(b.x, b.y), Texel(b.x + 1, b.y), f.x), glm::mix(Texel(b.x, b.y + 1), Texel(b.x + 1, b.y + 1), f.x),
                            f.y);
        }
    };
    Level hdr{kWidth, kHeight, {}};
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) hdr.px.push_back(glm::vec3(scene->At(x, y)));
    auto resample = [](const Level& src, uint32_t w, uint32_t h, const std::function<glm::vec3(const Level&, glm::vec2)>& at) {
        Level out{w, h, {}};
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) out.px.push_back(at(src, (glm::vec2(x, y) + 0.5f) / glm::vec2(w, h)));
        return out;
    };
    auto down = [](bool threshold) {
        return [threshold](const Level& src, glm::vec2 uv) {
            glm::vec3 sum(0.0f);
            for (const BloomTap& t : BloomDownsampleTaps()) sum += src.Bilinear(uv + t.offset / glm::vec2(src.w, src.h)) * t.weight;
            return threshold ? glm::max(sum - glm::vec3(1.0f), glm::vec3(0.0f)) : sum;
        };
    };
    auto tent = [](const Level& src, glm::vec2 uv) {
        glm::vec3 sum(0.0f);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                sum += src.Bilinear(uv + glm::vec2(dx, dy) / glm::vec2(src.w, src.h)) * float((2 - std::abs(dx)) * (2 - std::abs(dy)));
        return sum / 16.0f;
    };
    const BloomExtents e = ComputeBloomExtents(kWidth, kHeight);
    Level mip0 = resample(hdr, e.mip0Width, e.mip0Height, down(true));
    const Level mip1 = resample(mip0, e.mip1Width, e.mip1Height, down(false));
    const Level up1 = resample(mip1, e.mip0Width, e.mip0Height, tent);
    for (size_t i = 0; i < mip0.px.size(); ++i) mip0.px[i] += up1.px[i];
    const Level glow = resample(mip0, kWidth, kHeight, tent);
    int off = 0, glowing = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const glm::vec3 added = glow.px[size_t(y) * kWidth + x] * 0.6f;
            const glm::vec3 want = hdr.px[size_t(y) * kWidth + x] + added;
            const glm::vec3 got(bloomed->At(x, y));
            for (int c = 0; c < 3; ++c) off += std::fabs(got[c] - want[c]) > 0.004f + 0.004f * want[c];
            glowing += added.r > 0.02f;
        }
    EXPECT_LE(off, 0);
    EXPECT_GT(glowing, 500) << "the cube glows";
}

TEST_F(PostChainGpuTest, FirstUpscaledFrameIsTheSpatialUpsampleAndEveryCommandStillAnswers) {
    Renderer& r = *s_Renderer;
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    ASSERT_EQ(console.Execute("r.renderScale 0.5"), "r.renderScale = 0.500000");
    ASSERT_EQ(r.GetRenderWidth(), kWidth / 2);
    ASSERT_EQ(r.GetRenderHeight(), kHeight / 2);
    core::World world;
    AddCubeScene(world);
    ASSERT_TRUE(RenderWorld(world, 1, false));
    const std::optional<Floats> low = Read(Renderer::PostImage::Hdr);
    const std::optional<Floats> up = Read(Renderer::PostImage::UpscaleOutput);
    ASSERT_TRUE(low && up);
    ASSERT_EQ(low->w, kWidth / 2);
    ASSERT_EQ(up->w, kWidth);
    const TexelFetch fetch = [&](int x, int y) { return glm::vec3(low->At(uint32_t(x), uint32_t(y))); };
    int off = 0;
    float spread = 0.0f;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const glm::vec2 uv = (glm::vec2(x, y) + 0.5f) / glm::vec2(kWidth, kHeight);
            const glm::vec3 want = FsrEasuLite(fetch, low->w, low->h, uv);
            const glm::vec3 got(up->At(x, y));
            for (int c = 0; c < 3; ++c) off += std::fabs(got[c] - want[c]) > 3e-3f * (1.0f + want[c]);
            spread = std::max(spread, want.r);
        }
    EXPECT_EQ(off, 0);
    EXPECT_GT(spread, 1.0f) << "the cube is in view";

    // Every command of the post group answers on the rebuilt renderer.
    for (const char* name : {"r.taa", "r.taa.sharp", "r.bloom", "r.bloom.intensity", "r.bloom.threshold", "r.bloom.radius", "r.fxaa",
                             "r.lensflare", "r.ssr", "r.ssr.distance", "r.primary.mode", "r.upscale", "r.renderScale", "r.exposure",
                             "r.grade.saturation", "r.grade.contrast", "r.vignette", "r.dither", "r.tonemap", "r.fog",
                             "r.fog.density", "r.fog.height", "r.fog.godrays", "r.aerial", "r.aerial.maxdist", "r.aerial.density",
                             "r.clouds", "r.sun.elevation", "r.sun.azimuth", "r.sun.spin", "r.ibl.specular", "r.ibl.diffuse",
                             "r.ambient.mesh", "r.ssao", "r.dof", "r.sky"}) {
        const std::string reply = console.Execute(name);
        EXPECT_EQ(reply.rfind(std::string(name) + " = ", 0), 0u) << name << ": " << reply;
    }
    EXPECT_EQ(console.Execute("r.renderScale 1"), "r.renderScale = 1.000000");
    EXPECT_EQ(r.GetRenderWidth(), kWidth);
}

// Each composite effect behind its switch changes the frame of the cube scene; with every
// switch off two frames are identical.
TEST_F(PostChainGpuTest, EachCompositeEffectChangesTheFrameOnlyWhenSwitchedOn) {
    Renderer& r = *s_Renderer;
    core::World world;
    AddCubeScene(world);
    r.sunDirection = glm::vec3(0.0f, 0.05f, 1.0f); // ahead of the camera, just over the horizon
    const std::optional<Image> base = RenderWorld(world, 2);
    const std::optional<Image> again = RenderWorld(world, 1);
    ASSERT_TRUE(base && again);
    ASSERT_EQ(CountDifferent(*base, *again, 1), 0);
    struct Effect {
        const char* name;
        std::function<void(Renderer&, bool)> set;
        int minimumPixels;
    };
    const Effect effects[] = {
        {"fxaa", [](Renderer& x, bool on) { x.fxaaEnabled = on; }, 20},
        {"ssao", [](Renderer& x, bool on) { x.ssaoEnabled = on; }, 20},
        {"contact shadows", [](Renderer& x, bool on) { x.contactShadowsEnabled = on; }, 20},
        {"fog", [](Renderer& x, bool on) { x.fogEnabled = on; }, 200},
        {"god rays", [](Renderer& x, bool on) { x.fogEnabled = true; x.fogGodRayIntensity = on ? 0.8f : 0.0f; }, 20},
        {"aerial", [](Renderer& x, bool on) { x.aerialEnabled = on; x.aerialMaxDistance = 100.0f; }, 200},
        {"dof", [](Renderer& x, bool on) { x.dofEnabled = on; x.dofFocusDistance = 1.0f; x.dofFocusRange = 0.5f; }, 200},
        {"radial blur", [](Renderer& x, bool on) { x.motionBlurEnabled = on; }, 20},
        {"chromatic aberration", [](Renderer& x, bool on) { x.chromaticAberrationEnabled = on; }, 20},
        {"lens flare", [](Renderer& x, bool on) { x.lensFlareIntensity = on ? 0.45f : 0.0f; }, 200},
    };
    for (const Effect& e : effects) {
        e.set(r, false);
        const std::optional<Image> without = RenderWorld(world, 1);
        e.set(r, true);
        const std::optional<Image> with = RenderWorld(world, 1);
        e.set(r, false);
        r.fogEnabled = false;
        ASSERT_TRUE(without && with) << e.name;
        EXPECT_GE(CountDifferent(*without, *with, 2), e.minimumPixels) << e.name;
    }
}

// The composite specialised for the effects that are on draws what the one shader with every
// effect switched per pixel draws, for each effect alone, the defaults together and none.
TEST_F(PostChainGpuTest, EachCompositeVariantDrawsWhatTheEveryEffectShaderDraws) {
    Renderer& r = *s_Renderer;
    core::World world;
    AddCubeScene(world);
    r.sunDirection = glm::vec3(0.0f, 0.05f, 1.0f);
    struct Setting {
        const char* name;
        std::function<void(Renderer&, bool)> set;
    };
    const Setting settings[] = {
        {"none", [](Renderer&, bool) {}},
        {"defaults",
         [](Renderer& x, bool on) {
             x.fxaaEnabled = x.ssaoEnabled = x.ssrEnabled = x.fogEnabled = x.aerialEnabled = on;
             x.lensFlareIntensity = on ? 0.45f : 0.0f;
         }},
        {"ssao", [](Renderer& x, bool on) { x.ssaoEnabled = on; }},
        {"contact shadows and god rays",
         [](Renderer& x, bool on) {
             x.contactShadowsEnabled = x.fogEnabled = on;
             x.fogGodRayIntensity = on ? 0.8f : 0.0f;
         }},
        {"dof", [](Renderer& x, bool on) { x.dofEnabled = on; x.dofFocusDistance = 1.0f; x.dofFocusRange = 0.5f; }},
        {"blur, aberration and grading",
         [](Renderer& x, bool on) {
             x.motionBlurEnabled = x.chromaticAberrationEnabled = on;
             x.gradeSaturation = on ? 0.5f : 1.0f;
         }},
        {"distance-field view", [](Renderer& x, bool on) { x.dfgiSdfViz = on ? 6 : 0; }},
    };
    const uint32_t expected[] = {0u, kCompositeFxaa | kCompositeSsao | kCompositeSsr | kCompositeFog | kCompositeAerial |
                                         kCompositeLensFlare,
                                 kCompositeSsao, kCompositeContactShadows | kCompositeFog | kCompositeGodRays, kCompositeDof,
                                 kCompositeMotionBlur | kCompositeChromatic | kCompositeGrading, kCompositeDebugViews};
    for (size_t i = 0; i < std::size(settings); ++i) {
        const Setting& s = settings[i];
        s.set(r, true);
        r.compositeVariantsEnabled = true;
        const std::optional<Image> variant = RenderWorld(world, 1);
        EXPECT_EQ(r.GetCompositeEffects(), expected[i]) << s.name;
        r.compositeVariantsEnabled = false;
        const std::optional<Image> every = RenderWorld(world, 1);
        EXPECT_EQ(r.GetCompositeEffects(), static_cast<uint32_t>(kCompositeAllEffects)) << s.name;
        r.compositeVariantsEnabled = true;
        s.set(r, false);
        ASSERT_TRUE(variant && every) << s.name;
        EXPECT_EQ(CountDifferent(*variant, *every, 1), 0) << s.name;
    }
}

// Ambient occlusion darkens the floor where it meets the cube and nowhere else: a flat floor
// seen at a slant does not occlude itself (it used to be sprinkled with dark dots wherever a
// single sample happened to count alone).
TEST_F(PostChainGpuTest, AmbientOcclusionDarkensTheCornerAndLeavesTheOpenFloor) {
    Renderer& r = *s_Renderer;
    core::World world;
    AddCubeScene(world);
    const std::optional<Image> without = RenderWorld(world, 2);
    r.ssaoEnabled = true;
    const std::optional<Image> with = RenderWorld(world, 1);
    r.ssaoEnabled = false;
    ASSERT_TRUE(without && with);
    // The cube is the bright orange; the open floor lies more than 20 pixels from it, the
    // corner within 3 pixels below its lowest rows.
    auto isCube = [&](int x, int y) { return without->At(x, y).r > 240 && without->At(x, y).b < 200; };
    std::vector<int> nearestCube(static_cast<size_t>(without->w) * without->h, 1 << 20);
    for (int y = 0; y < without->h; ++y)
        for (int x = 0; x < without->w; ++x)
            if (isCube(x, y))
                for (int v = std::max(0, y - 20); v <= std::min(without->h - 1, y + 20); ++v)
                    for (int u = std::max(0, x - 20); u <= std::min(without->w - 1, x + 20); ++u) {
                        int& d = nearestCube[static_cast<size_t>(v) * without->w + u];
                        d = std::min(d, std::max(std::abs(u - x), std::abs(v - y)));
                    }
    int openDarkened = 0, open = 0, cornerDarkened = 0;
    for (int y = 0; y < without->h; ++y) {
        for (int x = 0; x < without->w; ++x) {
            if (isCube(x, y)) continue;
            const glm::ivec3 drop = without->At(x, y) - with->At(x, y);
            const bool darker = std::max({drop.x, drop.y, drop.z}) >= 3;
            const int d = nearestCube[static_cast<size_t>(y) * without->w + x];
            if (d > 20) {
                ++open;
                openDarkened += darker;
            } else if (d <= 3 && y > 0 && !isCube(x, y) && isCube(x, y - std::min(d + 1, y))) {
                cornerDarkened += darker;
            }
        }
    }
    EXPECT_GT(open, 5000);
    EXPECT_EQ(openDarkened, 0);
    EXPECT_GE(cornerDarkened, 10);
}

// Screen-space reflections need a surface whose depth changes fast across the screen (its
// normal comes from the depth buffer): a plane seen at a grazing angle, below a bright cube.
TEST_F(PostChainGpuTest, ReflectionsShowOnAGrazingPlane) {
    Renderer& r = *s_Renderer;
    core::World world;
    AddCubeScene(world);
    r.viewMatrix = glm::lookAtLH(glm::vec3(0, 0.3f, -6.0f), glm::vec3(0, 0.3f, 0), glm::vec3(0, 1, 0));
    s_Eye = glm::vec3(0, 0.3f, -6.0f);
    r.ssrMaxDistance = 10.0f;
    const std::optional<Image> without = RenderWorld(world, 1);
    r.ssrEnabled = true;
    const std::optional<Image> with = RenderWorld(world, 1);
    r.ssrEnabled = false;
    r.ssrMaxDistance = 50.0f;
    ASSERT_TRUE(without && with);
    EXPECT_GE(CountDifferent(*without, *with, 2), 50);
}

// Depth of field blurs the colour the earlier effects made: with everything in focus the
// frame with fog and SSAO is the one without depth of field.
TEST_F(PostChainGpuTest, DepthOfFieldKeepsTheEarlierEffects) {
    Renderer& r = *s_Renderer;
    core::World world;
    AddCubeScene(world);
    const std::optional<Image> plain = RenderWorld(world, 2);
    r.fogEnabled = true;
    r.fogDensity = 0.2f;
    r.ssaoEnabled = true;
    const std::optional<Image> fogged = RenderWorld(world, 1);
    r.dofEnabled = true;
    r.dofFocusDistance = 10.0f;
    r.dofFocusRange = 1000.0f;
    const std::optional<Image> focused = RenderWorld(world, 1);
    r.fogDensity = 0.008f;
    ASSERT_TRUE(plain && fogged && focused);
    EXPECT_GT(CountDifferent(*plain, *fogged, 2), 500) << "the fog shows without depth of field";
    EXPECT_EQ(CountDifferent(*fogged, *focused, 2), 0);
}

// Depth of field, the radial blur and chromatic aberration re-read the colour around each
// pixel: they read the fogged colour, so over a far, even plane in dense fog each leaves the
// fogged frame as it is (its taps all see nearly the same fogged colour), at render scale 1,
// below it (the composite's effects at the render size) and with the upscaler's output.
TEST_F(PostChainGpuTest, ResamplingEffectsBlurTheFoggedColour) {
    Renderer& r = *s_Renderer;
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    core::World world;
    AddPlane(world, glm::vec3(0.25f, 0.3f, 0.35f));
    LookFromAbove(glm::vec3(0, 30, 0));
    r.sunDirection = glm::vec3(0.3f, 1.0f, 0.5f); // high: the fog colour has no sun glow in it
    struct Effect {
        const char* name;
        std::function<void(Renderer&, bool)> set;
    };
    const Effect effects[] = {
        {"dof", [](Renderer& x, bool on) { x.dofEnabled = on; x.dofFocusDistance = 1.0f; x.dofFocusRange = 0.5f; }},
        {"radial blur", [](Renderer& x, bool on) { x.motionBlurEnabled = on; }},
        {"chromatic aberration", [](Renderer& x, bool on) { x.chromaticAberrationEnabled = on; }},
    };
    struct Scale {
        const char* scale;
        const char* upscale;
    };
    for (const Scale sc : {Scale{"1", "0"}, Scale{"0.5", "0"}, Scale{"0.5", "1"}}) {
        (void)console.Execute(std::string("r.renderScale ") + sc.scale);
        (void)console.Execute(std::string("r.upscale ") + sc.upscale);
        r.fogEnabled = false;
        const std::optional<Image> plain = RenderWorld(world, 2);
        r.fogEnabled = true;
        r.fogDensity = 0.05f;
        const std::optional<Image> fogged = RenderWorld(world, 2);
        ASSERT_TRUE(plain && fogged) << sc.scale;
        EXPECT_GT(CountDifferent(*plain, *fogged, 8), int(kWidth * kHeight) / 2) << "the fog shows at scale " << sc.scale;
        for (const Effect& e : effects) {
            e.set(r, true);
            const std::optional<Image> with = RenderWorld(world, 2);
            e.set(r, false);
            ASSERT_TRUE(with) << e.name;
            EXPECT_LE(CountDifferent(*fogged, *with, 4), int(kWidth * kHeight) / 100)
                << e.name << " at scale " << sc.scale << " upscale " << sc.upscale;
        }
        r.fogEnabled = false;
        r.fogDensity = 0.008f;
    }
    EXPECT_EQ(console.Execute("r.renderScale 1"), "r.renderScale = 1.000000");
    EXPECT_EQ(console.Execute("r.upscale 1"), "r.upscale = 1");
}

// Below render scale 1 the composite's effects run at the render size: its effects stage holds
// the scene's colour at the render size, tone-mapped (here the clamp) and encoded for display,
// and the frame is the edge-adaptive upsample of it.
TEST_F(PostChainGpuTest, BelowScaleOneTheCompositeUpsamplesItsRenderSizedColour) {
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    ASSERT_EQ(console.Execute("r.renderScale 0.5"), "r.renderScale = 0.500000");
    ASSERT_EQ(console.Execute("r.upscale 0"), "r.upscale = 0");
    core::World world;
    AddCubeScene(world);
    const std::optional<Image> frame = RenderWorld(world, 2);
    const std::optional<Floats> hdr = Read(Renderer::PostImage::Hdr);
    const std::optional<Floats> stage = Read(Renderer::PostImage::CompositeEffects);
    (void)console.Execute("r.renderScale 1");
    (void)console.Execute("r.upscale 1");
    ASSERT_TRUE(frame && hdr);
    ASSERT_TRUE(stage) << "the composite ran its effects stage";
    ASSERT_EQ(stage->w, kWidth / 2);
    ASSERT_EQ(stage->h, kHeight / 2);
    auto encode = [](float c) {
        c = std::clamp(c, 0.0f, 1.0f);
        return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    };
    int stageOff = 0;
    for (uint32_t y = 0; y < stage->h; ++y)
        for (uint32_t x = 0; x < stage->w; ++x)
            for (int c = 0; c < 3; ++c) stageOff += std::fabs(stage->At(x, y)[c] - encode(hdr->At(x, y)[c])) > 2e-3f;
    EXPECT_EQ(stageOff, 0) << "no effect is on: the stage holds the scene's colour, encoded";
    const TexelFetch fetch = [&](int x, int y) { return glm::vec3(stage->At(uint32_t(x), uint32_t(y))); };
    int off = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const glm::vec2 uv = (glm::vec2(x, y) + 0.5f) / glm::vec2(kWidth, kHeight);
            const glm::vec3 want = FsrEasuLite(fetch, stage->w, stage->h, uv);
            const glm::ivec3 got = frame->At(int(x), int(y));
            for (int c = 0; c < 3; ++c) off += std::abs(got[c] - int(std::lround(want[c] * 255.0f))) > 2;
        }
    EXPECT_LE(off, int(kWidth * kHeight) / 1000);
}

// Every rebuild makes new post sets; the old ones go back to the pool, so repeated resizes
// never need an overflow pool, and every frame after them still renders.
TEST_F(PostChainGpuTest, RebuildsReturnThePostSetsToTheirPool) {
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    core::World world;
    AddCubeScene(world);
    const size_t sets = s_Renderer->GetPostDescriptorSetCount();
    EXPECT_EQ(sets, 13u) << "TAA and upscale 2 + 2 each with their composite sets, bloom 3, motion vectors 1, the composite's stage 1";
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(console.Execute(i % 2 == 0 ? "r.renderScale 0.5" : "r.renderScale 1"),
                  i % 2 == 0 ? "r.renderScale = 0.500000" : "r.renderScale = 1.000000");
        ASSERT_TRUE(RenderWorld(world, 1, false)) << i;
    }
    EXPECT_EQ(s_Renderer->GetPostDescriptorSetCount(), sets);
    EXPECT_FALSE(s_Log->Contains("overflow pool"));
    EXPECT_TRUE(s_Log->Contains("Upscale targets ready (160x120 R16G16B16A16_SFLOAT, ping-pong)"));
    EXPECT_TRUE(s_Log->Contains("Bloom pyramid online (40x30 → 20x15, 2-mip)"));
}

} // namespace
} // namespace nyra::rhi
