// The composite's screen-space effects on lavapipe at 160 x 120 against CPU statements of
// their formulas: height fog with god rays, SSAO, contact shadows, screen-space reflections,
// depth of field, chromatic aberration and lens flare. The scenes are emissive boxes and a
// floor in the albedo + emissive view (the HDR target holds their colours exactly), so the
// CPU knows every pixel's colour (read back) and depth (from the geometry). Each effect runs
// alone with the linear tone map, and the captured display bytes are compared. One renderer
// and window for the suite; validation is on.
#include "rhi/Renderer.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/packing.hpp>
#include <glm/matrix.hpp>
#include <gtest/gtest.h>

#include "RendererRig.h"
#include "SceneReference.h"
#include "TestSupport.h"
#include "rhi/private/renderer/post/PostMath.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

constexpr int kWidth = 160, kHeight = 120;
constexpr float kNear = 0.1f, kFar = 500.0f; // the composite's own planes, and the camera's

float Half(float v) { return glm::unpackHalf1x16(glm::packHalf1x16(v)); }
glm::vec3 Half(glm::vec3 v) { return {Half(v.r), Half(v.g), Half(v.b)}; }
float Smooth(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}
glm::ivec3 Display(glm::vec3 c) {
    glm::ivec3 out;
    for (int i = 0; i < 3; ++i) {
        const float v = std::clamp(c[i], 0.0f, 1.0f);
        out[i] = int(std::lround((v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f) * 255.0f));
    }
    return out;
}

// One rendered view: the HDR colours read back, each pixel's depth-buffer value and linear
// depth as the geometry gives them, and the display bytes the composite wrote.
struct View {
    std::vector<float> hdr;
    std::vector<float> depth;
    reference::Image display;
    glm::mat4 viewProjection{1.0f};

    glm::vec3 Texel(int x, int y) const {
        x = std::clamp(x, 0, kWidth - 1);
        y = std::clamp(y, 0, kHeight - 1);
        const size_t i = (size_t(y) * kWidth + size_t(x)) * 4;
        return {hdr[i], hdr[i + 1], hdr[i + 2]};
    }
    // The composite's hdrScene read: bilinear, clamped to the edge.
    glm::vec3 Hdr(glm::vec2 uv) const {
        const glm::vec2 p = uv * glm::vec2(kWidth, kHeight) - 0.5f;
        const glm::ivec2 b(glm::floor(p));
        const glm::vec2 t = p - glm::vec2(b);
        return glm::mix(glm::mix(Texel(b.x, b.y), Texel(b.x + 1, b.y), t.x), glm::mix(Texel(b.x, b.y + 1), Texel(b.x + 1, b.y + 1), t.x),
                        t.y);
    }
    // The composite's depth read: the nearest texel.
    float DepthAt(glm::vec2 uv) const {
        const int x = std::clamp(int(std::floor(uv.x * kWidth)), 0, kWidth - 1);
        const int y = std::clamp(int(std::floor(uv.y * kHeight)), 0, kHeight - 1);
        return depth[size_t(y) * kWidth + size_t(x)];
    }
    static float Linear(float d) { return kNear * kFar / (kFar - d * (kFar - kNear)); }
    float LinearAt(glm::vec2 uv) const { return Linear(DepthAt(uv)); }
};

glm::vec2 UV(int x, int y) { return (glm::vec2(x, y) + 0.5f) / glm::vec2(kWidth, kHeight); }
bool Inside(glm::vec2 p) { return p.x >= 0.0f && p.y >= 0.0f && p.x <= 1.0f && p.y <= 1.0f; }
glm::vec2 ClampUV(glm::vec2 uv) { return glm::clamp(uv, glm::vec2(0.001f), glm::vec2(0.999f)); }

class CompositeEffectsGpuTest : public test::RendererSuiteTest<CompositeEffectsGpuTest> {
protected:
    static void SetUpTestSuite() { OpenSuite("NyraEngine composite effects test", kWidth, kHeight); }

    void SetUp() override {
        RendererSuiteTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Renderer& r = *s_Renderer;
        test::ShowHdrColoursAsTheyAre(r);
        r.sunOverride = true;
        Look(glm::vec3(0.0f, 1.0f, 0.0f), glm::vec3(0.0f, 1.0f, 5.0f)); // depth along the view = world z
    }

    void Look(glm::vec3 eye, glm::vec3 target) {
        Renderer& r = *s_Renderer;
        m_Eye = eye;
        r.viewMatrix = glm::lookAtLH(eye, target, glm::vec3(0, 1, 0));
        r.projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), float(kWidth) / float(kHeight), kNear, kFar);
        r.projectionMatrix[1][1] *= -1.0f;
    }

    // An emissive box (black base colour) of `size` centred at `centre`.
    static void Box(core::World& world, glm::vec3 centre, glm::vec3 size, glm::vec3 emissive) {
        Transform t;
        t.position = centre;
        t.scale = size;
        MaterialParams m;
        m.baseColor = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        m.emissive = emissive;
        world.CreateEntityWith(t, MeshComponent{0}, m);
    }

    // Two frames of the world; the last one captured. `depthOf` gives a pixel's world point
    // (or none for the sky) from its HDR colour and ray.
    std::optional<View> Render(core::World& world,
                               const std::function<std::optional<glm::vec3>(glm::vec3 colour, glm::vec3 origin, glm::vec3 dir)>& hitOf) {
        Renderer& r = *s_Renderer;
        const std::string path = m_Dir / "frame.png";
        View v;
        v.viewProjection = r.projectionMatrix * r.viewMatrix;
        for (int i = 0; i < 2; ++i) {
            r.BeginFrame();
            if (!r.IsFrameInProgress()) return std::nullopt;
            r.DrawScene(world, v.viewProjection, m_Eye, kNullEntity);
            if (i == 1 && !r.RequestSwapchainCapture(path)) return std::nullopt;
            r.EndFrame();
        }
        if (!r.CaptureSwapchainToPNG(path)) return std::nullopt;
        const std::optional<reference::Image> img = reference::LoadPng(path);
        uint32_t w = 0, h = 0;
        if (!img || !r.ReadPostImage(Renderer::PostImage::Hdr, v.hdr, w, h) || int(w) != kWidth || int(h) != kHeight) return std::nullopt;
        v.display = *img;
        const glm::mat4 inv = glm::inverse(v.viewProjection);
        v.depth.resize(size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const glm::vec2 ndc = UV(x, y) * 2.0f - 1.0f;
                const glm::vec4 a = inv * glm::vec4(ndc, 0.0f, 1.0f), b = inv * glm::vec4(ndc, 1.0f, 1.0f);
                const glm::vec3 o = glm::vec3(a) / a.w, d = glm::normalize(glm::vec3(b) / b.w - o);
                const std::optional<glm::vec3> hit = hitOf(v.Texel(x, y), o, d);
                float depth = 1.0f;
                if (hit) {
                    const glm::vec4 clip = v.viewProjection * glm::vec4(*hit, 1.0f);
                    depth = clip.z / clip.w;
                }
                v.depth[size_t(y) * kWidth + size_t(x)] = depth;
            }
        return v;
    }

    // Pixels whose display bytes are off the expected colour by more than 2 levels.
    static int Off(const View& v, const std::function<glm::vec3(int x, int y)>& expected, const char* what) {
        int off = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const glm::ivec3 want = Display(expected(x, y));
                const glm::ivec4 got = v.display.At(x, y);
                bool bad = false;
                for (int c = 0; c < 3; ++c) bad |= std::abs(got[c] - want[c]) > 2;
                if (bad && off < 5)
                    ADD_FAILURE() << what << " at " << x << "," << y << ": got " << got.r << "," << got.g << "," << got.b << " want "
                                  << want.r << "," << want.g << "," << want.b;
                off += bad;
            }
        return off;
    }

    // A wall across the view at z = 10 (its face 10 m from the camera) and, in front of it, a
    // box whose face is `gap` metres nearer; the colours tell them apart.
    static constexpr glm::vec3 kWall{0.3f, 0.35f, 0.4f}, kBox{0.8f, 0.6f, 0.4f};
    void WallAndBox(core::World& world, float gap, bool wallCoversAll = true) {
        Box(world, glm::vec3(0.0f, wallCoversAll ? 1.0f : -9.0f, 10.5f), glm::vec3(40.0f, wallCoversAll ? 40.0f : 20.0f, 1.0f), kWall);
        Box(world, glm::vec3(0.0f, 1.0f, 10.5f - gap), glm::vec3(2.0f, 1.6f, 1.0f), kBox);
    }
    static std::optional<glm::vec3> HitWallAndBox(glm::vec3 colour, glm::vec3 o, glm::vec3 d, float gap) {
        const float z = glm::length(colour - Half(kBox)) < 1e-3f ? 10.0f - gap : glm::length(colour - Half(kWall)) < 1e-3f ? 10.0f : -1.0f;
        if (z < 0.0f) return std::nullopt;
        return o + d * ((z - o.z) / d.z);
    }

    test::TempDir m_Dir;
    glm::vec3 m_Eye{0.0f};
};

// Height fog: amount = (1 - e^(-density (L - 5))) e^(-10 falloff max(uv.y - 0.5, 0)) toward the
// sky-view colour at (uv.x, 0.5); with god rays the fog colour gains the share of the 16 steps
// toward the sun that see the sky, times the intensity, (1 - distance to the sun) and a warm tint.
TEST_F(CompositeEffectsGpuTest, HeightFogAndGodRaysFollowTheirFormulas) {
    Renderer& r = *s_Renderer;
    core::World world;
    WallAndBox(world, 2.0f, false); // the wall's top edge halfway up: sky above
    r.sunDirection = glm::vec3(0.2f, 0.25f, 1.0f); // ahead, low
    r.fogEnabled = true;
    r.fogDensity = 0.05f;
    r.fogHeightFalloff = 0.15f;
    std::vector<float> sky;
    uint32_t sw = 0, sh = 0, sd = 0;
    for (const float godRays : {0.0f, 0.8f}) {
        r.fogGodRayIntensity = godRays;
        const std::optional<View> v = Render(world, [](glm::vec3 c, glm::vec3 o, glm::vec3 d) { return HitWallAndBox(c, o, d, 2.0f); });
        ASSERT_TRUE(v);
        ASSERT_TRUE(r.ReadAtmosphereTable(Renderer::AtmosphereTable::SkyView, sky, sw, sh, sd));
        auto skyAt = [&](glm::vec2 uv) {
            const glm::vec2 p = uv * glm::vec2(sw, sh) - 0.5f;
            const glm::ivec2 b(glm::floor(p));
            const glm::vec2 t = p - glm::vec2(b);
            auto texel = [&](int x, int y) {
                x = std::clamp(x, 0, int(sw) - 1), y = std::clamp(y, 0, int(sh) - 1);
                const size_t i = (size_t(y) * sw + size_t(x)) * 4;
                return glm::vec3(sky[i], sky[i + 1], sky[i + 2]);
            };
            return glm::mix(glm::mix(texel(b.x, b.y), texel(b.x + 1, b.y), t.x), glm::mix(texel(b.x, b.y + 1), texel(b.x + 1, b.y + 1), t.x), t.y);
        };
        glm::vec2 sun(0.5f);
        const bool sunOnScreen = SunScreenPosition(r.sunDirection, m_Eye, v->viewProjection, sun);
        ASSERT_TRUE(sunOnScreen);
        int rays = 0;
        const int off = Off(*v, [&](int x, int y) {
            const glm::vec2 uv = UV(x, y);
            const float d = v->DepthAt(uv);
            const float L = d >= 1.0f ? kFar : View::Linear(d);
            const float amount = std::clamp(1.0f - std::exp(-0.05f * std::max(L - 5.0f, 0.0f)), 0.0f, 1.0f) *
                                 std::exp(-10.0f * 0.15f * std::max(uv.y - 0.5f, 0.0f));
            glm::vec3 fog = skyAt(glm::vec2(uv.x, 0.5f));
            if (godRays > 0.001f) {
                const glm::vec2 step = (sun - uv) / 16.0f;
                float lit = 0.0f;
                for (int i = 1; i <= 16; ++i)
                    if (v->DepthAt(ClampUV(uv + step * float(i))) >= 0.999f) lit += 1.0f / 16.0f;
                fog += lit * godRays * (1.0f - glm::length(sun - uv)) * glm::vec3(1.0f, 0.9f, 0.7f);
                rays += lit > 0.0f && d < 1.0f;
            }
            return glm::mix(v->Texel(x, y), fog, amount);
        }, godRays > 0.0f ? "god rays" : "height fog");
        EXPECT_LE(off, kWidth * kHeight / 1000) << "god rays " << godRays;
        if (godRays > 0.0f) {
            EXPECT_GT(rays, 200) << "wall pixels see the sky toward the sun";
        }
    }
    r.fogEnabled = false;
    r.fogGodRayIntensity = 0.0f;
}

// Contact shadows: 8 steps from each pixel along (0.394, -0.919) x length / 8 in uv; a step on
// something nearer by more than 1 cm and less than 0.5 m halves the pixel.
TEST_F(CompositeEffectsGpuTest, ContactShadowsHalveThePixelsWhoseMarchMeetsANearerSurface) {
    Renderer& r = *s_Renderer;
    core::World world;
    WallAndBox(world, 0.3f);
    r.contactShadowsEnabled = true;
    const std::optional<View> v = Render(world, [](glm::vec3 c, glm::vec3 o, glm::vec3 d) { return HitWallAndBox(c, o, d, 0.3f); });
    r.contactShadowsEnabled = false;
    ASSERT_TRUE(v);
    int shadowed = 0;
    const int off = Off(*v, [&](int x, int y) {
        const glm::vec2 uv = UV(x, y);
        const float d = v->DepthAt(uv);
        float s = 1.0f;
        if (d < 1.0f) {
            const float L = View::Linear(d);
            const glm::vec2 step = glm::vec2(0.393919f, -0.919145f) * 0.1f / 8.0f;
            for (int i = 1; i <= 8; ++i) {
                const glm::vec2 p = uv + step * float(i);
                if (!Inside(p)) break;
                const float sL = v->LinearAt(p);
                if (sL < L - 0.01f && std::fabs(sL - L) < 0.5f) {
                    s = 0.5f;
                    break;
                }
            }
        }
        shadowed += s < 1.0f;
        return v->Texel(x, y) * s;
    }, "contact shadows");
    EXPECT_LE(off, kWidth * kHeight / 1000);
    EXPECT_GT(shadowed, 100);
}

// SSAO around a box standing `gap` in front of a wall. A sample occludes by how far it rises
// above the pixel's surface over its distance, times smoothstep(5 r, r / 4, distance), averaged
// over all 16 samples: samples on the wall itself rise by nothing, so a wall pixel is dimmed by
// at most intensity x falloff(gap) (a sample on the box lies at least `gap` away and rises by
// `gap`), and only where its samples reach the box; box pixels never darken (the wall lies
// behind them), nor does anything once the box is beyond the falloff.
TEST_F(CompositeEffectsGpuTest, SsaoDimsByItsIntensityAndFalloffOrNotAtAll) {
    Renderer& r = *s_Renderer;
    r.ssaoEnabled = true;
    for (const float gap : {0.1f, 1.3f, 3.0f}) {
        core::World world;
        WallAndBox(world, gap);
        const std::optional<View> v = Render(world, [gap](glm::vec3 c, glm::vec3 o, glm::vec3 d) { return HitWallAndBox(c, o, d, gap); });
        ASSERT_TRUE(v);
        const float deepest = 1.0f - 0.8f * Smooth(5.0f * 0.5f, 0.25f * 0.5f, gap);
        int darker = 0, outside = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const glm::vec3 c = v->Texel(x, y);
                const bool box = glm::length(c - Half(kBox)) < 1e-3f;
                const glm::ivec4 got = v->display.At(x, y);
                const glm::ivec3 lit = Display(c), dimmest = Display(box ? c : c * deepest);
                bool inside = true, dimmed = false;
                for (int k = 0; k < 3; ++k) {
                    inside &= got[k] <= lit[k] + 2 && got[k] >= dimmest[k] - 2;
                    dimmed |= got[k] < lit[k] - 2;
                }
                outside += !inside;
                darker += inside && dimmed;
            }
        EXPECT_LE(outside, kWidth * kHeight / 1000) << "gap " << gap << ": pixels brighter than lit or darker than " << deepest;
        if (gap < 2.5f) {
            EXPECT_GT(darker, 30) << "gap " << gap;
        } else {
            EXPECT_EQ(darker, 0) << "gap " << gap << " is beyond the falloff";
        }
    }
    r.ssaoEnabled = false;
}

// Screen-space reflections on a floor below a wall: the pixel's normal from the depth buffer
// (the smaller one-sided slope per axis), the view ray (uv x 2 - 1, 1) reflected about it,
// marched 32 steps of 0.01 x its xy in uv and its z x distance / 32 in depth; the first step
// less than 0.5 m behind the depth buffer blends the colour there in by the edge fade and
// 0.5 (1 - |n.z|)^3.
TEST_F(CompositeEffectsGpuTest, ScreenSpaceReflectionsFollowTheMarch) {
    Renderer& r = *s_Renderer;
    const glm::vec3 floorColour(0.05f, 0.08f, 0.1f), wallColour(2.0f, 0.6f, 0.2f);
    core::World world;
    Box(world, glm::vec3(0.0f, -0.5f, 10.0f), glm::vec3(60.0f, 1.0f, 60.0f), floorColour);
    Box(world, glm::vec3(0.0f, 1.0f, 6.5f), glm::vec3(6.0f, 2.0f, 1.0f), wallColour);
    Look(glm::vec3(0.0f, 0.4f, -2.0f), glm::vec3(0.0f, 0.3f, 6.0f));
    r.ssrEnabled = true;
    r.ssrMaxDistance = 10.0f;
    const std::optional<View> v = Render(world, [&](glm::vec3 c, glm::vec3 o, glm::vec3 d) -> std::optional<glm::vec3> {
        if (glm::length(c - Half(wallColour)) < 2e-3f) return o + d * ((6.0f - o.z) / d.z);
        if (glm::length(c - Half(floorColour)) < 1e-3f) return o + d * (-o.y / d.y);
        return std::nullopt;
    });
    r.ssrEnabled = false;
    r.ssrMaxDistance = 50.0f;
    ASSERT_TRUE(v);
    const glm::vec2 texel(1.0f / kWidth, 1.0f / kHeight);
    int reflected = 0;
    const int off = Off(*v, [&](int x, int y) {
        const glm::vec2 uv = UV(x, y);
        const glm::vec3 colour = v->Texel(x, y);
        const float d = v->DepthAt(uv);
        if (d >= 1.0f) return colour;
        const float c = View::Linear(d);
        const float dx0 = c - v->LinearAt(uv - glm::vec2(texel.x, 0)), dx1 = v->LinearAt(uv + glm::vec2(texel.x, 0)) - c;
        const float dy0 = c - v->LinearAt(uv - glm::vec2(0, texel.y)), dy1 = v->LinearAt(uv + glm::vec2(0, texel.y)) - c;
        const float dzdx = std::fabs(dx0) < std::fabs(dx1) ? dx0 : dx1, dzdy = std::fabs(dy0) < std::fabs(dy1) ? dy0 : dy1;
        const glm::vec3 n = glm::normalize(glm::cross(glm::vec3(1, 0, dzdx), glm::vec3(0, 1, dzdy)));
        const glm::vec3 ray = glm::reflect(glm::normalize(glm::vec3(uv * 2.0f - 1.0f, 1.0f)), n);
        glm::vec2 p = uv;
        float z = c;
        for (int i = 0; i < 32; ++i) {
            p += glm::vec2(ray) * 0.01f;
            z += ray.z * 10.0f / 32.0f;
            if (!Inside(p)) break;
            const float s = v->LinearAt(p);
            if (s < z && z - s < 0.5f) {
                const float edge = 1.0f - Smooth(0.8f, 1.0f, std::max(std::fabs(2.0f * p.x - 1.0f), std::fabs(2.0f * p.y - 1.0f)));
                const float fresnel = 0.5f * std::pow(1.0f - std::fabs(n.z), 3.0f);
                const glm::vec3 out = glm::mix(colour, v->Hdr(p), edge * fresnel);
                reflected += glm::length(out - colour) > 0.02f;
                return out;
            }
        }
        return colour;
    }, "reflections");
    // A march that grazes the 0.5 m window can go either way on the last bit of a float.
    EXPECT_LE(off, kWidth * kHeight / 1000);
    EXPECT_GT(reflected, 40);
}

// Chromatic aberration: red from uv + d o and blue from uv - d o with d = uv - 0.5 and
// o = |d| x 0.005; lens flare: 15 taps 8 texels apart along x of what exceeds 1.5 x the bloom
// threshold, weighted by their table, tinted (0.75, 0.85, 1.05) and scaled by the intensity.
TEST_F(CompositeEffectsGpuTest, ChromaticAberrationAndLensFlareFollowTheirFormulas) {
    Renderer& r = *s_Renderer;
    core::World world;
    Box(world, glm::vec3(0.0f, 1.0f, 10.5f), glm::vec3(40.0f, 40.0f, 1.0f), glm::vec3(0.05f, 0.1f, 0.2f));
    Box(world, glm::vec3(1.5f, 1.5f, 9.0f), glm::vec3(1.2f, 2.0f, 1.0f), glm::vec3(3.0f, 2.5f, 0.9f));
    Box(world, glm::vec3(-2.5f, 0.0f, 9.0f), glm::vec3(1.6f, 1.0f, 1.0f), glm::vec3(0.2f, 0.9f, 0.6f));
    const auto none = [](glm::vec3, glm::vec3, glm::vec3) { return std::optional<glm::vec3>(); };
    {
        r.chromaticAberrationEnabled = true;
        const std::optional<View> v = Render(world, none);
        r.chromaticAberrationEnabled = false;
        ASSERT_TRUE(v);
        int shifted = 0;
        const int off = Off(*v, [&](int x, int y) {
            const glm::vec2 uv = UV(x, y), d = uv - 0.5f;
            const float o = glm::length(d) * 0.005f;
            glm::vec3 c = v->Texel(x, y);
            const glm::vec3 before = c;
            c.r = v->Hdr(uv + d * o).r;
            c.b = v->Hdr(uv - d * o).b;
            shifted += Display(c) != Display(before);
            return c;
        }, "chromatic aberration");
        EXPECT_LE(off, kWidth * kHeight / 1000);
        EXPECT_GT(shifted, 20);
    }
    {
        r.lensFlareIntensity = 0.45f;
        r.bloomThreshold = 1.0f;
        const std::optional<View> v = Render(world, none);
        r.lensFlareIntensity = 0.0f;
        ASSERT_TRUE(v);
        const float weights[8] = {0.197f, 0.175f, 0.121f, 0.066f, 0.028f, 0.0093f, 0.0024f, 0.0005f};
        int flared = 0;
        const int off = Off(*v, [&](int x, int y) {
            const glm::vec2 uv = UV(x, y);
            glm::vec3 sum(0.0f);
            for (int i = -7; i <= 7; ++i)
                sum += glm::max(v->Hdr(uv + glm::vec2(8.0f * float(i), 0.0f) / glm::vec2(kWidth, kHeight)) - glm::vec3(1.5f), glm::vec3(0.0f)) *
                       weights[std::abs(i)];
            const glm::vec3 flare = sum * glm::vec3(0.75f, 0.85f, 1.05f) * 0.45f;
            flared += flare.r > 0.02f;
            return v->Texel(x, y) + flare;
        }, "lens flare");
        EXPECT_LE(off, kWidth * kHeight / 1000);
        EXPECT_GT(flared, 200);
    }
}

// Depth of field focused on the box: coc = clamp((|L - focus| - range / 2) / focus, 0, 1).
// In-focus pixels keep their colour; every other pixel is its colour moved toward the mean of
// twelve hashed taps within coc x 4 pixels, by coc: on the line from the wall's colour to the
// box's, at most coc away from where the pixel stands, and exactly where it stands when the
// taps can only see its own colour.
TEST_F(CompositeEffectsGpuTest, DepthOfFieldBlursByTheCircleOfConfusion) {
    Renderer& r = *s_Renderer;
    core::World world;
    WallAndBox(world, 6.0f); // the box 4 m away, the wall 10 m
    r.dofEnabled = true;
    r.dofFocusDistance = 4.0f;
    r.dofFocusRange = 1.0f;
    const std::optional<View> v = Render(world, [](glm::vec3 c, glm::vec3 o, glm::vec3 d) { return HitWallAndBox(c, o, d, 6.0f); });
    r.dofEnabled = false;
    ASSERT_TRUE(v);
    const glm::vec3 wall = Half(kWall), box = Half(kBox);
    const glm::vec3 axis = box - wall;
    auto along = [&](glm::vec3 c) { return glm::dot(c - wall, axis) / glm::dot(axis, axis); };
    int blurred = 0, bad = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const glm::vec2 uv = UV(x, y);
            const float L = v->LinearAt(uv);
            const float coc = std::fabs(L - 4.0f) <= 0.5f ? 0.0f : std::clamp((std::fabs(L - 4.0f) - 0.5f) / 4.0f, 0.0f, 1.0f);
            const glm::vec3 sharp = v->Texel(x, y);
            const glm::ivec4 g = v->display.At(x, y);
            // Back from display bytes to linear (the colours stay below 1).
            glm::vec3 got;
            for (int c = 0; c < 3; ++c) {
                const float e = float(g[c]) / 255.0f;
                got[c] = e <= 0.04045f ? e / 12.92f : std::pow((e + 0.055f) / 1.055f, 2.4f);
            }
            // What the taps can reach: the colours within coc x 4 pixels (and a pixel for the
            // bilinear reads).
            const int reach = int(std::ceil(coc * 4.0f)) + 1;
            bool mixed = false;
            for (int dy = -reach; dy <= reach && !mixed; ++dy)
                for (int dx = -reach; dx <= reach && !mixed; ++dx) mixed = glm::length(v->Texel(x + dx, y + dy) - sharp) > 1e-3f;
            const float moved = along(got) - along(sharp);
            const float tolerance = 0.02f;
            if (coc < 0.01f || !mixed) bad += std::fabs(moved) > tolerance || glm::length(got - sharp) > 0.02f;
            else bad += std::fabs(moved) > coc + tolerance || glm::length(got - glm::mix(wall, box, along(got))) > 0.02f;
            blurred += coc > 0.01f && mixed && std::fabs(moved) > 0.05f;
        }
    EXPECT_LE(bad, kWidth * kHeight / 1000);
    EXPECT_GT(blurred, 50) << "wall pixels beside the box take some of its colour";
}

} // namespace
} // namespace nyra::rhi
