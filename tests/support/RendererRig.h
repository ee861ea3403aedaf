// One window and one renderer with validation on, on lavapipe, for a whole GPU test suite, and
// the check that a test's captured lines hold no validation error. Header-only: only suites
// that link the renderer include it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/Console.h"
#include "core/PlatformWindow.h"
#include "rhi/Renderer.h"

namespace nyra::test {

// Points the Vulkan loader at lavapipe when its manifest is installed.
inline void UseLavapipeDriver() {
    for (const char* icd : {"/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", "/usr/share/vulkan/icd.d/lvp_icd.json"}) {
        if (std::filesystem::exists(icd)) {
            setenv("VK_ICD_FILENAMES", icd, 1);
            return;
        }
    }
}

inline void ExpectNoValidationErrors(const LogCapture& log) {
    for (const CapturedLine& line : log.Lines())
        EXPECT_FALSE(line.message.find("Vulkan validation") != std::string::npos && line.level >= 4) << line.Line();
}

// An sRGB-encoded channel (0..1, as a captured frame holds it) decoded to linear light.
inline float LinearFromSrgb(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

// Small sun and local shadow maps: GPU suites at 320 x 180 or less need no more, and the
// software driver renders them much faster.
inline void UseSmallShadowMaps(rhi::Renderer& r) {
    r.SetShadowMapResolution(256);
    r.SetLocalShadowResolutions(64, 64);
}

// Switches off the post effects that are on by default (bloom, FXAA, SSAO, SSR, fog, aerial
// perspective, lens flare) for tests that compare frames with CPU shading of the scene alone.
// TAA and the tone mapping stay as they are.
inline void DisableDefaultPostEffects(rhi::Renderer& r) {
    r.bloomEnabled = false;
    r.fxaaEnabled = false;
    r.ssaoEnabled = false;
    r.ssrEnabled = false;
    r.fogEnabled = false;
    r.aerialEnabled = false;
    r.lensFlareIntensity = 0.0f;
}

// The composite shows the HDR colours as they are: the default post effects off (as above)
// and every other composite effect too, no TAA, no ground plane, the albedo + emissive view
// (the HDR target holds the emissive colours), the linear tone map, no exposure, vignette or
// dither.
inline void ShowHdrColoursAsTheyAre(rhi::Renderer& r) {
    DisableDefaultPostEffects(r);
    r.taaEnabled = false;
    r.groundPlaneEnabled = false;
    r.viewMode = 1;
    r.tonemapMode = 4;
    r.exposureStops = 0.0f;
    r.vignetteIntensity = 0.0f;
    r.ditherStrength = 0.0f;
    r.dofEnabled = r.motionBlurEnabled = r.chromaticAberrationEnabled = r.contactShadowsEnabled = false;
    r.fogGodRayIntensity = 0.0f;
}

// Where each test of a ray-traced suite starts: TAA off (the traced images are read unjittered
// at the render size), no ground plane (every test builds its own scene), DDGI and refraction
// off, the AO, shadow and reflection traces on or off as `rtEffects` says, the sun from
// `sunDirection`, and every temporal history restarted. Run it after the suite's own settings.
inline void StartRayTracedTest(rhi::Renderer& r, bool rtEffects, const glm::vec3& sunDirection) {
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    EXPECT_EQ(console.Execute("r.taa 0"), "r.taa = 0");
    EXPECT_EQ(console.Execute("r.ddgi 0"), "r.ddgi = 0");
    r.groundPlaneEnabled = false;
    r.rtAOEnabled = r.rtShadowsEnabled = r.rtReflectionsEnabled = rtEffects;
    r.rtRefractionEnabled = false;
    r.sunDirection = sunDirection;
    r.ResetTemporalAccumulation();
}

struct RendererRig {
    core::PlatformWindow window;
    std::unique_ptr<rhi::Renderer> renderer;

    // Opens a fixed-size `width` x `height` window and starts a validating renderer at its pixel
    // size with the default post effects off; `configure` runs before start-up (shadow-map
    // sizes and the like). The renderer stays null when the window or the renderer cannot start.
    // Ray tracing is off unless `rayTracing` asks for it: the ray-traced effects are on by
    // default and would trace in every suite (every other device capability stays).
    bool Open(const char* title, uint32_t width, uint32_t height,
              const std::function<void(rhi::Renderer&)>& configure = {}, bool rayTracing = false) {
        UseLavapipeDriver();
        core::WindowDesc desc;
        desc.title = title;
        desc.width = width;
        desc.height = height;
        desc.resizable = false;
        if (!window.Create(desc)) return false;
        auto started = std::make_unique<rhi::Renderer>();
        started->SetValidation(true);
        if (!rayTracing) started->DisableRayTracing();
        if (configure) configure(*started);
        if (!started->Initialize(window, static_cast<uint32_t>(window.GetPixelWidth()),
                                 static_cast<uint32_t>(window.GetPixelHeight())))
            return false;
        DisableDefaultPostEffects(*started);
        renderer = std::move(started);
        return true;
    }
    ~RendererRig() {
        if (renderer) renderer->Shutdown();
        renderer.reset();
        window.Destroy();
    }
};

// The life of a GPU suite's one renderer. The suite's SetUpTestSuite calls OpenSuite; the
// renderer closes after the suite's last test. Each test skips without a display, stops when
// the renderer did not start, and fails on any validation error among its captured lines. A
// suite's own SetUp calls this one first and returns when it skipped or failed.
template <class Suite>
class RendererSuiteTest : public ::testing::Test {
protected:
    // rayTracing: true only for suites about the ray-traced effects.
    static void OpenSuite(const char* title, uint32_t width, uint32_t height,
                          const std::function<void(rhi::Renderer&)>& configure = {}, bool rayTracing = false) {
        if (!std::getenv("DISPLAY")) return;
        s_Log = new LogCapture();
        s_Rig = new RendererRig();
        s_Window = &s_Rig->window;
        if (!s_Rig->Open(title, width, height, configure, rayTracing)) return;
        s_Renderer = s_Rig->renderer.get();
    }
    // The ray-traced suites' opening: ray tracing on, small shadow maps, no image-based
    // lighting bake (the traced effects read the sky directly).
    static void OpenRayTracedSuite(const char* title, uint32_t width, uint32_t height) {
        OpenSuite(
            title, width, height,
            [](rhi::Renderer& r) {
                UseSmallShadowMaps(r);
                r.SkipImageBasedLightingBake();
            },
            true);
    }
    static void TearDownTestSuite() {
        s_Renderer = nullptr;
        s_Window = nullptr;
        delete s_Rig;
        s_Rig = nullptr;
        delete s_Log;
        s_Log = nullptr;
    }
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run -a)";
        ASSERT_NE(s_Renderer, nullptr) << "the renderer did not start";
    }
    void TearDown() override {
        if (!s_Log) return;
        ExpectNoValidationErrors(*s_Log);
        s_Log->Clear();
    }

    static inline LogCapture* s_Log = nullptr;
    static inline RendererRig* s_Rig = nullptr;
    static inline core::PlatformWindow* s_Window = nullptr;
    static inline rhi::Renderer* s_Renderer = nullptr;
};

} // namespace nyra::test
