// The default frame against the path tracer's converged image of the same view, at 320 x 180 on
// lavapipe: the Sample's start scene, Kinetry's title view and a Kinetry course view. Each view
// is the one the engine shows after its first frames; both images are then drawn as still
// frames of that instant (nothing simulated), the traced one with TAA and the screen-space
// approximations off, and compared by relative luminance. A band, a leak or a dark half moves
// both figures far past their bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "RendererRig.h"
#include "TestSupport.h"
#include "app/Engine.h"
#include "app/GameModuleRegistry.h"
#include "app/PngImage.h"
#include "core/Console.h"
#include "kinetry/KinetryModule.h"
#include "rhi/Renderer.h"

namespace nyra::kinetry {
namespace {

float Linear(uint8_t c) { return test::LinearFromSrgb(c / 255.0f); }

// Relative luminance of an sRGB pixel, 0..1.
float Luminance(const uint8_t* p) { return 0.2126f * Linear(p[0]) + 0.7152f * Linear(p[1]) + 0.0722f * Linear(p[2]); }

struct Difference {
    double meanError = 0.0;  // mean |Y traced - Y raster|
    double offShare = 0.0;   // share of pixels whose |Y traced - Y raster| exceeds 0.1
};

Difference Compare(const app::RgbaImage& traced, const app::RgbaImage& raster) {
    Difference d;
    const size_t pixels = static_cast<size_t>(traced.width) * traced.height;
    size_t off = 0;
    for (size_t i = 0; i < pixels; ++i) {
        const float e = std::fabs(Luminance(&traced.pixels[i * 4]) - Luminance(&raster.pixels[i * 4]));
        d.meanError += e;
        off += e > 0.1f;
    }
    d.meanError /= static_cast<double>(pixels);
    d.offShare = static_cast<double>(off) / static_cast<double>(pixels);
    return d;
}

struct View {
    const char* name;
    std::vector<std::string> options;
    int frames;           // frames the engine runs before the view is taken
    Difference bound;     // set from the mended frames (measured values in the comment)
};

class PathTracedReference : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run -a)";
        test::UseLavapipeDriver();
        ::setenv("NYRA_USER_DATA_ROOT", (m_Dir / "userdata").c_str(), 1);
        app::GameModuleRegistry::Get().Register("Kinetry", MakeKinetryModule);
    }
    void TearDown() override { ::unsetenv("NYRA_USER_DATA_ROOT"); }

    // Runs the view's frames, then draws the default frame and the converged traced image of
    // the view it ended on.
    void Capture(const View& view, std::optional<app::RgbaImage>& raster, std::optional<app::RgbaImage>& traced) {
        std::vector<std::string> args = {"NyraEngine", "--window=0,0,320,180", "--fixed-fps=30",
                                         "--frames=" + std::to_string(view.frames)};
        args.insert(args.end(), view.options.begin(), view.options.end());
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        app::Engine engine;
        ASSERT_TRUE(engine.Initialize(static_cast<int>(argv.size()), argv.data()));
        engine.Run();
        rhi::Renderer& r = *engine.GetRenderer();
        ASSERT_TRUE(r.GetPathTracerStatus().ready) << "the path tracer needs ray tracing";
        const glm::mat4 viewMatrix = r.viewMatrix, projection = r.projectionMatrix;
        const glm::vec3 eye = engine.GetCameraPosition();
        auto frames = [&](int count, const std::string& path) {
            r.ResetTemporalAccumulation();
            for (int i = 0; i < count; ++i)
                ASSERT_TRUE(engine.RenderStillFrame(viewMatrix, projection, eye, i == count - 1 ? path : std::string()));
            ASSERT_TRUE(r.CaptureSwapchainToPNG(path));
        };
        frames(kRasterFrames, m_Dir / "raster.png");
        core::ConsoleSystem& console = core::ConsoleSystem::Get();
        for (const char* line : {"r.taa 0", "r.ssao 0", "r.ssr 0", "r.pt.denoise 1", "r.pt 1"}) console.Execute(line);
        frames(kTracedFrames, m_Dir / "traced.png");
        for (const char* line : {"r.pt 0", "r.pt.denoise 0", "r.ssr 1", "r.ssao 1", "r.taa 1"}) console.Execute(line);
        engine.Shutdown();
        raster = app::LoadPngRgba(m_Dir / "raster.png");
        traced = app::LoadPngRgba(m_Dir / "traced.png");
    }

    // TAA and the ray-traced effects' histories settle within 24 frames (with 12 the traced AO
    // still speckled the plane's far edge); the trace is denoised over 64.
    static constexpr int kRasterFrames = 24;
    static constexpr int kTracedFrames = 64;
    test::TempDir m_Dir;
};

TEST_F(PathTracedReference, DefaultFramesStayNearTheConvergedPathTracedImage) {
    // Measured on the mended frames (the rest of each figure is what the tracer does not see:
    // skinned meshes and the scene's own point lights): Sample 0.021 and 0.047, title 0.008 and
    // 0.010, course 0.009 and 0.016. With the course's ground fighting the default plane the
    // Kinetry views measured 0.087 and 0.48, 0.096 and 0.57.
    const View views[] = {
        {"Sample start scene", {"--project=samples/Sample/Sample.nyraproj"}, 20, {0.035, 0.08}},
        {"Kinetry title view", {"--project=samples/Kinetry/Kinetry.nyraproj"}, 40, {0.02, 0.03}},
        {"Kinetry course view", {"--project=samples/Kinetry/Kinetry.nyraproj", "--kyt-auto"}, 90, {0.02, 0.04}},
    };
    for (const View& view : views) {
        std::optional<app::RgbaImage> raster, traced;
        Capture(view, raster, traced);
        ASSERT_TRUE(raster && traced) << view.name;
        ASSERT_EQ(raster->pixels.size(), traced->pixels.size()) << view.name;
        const Difference d = Compare(*traced, *raster);
        std::printf("%s: mean luminance error %.4f, share off by more than 0.1 %.4f\n", view.name, d.meanError, d.offShare);
        EXPECT_LT(d.meanError, view.bound.meanError) << view.name;
        EXPECT_LT(d.offShare, view.bound.offShare) << view.name;
    }
}

} // namespace
} // namespace nyra::kinetry
