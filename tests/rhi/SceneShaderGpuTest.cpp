// The scene pipeline's variants on lavapipe at 160 x 120 with validation on: the lite shader's
// light limits and the rebuilds of r.scene.lite, a metal sphere mirroring the reflection probe,
// the probe gizmo, and, on a device without descriptor indexing, the legacy shader's rules and
// its per-instance textures. Each suite shares one renderer; any validation error fails.
#include "rhi/Renderer.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <glm/matrix.hpp>
#include <glm/trigonometric.hpp>
#include <gtest/gtest.h>

#include "RendererRig.h"
#include "SceneReference.h"
#include "TestSupport.h"
#include "core/Console.h"
#include "rhi/ShaderLibrary.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

using namespace reference;

// Runs a line through the process-wide console and returns its reply, which the tests compare as
// text. A setting changed here outlives the test that changed it.
std::string Console(const std::string& line) { return core::ConsoleSystem::Get().Execute(line); }

// The test shapes: the plane (mesh 1) as a square of half size `size.x`, boxes (mesh 0) of
// half extents `size`, spheres (mesh 2) of radius `size.x`.
struct Shape {
    int kind; // 0 plane, 1 box, 2 sphere
    // For a plane just the y is used: HitPlane centres the square on x = z = 0.
    glm::vec3 center;
    glm::vec3 size;
};

// Returns the index of the closest shape hit, or -1 for none. `nearest` is read as well as
// written: a hit counts when it is closer than the distance already there, so callers pass a fresh
// Hit. At equal distances the earlier shape in the list is kept.
int Trace(const std::vector<Shape>& shapes, glm::vec3 o, glm::vec3 d, Hit& nearest) {
    int which = -1;
    for (size_t k = 0; k < shapes.size(); ++k) {
        Hit h;
        const Shape& s = shapes[k];
        if (s.kind == 0) HitPlane(o, d, s.size.x, h, s.center.y);
        else if (s.kind == 1) HitBox(o, d, s.center, s.size, h);
        else HitSphere(o, d, s.center, s.size.x, h);
        if (h.hit && h.t < nearest.t) nearest = h, which = static_cast<int>(k);
    }
    return which;
}

// A suite's renderer: one window and one validating renderer, with an unjittered, undithered
// image so that pixels can be held against the CPU shading.
class SceneSuite {
public:
    // Declared before the rig so that it is built first and destroyed last, which keeps it alive
    // while the renderer starts and shuts down.
    test::LogCapture log;
    test::RendererRig rig;
    // Borrowed from the rig, which owns the renderer. It stays null until Open succeeds, and the
    // fixtures take null to mean that the start failed.
    Renderer* renderer = nullptr;
    glm::vec3 camera{0.0f};

    bool Open(bool legacy) {
        if (!rig.Open("NyraEngine scene shader test", 160, 120, [legacy](Renderer& r) {
                test::UseSmallShadowMaps(r);
                // CompareLit casts its rays through exact pixel centres, so a jittered projection
                // would shift every silhouette against the CPU shapes.
                r.taaEnabled = false;
                if (legacy) r.DisableDescriptorIndexing();
            }))
            return false;
        renderer = rig.renderer.get();
        // Display models the composite without dither or vignette, so both must be off for its
        // values to hold.
        renderer->ditherStrength = 0.0f;
        renderer->vignetteIntensity = 0.0f;
        // With neither ground nor sky drawn, a pixel that no shape covers stays black. The
        // skipped-draw test and the gizmo count rely on this.
        renderer->groundPlaneEnabled = false;
        renderer->skyEnabled = false;
        return true;
    }

    // Call after Open. The eye is stored beside the matrices because Shade needs it for the view
    // vector. The up vector is +Y, so a view straight along Y has no valid basis.
    void SetCamera(glm::vec3 eye, glm::vec3 target) {
        camera = eye;
        renderer->viewMatrix = glm::lookAtLH(eye, target, glm::vec3(0, 1, 0));
        const float aspect = static_cast<float>(renderer->GetRenderWidth()) / static_cast<float>(renderer->GetRenderHeight());
        renderer->projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), aspect, 0.1f, 100.0f);
        // After this flip NDC y = -1 is the top row of the image, so CompareLit can map rows to
        // NDC without a flip of its own.
        renderer->projectionMatrix[1][1] *= -1.0f;
    }

    // Draws `frames` frames of the world and returns the last one as an image, read back from the
    // PNG at `path`. It needs at least one frame, since the capture is requested inside the last.
    // An empty result means that a frame did not start or that a capture or the load failed.
    std::optional<Image> RenderAndCapture(core::World& world, const std::string& path, int frames = 2) {
        // The renderer is shared by the suite, so history from an earlier test's scene must not
        // blend into this one.
        renderer->ResetTemporalAccumulation();
        for (int i = 0; i < frames; ++i) {
            renderer->BeginFrame();
            if (!renderer->IsFrameInProgress()) return std::nullopt;
            renderer->DrawScene(world, renderer->projectionMatrix * renderer->viewMatrix, camera, kNullEntity);
            // The request belongs between BeginFrame and EndFrame of the frame to be kept; the PNG
            // is written after the loop.
            if (i == frames - 1 && !renderer->RequestSwapchainCapture(path)) return std::nullopt;
            renderer->EndFrame();
        }
        if (!renderer->CaptureSwapchainToPNG(path)) return std::nullopt;
        return LoadPng(path);
    }

    // Holds every third pixel that sees one surface whole (no silhouette or edge in its
    // neighbourhood) against `shade`; returns the number of pixels checked per shape.
    std::vector<int> CompareLit(const Image& img, const std::vector<Shape>& shapes,
                                const std::function<glm::vec3(glm::vec3 P, glm::vec3 N, int which)>& shade) {
        // Counted per shape so that callers can demand a minimum. Without that, a shape that was
        // off screen or rejected as all edges would pass unchecked.
        std::vector<int> checked(shapes.size(), 0);
        const glm::mat4 invVP = glm::inverse(renderer->projectionMatrix * renderer->viewMatrix);
        // Unprojects a pixel position at depth 0 and depth 1, the near and far planes of the ZO
        // projection, and takes the ray between them. In a 160 wide image px = 80 gives nx = 0,
        // the middle. The direction must be unit length because HitSphere's quadratic assumes it.
        auto ray = [&](float px, float py, glm::vec3& o, glm::vec3& d) {
            const float nx = px / img.w * 2 - 1, ny = py / img.h * 2 - 1;
            const glm::vec4 a = invVP * glm::vec4(nx, ny, 0, 1), b = invVP * glm::vec4(nx, ny, 1, 1);
            o = glm::vec3(a) / a.w;
            d = glm::normalize(glm::vec3(b) / b.w - o);
        };
        // Starting at 1 keeps the neighbour samples inside the picture: x = 1 looks at 0.5 and
        // 2.5, and at 120 rows the last y, 118, looks no further than 119.5.
        for (int y = 1; y < img.h; y += 3) {
            for (int x = 1; x < img.w; x += 3) {
                glm::vec3 o, d;
                ray(x + 0.5f, y + 0.5f, o, d);
                Hit nearest;
                const int which = Trace(shapes, o, d, nearest);
                if (which < 0) continue;
                bool edge = false;
                // Samples the four diagonal neighbours. A pixel is dropped if one of them sees
                // another shape or nothing, or if the normal turns by more than about 26 degrees
                // (cosine 0.9). The second test catches a cube's own edges, where the shape index
                // stays the same but the normals are perpendicular.
                for (float ex : {-1.0f, 1.0f})
                    for (float ey : {-1.0f, 1.0f}) {
                        glm::vec3 o2, d2;
                        ray(x + 0.5f + ex, y + 0.5f + ey, o2, d2);
                        Hit n2;
                        if (Trace(shapes, o2, d2, n2) != which || glm::dot(n2.n, nearest.n) < 0.9f) edge = true;
                    }
                if (edge) continue;
                const glm::ivec3 want = Display(shade(o + d * nearest.t, nearest.n, which));
                const glm::ivec4 got = img.At(x, y);
                // Tolerances are in 8-bit display levels.
                const int tolerance = shapes[which].kind == 2 ? 10 : 3; // the sphere is tessellated
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(got[c], want[c], tolerance) << "shape " << which << " at " << x << "," << y << " channel " << c;
                ++checked[which];
            }
        }
        return checked;
    }

    Table SkyView() {
        Table t;
        // EXPECT rather than ASSERT, because ASSERT returns from the function without a value and
        // so cannot be used in one that returns a Table.
        EXPECT_TRUE(renderer->ReadAtmosphereTable(Renderer::AtmosphereTable::SkyView, t.rgba, t.w, t.h, t.d));
        return t;
    }
};

// A plane, a cube and a sphere under five point lights and three spot lights (the last of
// each strongly coloured, so that leaving one out shows), with an unshadowed sun.
std::vector<Shape> BuildLitScene(core::World& world) {
    Spawn(world, 1, {0, 0, 0}, {8, 1, 8});
    Spawn(world, 0, {-1.1f, 0.5f, 0.5f});
    Spawn(world, 2, {1.1f, 0.5f, 0.3f});
    const glm::vec3 pointAt[5] = {{-2, 1.5f, -1}, {2, 1.2f, -1}, {0, 2.5f, 1.5f}, {-1, 0.8f, -1.5f}, {0.3f, 1.0f, -1.2f}};
    const glm::vec3 pointColor[5] = {{1, 0.6f, 0.3f}, {0.6f, 1, 0.6f}, {1, 1, 1}, {0.8f, 0.8f, 1}, {0.1f, 0.2f, 1}};
    for (int i = 0; i < 5; ++i) {
        PointLight p;
        p.color = pointColor[i];
        // Index 4 is the first point light past the lite shader's four. At 8 against 2 for the
        // others, and nearly pure blue, it changes the picture clearly when it is dropped.
        p.intensity = i == 4 ? 8.0f : 2.0f;
        p.radius = 30.0f;
        const EntityID e = world.CreateEntity();
        world.AddComponent(e, p);
        Transform t;
        // Point lights get their place from a Transform, while the spots below carry their own
        // position and have none, so the scene covers both ways of placing a light.
        t.position = pointAt[i];
        world.AddComponent(e, t);
    }
    const glm::vec3 spotAt[3] = {{-1.5f, 4, 0}, {1.5f, 4, 0}, {0, 4, -0.5f}};
    const glm::vec3 spotColor[3] = {{0.3f, 0.5f, 1}, {1, 0.5f, 0.3f}, {0.1f, 1, 0.1f}};
    for (int i = 0; i < 3; ++i) {
        SpotLight s;
        s.position = spotAt[i];
        s.direction = {0, -1, 0};
        s.color = spotColor[i];
        // The third spot is the one past the lite shader's two, so it is made four times as strong
        // as the others.
        s.intensity = i == 2 ? 40.0f : 10.0f;
        s.innerConeAngle = 20.0f;
        // From a height of 4 the cone reaches 4 * tan(35) = 2.8 on the floor and is at full
        // strength within 4 * tan(20) = 1.46, so the soft rim falls on the plane, which is 4 in
        // half size.
        s.outerConeAngle = 35.0f;
        s.range = 20.0f;
        world.AddComponent(world.CreateEntity(), s);
    }
    DirectionalLight sun;
    sun.direction = {0.4f, 1.0f, -0.3f};
    sun.intensity = 1.5f;
    // The comparisons call Shade without a Visibility, which counts each light as fully seen. A
    // shadow in the frame would therefore fail them.
    sun.castShadows = false;
    world.AddComponent(world.CreateEntity(), sun);
    // The CPU copy of the three meshes, in spawn order, to be kept in step by hand. Scale 8 on the
    // plane means half size 4, and the unscaled cube and sphere have half extent and radius 0.5.
    // The index here is the `which` that CompareLit reports.
    return {{0, {0, 0, 0}, {4, 0, 0}}, {1, {-1.1f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}}, {2, {1.1f, 0.5f, 0.3f}, {0.5f, 0, 0}}};
}

// ---- Bindless device: the full and the lite shader -------------------------------------------

class BindlessSceneGpuTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without a display the suite stays null, and SetUp skips each test before touching it.
        if (!std::getenv("DISPLAY")) return;
        s_Suite = new SceneSuite();
        // The suite object is kept after a failed start, so that SetUp can report the null
        // renderer as a failure instead of dereferencing a null suite.
        if (!s_Suite->Open(false)) s_Suite->renderer = nullptr;
    }
    static void TearDownTestSuite() {
        delete s_Suite;
        s_Suite = nullptr;
    }
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run -a)";
        ASSERT_NE(s_Suite->renderer, nullptr) << "the renderer did not start";
        r = s_Suite->renderer;
        // Lights live on the shared renderer, so those of the previous test are dropped here. A
        // test that gathers none then really has none.
        r->pointLights.clear();
        r->spotLights.clear();
        // Count and the validation check then see just the lines of the current test.
        s_Suite->log.Clear();
    }
    // GoogleTest calls this even when SetUp skipped or failed, hence the two null checks. The
    // switch goes back to 0 because the next test on this renderer expects the full shader.
    void TearDown() override {
        if (s_Suite) test::ExpectNoValidationErrors(s_Suite->log);
        if (r) Console("r.scene.lite 0");
    }
    std::string Path(const char* name) const { return (std::filesystem::path(m_Dir.Path()) / name).string(); }
    // Counts lines that contain the text, not occurrences within a line.
    int Count(const std::string& text) const {
        int n = 0;
        for (const test::CapturedLine& line : s_Suite->log.Lines()) n += line.message.find(text) != std::string::npos;
        return n;
    }

    test::TempDir m_Dir;
    Renderer* r = nullptr;
    // The legacy fixture inherits this same pointer. That works because GoogleTest finishes one
    // suite before it starts the next, and each teardown resets the pointer to null.
    static inline SceneSuite* s_Suite = nullptr;
};

// The wireframe pipeline's log line serves as the rebuild counter: 1 after switching on, still 1
// after "on", which parses to the same value, and 2 after switching back.
TEST_F(BindlessSceneGpuTest, LiteSwitchRebuildsOnlyOnAChange) {
    ASSERT_TRUE(r->SceneUsesBindless());
    EXPECT_EQ(Console("r.scene.lite"), "r.scene.lite = 0");
    EXPECT_EQ(Console("r.scene.lite 1"), "r.scene.lite = 1");
    EXPECT_EQ(Count("Scene shader: lite (bindless)"), 1);
    EXPECT_EQ(Count("Wireframe debug pipeline created"), 1);
    EXPECT_EQ(Console("r.scene.lite on"), "r.scene.lite = 1");
    EXPECT_EQ(Count("Wireframe debug pipeline created"), 1) << "the same value rebuilds nothing";
    EXPECT_EQ(Console("r.scene.lite 0"), "r.scene.lite = 0");
    EXPECT_EQ(Count("Scene shader: full (bindless)"), 1);
    EXPECT_EQ(Count("Wireframe debug pipeline created"), 2);
    EXPECT_TRUE(r->HasScenePipeline());
}

TEST_F(BindlessSceneGpuTest, LiteShaderTakesFourPointLightsAndTwoSpots) {
    core::World world;
    const std::vector<Shape> shapes = BuildLitScene(world);
    GatherSceneLights(world, *r);
    ASSERT_EQ(r->pointLights.size(), 5u);
    ASSERT_EQ(r->spotLights.size(), 3u);
    // The lite shader's specular is the sky view's even with probes on.
    r->reflectionProbesEnabled = true;
    ASSERT_EQ(Console("r.scene.lite 1"), "r.scene.lite = 1");
    s_Suite->SetCamera({0.0f, 2.2f, -3.5f}, {0.0f, 0.4f, 0.4f});
    const std::optional<Image> img = s_Suite->RenderAndCapture(world, Path("lite.png"));
    // Reset before the assertion, because a failing ASSERT leaves the test at once and the shared
    // renderer would keep probes on.
    r->reflectionProbesEnabled = false;
    ASSERT_TRUE(img);
    const Table skyView = s_Suite->SkyView();
    // Copies just the lighting part of the renderer, so cutting the lists here leaves the gathered
    // ones whole for the comparison with all lights.
    SceneLighting lite = *r;
    lite.pointLights.resize(4);
    lite.spotLights.resize(2);
    int differs = 0;
    const std::vector<int> checked = s_Suite->CompareLit(*img, shapes, [&](glm::vec3 P, glm::vec3 N, int) {
        const glm::ivec3 all = Display(Shade(*r, P, N, s_Suite->camera, &skyView));
        const glm::ivec3 cut = Display(Shade(lite, P, N, s_Suite->camera, &skyView));
        // Counts pixels where all lights and the cut lists differ by more than 6 levels in some
        // channel. That is twice the 3 allowed on plane and cube, so a shader that used every
        // light could not pass there unnoticed.
        differs += glm::any(glm::greaterThan(glm::abs(all - cut), glm::ivec3(6)));
        return Shade(lite, P, N, s_Suite->camera, &skyView);
    });
    EXPECT_GT(checked[0], 10);
    EXPECT_GT(checked[1], 3);
    EXPECT_GT(checked[2], 3);
    EXPECT_GT(differs, 10) << "the left-out lights must show in this scene";
}

TEST_F(BindlessSceneGpuTest, FailedRebuildSkipsTheSceneDrawsUntilTheNextSwitch) {
    ShaderLibrary& library = ShaderLibrary::Get();
    const ShaderLibraryEntry* lite = library.Find(Renderer::kSceneLiteFragmentShader);
    ASSERT_NE(lite, nullptr);
    const std::string source = lite->sourcePath;
    // Source and code are copied out first, since Register below replaces the entry that `lite`
    // points to.
    const std::vector<uint8_t> spirv = lite->spirv;
    // Empty SPIR-V makes shader creation fail, which forces the rebuild down its error path.
    library.Register(Renderer::kSceneLiteFragmentShader, source, ShaderStage::Fragment, {});
    EXPECT_EQ(Console("r.scene.lite 1"), "r.scene.lite: scene pipeline rebuild FAILED");
    EXPECT_EQ(Count("Failed to create shaders"), 1);
    EXPECT_FALSE(r->HasScenePipeline());

    core::World world;
    Spawn(world, 0, {0, 0.5f, 0});
    s_Suite->SetCamera({0.0f, 2.0f, -3.0f}, {0.0f, 0.5f, 0.0f});
    // Three frames, so that a message logged per frame would be counted three times instead of
    // once.
    const std::optional<Image> skipped = s_Suite->RenderAndCapture(world, Path("skipped.png"), 3);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(Count("No scene pipeline: scene draws skipped"), 1) << "one line, not one a frame";
    // (80, 60) is the middle of the 160 x 120 image, where the camera's target, the cube, would
    // be.
    EXPECT_EQ(skipped->At(80, 60), glm::ivec4(0, 0, 0, 255)) << "nothing drawn";

    // The library is shared by the whole process, so the real code must go back in for the rebuild
    // below and for any later test.
    library.Register(Renderer::kSceneLiteFragmentShader, source, ShaderStage::Fragment, spirv);
    EXPECT_EQ(Console("r.scene.lite 1"), "r.scene.lite = 1") << "the same value retries after a failure";
    EXPECT_TRUE(r->HasScenePipeline());
    const std::optional<Image> drawn = s_Suite->RenderAndCapture(world, Path("drawn.png"));
    ASSERT_TRUE(drawn);
    EXPECT_GT(drawn->At(80, 60).g, 20) << "the cube is back";
}

TEST_F(BindlessSceneGpuTest, MetalSphereMirrorsTheProbe) {
    // A grey wall behind the camera that only a reflection can show; the sphere reflects it
    // through the probe, or the sky view without probes.
    core::World world;
    const EntityID sphere = Spawn(world, 2, {0, 0.5f, 0});
    MaterialParams metal;
    metal.metallic = 1.0f;
    metal.roughness = 0.1f;
    world.AddComponent(sphere, metal);
    // The wall spans z = -8.5 to -7.5 and the camera sits at z = -3 looking along +Z, so the wall
    // can enter the picture just by way of the sphere, whose centre reflects straight back to -Z.
    Spawn(world, 0, {0, 2, -8}, {40, 40, 1});
    DirectionalLight sun;
    sun.direction = {0.3f, 1.0f, 0.6f};
    sun.intensity = 1.0f;
    sun.castShadows = false;
    world.AddComponent(world.CreateEntity(), sun);
    GatherSceneLights(world, *r);
    s_Suite->SetCamera({0.0f, 0.5f, -3.0f}, {0.0f, 0.5f, 0.0f});

    // The sky-only image is taken first as the control. The same view is then drawn with the
    // probe, and the two must differ at the centre pixel.
    r->reflectionProbesEnabled = false;
    const std::optional<Image> sky = s_Suite->RenderAndCapture(world, Path("sky.png"));
    r->CaptureReflectionProbes(); // the wall is in the probe now
    r->reflectionProbesEnabled = true;
    const std::optional<Image> probe = s_Suite->RenderAndCapture(world, Path("probe.png"));
    r->reflectionProbesEnabled = false;
    ASSERT_TRUE(sky && probe);

    // The probe's -Z face at its centre, back from the dump's Reinhard mapping to radiance.
    const std::string facePath = Path("face5.png");
    ASSERT_TRUE(r->CaptureProbeFaceToPNG(0, 5, facePath));
    const std::optional<Image> face = LoadPng(facePath);
    ASSERT_TRUE(face);
    const glm::ivec4 f = face->At(128, 128);
    glm::vec3 wall;
    // Inverts c = x / (1 + x), so x = f / (255 - f): a stored 85 gives 85 / 170 = 0.5.
    for (int c = 0; c < 3; ++c) wall[c] = static_cast<float>(f[c]) / (255.0f - static_cast<float>(f[c]));
    std::vector<float> lut;
    uint32_t lw = 0, lh = 0;
    ASSERT_TRUE(r->ReadBRDFLUT(lut, lw, lh));
    // Head-on at roughness 0.1: scale + bias of the split sum, F0 = 1 for a white metal.
    const size_t at = (static_cast<size_t>(0.1f * lh) * lw + (lw - 1)) * 2;
    glm::vec4 sh[9], ibl;
    ComputeSkyAmbient(SunDirectionOrUp(r->sunDirection), 1.0f, 1.0f, sh, ibl);
    // The same sum as the specular term in Shade, with the wall's radiance in place of the sky
    // view. With F0 = 1, F0 * scale + bias is simply the sum of the two table values.
    const glm::ivec3 want = Display((wall + glm::vec3(ibl) * ibl.w) * (lut[at] + lut[at + 1]));
    const glm::ivec4 got = probe->At(80, 60);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], want[c], 12) << "channel " << c << " face " << f[c] << " sky " << sky->At(80, 60)[c];
    // Without this, a shader that ignored the probe could pass whenever sky and wall happened to
    // look alike.
    EXPECT_GT(std::abs(sky->At(80, 60).b - got.b) + std::abs(sky->At(80, 60).r - got.r), 20)
        << "the sky view alone gives another colour";
    r->CaptureReflectionProbes(); // the default capture back for the suite
}

TEST_F(BindlessSceneGpuTest, ProbeGizmoDrawsTheInfluenceCircles) {
    core::World world;
    const EntityID e = world.CreateEntity();
    Transform t;
    t.position = {0, 0.5f, 0};
    world.AddComponent(e, t);
    ReflectionProbe probe;
    probe.influenceRadius = 1.0f;
    world.AddComponent(e, probe);
    // The world holds no mesh and no light, so whatever shows up in the picture comes from the
    // gizmo.
    s_Suite->SetCamera({0.0f, 2.0f, -3.0f}, {0.0f, 0.5f, 0.0f});
    // The lines of an enabled probe show their colour (0.25, 0.85, 1) unlit.
    const glm::ivec3 cyan = Display(glm::vec3(0.25f, 0.85f, 1.0f));
    auto cyanPixels = [&cyan](const Image& img) {
        int n = 0;
        for (int y = 0; y < img.h; ++y)
            for (int x = 0; x < img.w; ++x) {
                const glm::ivec4 p = img.At(x, y);
                // Adds 1 for a pixel within 3 levels of the line colour in all three channels. The
                // colour went through Display first because the composite tone maps the lines too.
                n += std::abs(p.r - cyan.r) <= 3 && std::abs(p.g - cyan.g) <= 3 && std::abs(p.b - cyan.b) <= 3;
            }
        return n;
    };
    r->reflectionProbeGizmo = false;
    const std::optional<Image> off = s_Suite->RenderAndCapture(world, Path("nogizmo.png"));
    r->reflectionProbeGizmo = true;
    const std::optional<Image> on = s_Suite->RenderAndCapture(world, Path("gizmo.png"));
    r->reflectionProbeGizmo = false;
    ASSERT_TRUE(off && on);
    // Shows that nothing else in the frame has this colour, so the count below can be credited to
    // the gizmo.
    EXPECT_EQ(cyanPixels(*off), 0);
    EXPECT_GT(cyanPixels(*on), 40);
}

// ---- Device without descriptor indexing: the legacy shader ------------------------------------

class LegacySceneGpuTest : public BindlessSceneGpuTest {
protected:
    // Hides the base fixture's function of the same name. GoogleTest calls the one of the test's
    // own fixture class, so this suite opens its renderer with descriptor indexing disabled, while
    // SetUp and TearDown are inherited unchanged.
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        s_Suite = new SceneSuite();
        if (!s_Suite->Open(true)) s_Suite->renderer = nullptr;
    }
    static void TearDownTestSuite() {
        delete s_Suite;
        s_Suite = nullptr;
    }
};

TEST_F(LegacySceneGpuTest, NoBindlessMeansLegacyShadersWhateverTheSwitch) {
    EXPECT_FALSE(r->SceneUsesBindless());
    EXPECT_TRUE(r->HasScenePipeline());
    // The value is stored and the pipeline is rebuilt once even though the shader stays the full
    // one; a repeat of the same value rebuilds nothing.
    EXPECT_EQ(Console("r.scene.lite 1"), "r.scene.lite = 1 (no bindless texturing: full shader in use)");
    EXPECT_EQ(Count("Lite scene shader requested but bindless texturing is unavailable; using the full shader"), 1);
    EXPECT_EQ(Count("Scene shader: "), 0) << "the legacy shaders log no shader line";
    EXPECT_EQ(Count("Wireframe debug pipeline created"), 1);
    EXPECT_EQ(Console("r.scene.lite 1"), "r.scene.lite = 1 (no bindless texturing: full shader in use)");
    EXPECT_EQ(Count("Wireframe debug pipeline created"), 1);
}

TEST_F(LegacySceneGpuTest, LegacyShadingFollowsItsRules) {
    core::World world;
    const std::vector<Shape> shapes = BuildLitScene(world);
    // What the legacy shader ignores: the material's metal, roughness and emission, the mesh
    // ambient; it takes every light.
    MaterialParams shiny;
    shiny.metallic = 1.0f;
    shiny.roughness = 0.1f;
    shiny.emissive = {1.0f, 0.0f, 0.0f};
    // Gives the sphere alone the unusual material. Shade still expects white, non-metallic and
    // roughness 0.5 for it, so any of these values reaching the shader would show on the sphere.
    world.Each<Transform, MeshComponent>([&](EntityID e, Transform&, MeshComponent& m) {
        if (m.meshID == 2) world.AddComponent(e, shiny);
    });
    GatherSceneLights(world, *r);
    r->meshAmbient = glm::vec4(0.5f, 0.5f, 0.5f, 1.0f);
    s_Suite->SetCamera({0.0f, 2.2f, -3.5f}, {0.0f, 0.4f, 0.4f});
    const std::optional<Image> img = s_Suite->RenderAndCapture(world, Path("legacy.png"));
    // Back to zero before the assertion can leave the test, as the ambient stays on the shared
    // renderer.
    r->meshAmbient = glm::vec4(0.0f);
    ASSERT_TRUE(img);
    const Table skyView = s_Suite->SkyView();
    const std::vector<int> checked = s_Suite->CompareLit(
        *img, shapes, [&](glm::vec3 P, glm::vec3 N, int) { return Shade(*r, P, N, s_Suite->camera, &skyView); });
    // These minimums guard against a comparison that passes because it checked nothing.
    EXPECT_GT(checked[0], 10);
    EXPECT_GT(checked[1], 3);
    EXPECT_GT(checked[2], 3);
}

TEST_F(LegacySceneGpuTest, InstancedCubesKeepTheirOwnTextures) {
    const uint8_t red[4] = {230, 20, 20, 255};
    TextureDesc desc;
    desc.pixels = red;
    const uint32_t redId = r->CreateGPUTexture(desc);
    ASSERT_LT(redId, 64u);
    // The id is signed and is cast to unsigned below, so a negative one has to be ruled out first.
    ASSERT_GE(r->checkerTextureId, 1);
    core::World world;
    const EntityID a = Spawn(world, 0, {-1.0f, 0.5f, 0});
    const EntityID b = Spawn(world, 0, {1.0f, 0.5f, 0});
    MaterialParams checker, plain;
    checker.albedoTexture = static_cast<uint32_t>(r->checkerTextureId);
    plain.albedoTexture = redId;
    world.AddComponent(a, checker);
    world.AddComponent(b, plain);
    DirectionalLight sun;
    sun.direction = {0.0f, 1.0f, 0.0f};
    sun.intensity = 2.0f;
    sun.castShadows = false;
    world.AddComponent(world.CreateEntity(), sun);
    GatherSceneLights(world, *r);
    // Looks almost straight down. The small z offset keeps the view direction from being parallel
    // to the +Y up vector, which would leave lookAt without a sideways axis, and it makes +Z point
    // up in the image.
    s_Suite->SetCamera({0.0f, 4.0f, -0.01f}, {0.0f, 0.0f, 0.0f});
    const std::optional<Image> img = s_Suite->RenderAndCapture(world, Path("instanced.png"));
    ASSERT_TRUE(img);
    // Both cubes must go through the instanced path, or the test would say nothing about textures
    // chosen per instance.
    EXPECT_EQ(r->GetStaticDrawStats().instances, 2u);
    // Top faces: the red cube on the right of the image, the grey checker on the left (the
    // camera looks down +Y with +X to the right).
    const glm::vec3 centres[2] = {{-1.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}};
    glm::ivec4 px[2];
    const glm::mat4 vp = r->projectionMatrix * r->viewMatrix;
    for (int i = 0; i < 2; ++i) {
        const glm::vec4 c = vp * glm::vec4(centres[i], 1.0f);
        // Clip space to pixel, with no y flip since the projection already holds it. The right
        // cube's top is 3 below the eye, so its NDC x is about 0.433 and it lands near column 114;
        // the left one lands near column 45.
        const int x = static_cast<int>((c.x / c.w * 0.5f + 0.5f) * img->w), y = static_cast<int>((c.y / c.w * 0.5f + 0.5f) * img->h);
        ASSERT_TRUE(x >= 0 && x < img->w && y >= 0 && y < img->h);
        px[i] = img->At(x, y);
    }
    EXPECT_LT(std::abs(px[0].r - px[0].g), 20) << "checker cube stays grey";
    // Black would also pass as grey, so the checker must be visibly lit as well.
    EXPECT_GT(px[0].g, 20);
    EXPECT_GT(px[1].r, px[1].g + 60) << "red cube stays red";
}

} // namespace
} // namespace nyra::rhi
