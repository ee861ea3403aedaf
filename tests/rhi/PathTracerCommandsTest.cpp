// The path tracer's r.pt commands on a renderer without a device: argument rules, clamps,
// replies, the light lists and which commands restart the accumulation.
#include "rhi/private/renderer/commands/PathTracerCommands.h"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "core/Console.h"
#include "rhi/NoDeviceCommandHost.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/commands/RendererCommands.h"

namespace nyra::rhi {
namespace {

// Types r.pt command lines into the console and checks three things: the exact reply text, the
// values left in the renderer's settings, and the accumulated frame count. Each fixture test
// starts with a fresh renderer and host, with the commands registered against them. Within a test,
// state carries over from line to line, so a query reports what an earlier line stored and a light
// edit needs a light added before it. Most tests walk a table of cases in order, which makes the
// order of the rows part of the test.
class PathTracerCommandsTest : public ::testing::Test {
protected:
    // The renderer and host must exist before registration, which takes both. Registering again
    // for each test matters because the console is shared: the commands have to act on the
    // renderer that pt() reads back, not on one from an earlier test.
    void SetUp() override {
        renderer = std::make_unique<Renderer>();
        host = std::make_shared<NoDeviceCommandHost>();
        RegisterPathTracerCommands(*renderer, host);
    }
    // A refused command is not an error here: its usage text comes back as the reply, so success
    // and failure are checked by the same string comparison.
    static std::string Run(const std::string& line) { return core::ConsoleSystem::Get().Execute(line); }
    PathTracerSettings& pt() { return renderer->pathTracer; }

    std::unique_ptr<Renderer> renderer;
    std::shared_ptr<NoDeviceCommandHost> host;
};

// Needs no renderer, so it runs outside the fixture. Reading stops at the first character that is
// no digit, which turns "3.9" into 3 and " 12x" into 12. One minus sign wraps modulo 2^32, so "-1"
// gives 4294967295, but 4294967296 is one past the range and yields no value instead of wrapping
// to 0.
TEST(PathTracerArgs, UnsignedReadWrapsNegativesAndRefusesWideValues) {
    EXPECT_EQ(ReadUnsigned32("-1"), 4294967295u);
    EXPECT_EQ(ReadUnsigned32("3.9"), 3u);
    EXPECT_EQ(ReadUnsigned32(" 12x"), 12u);
    EXPECT_EQ(ReadUnsigned32("4294967295"), 4294967295u);
    EXPECT_FALSE(ReadUnsigned32("4294967296"));
    EXPECT_FALSE(ReadUnsigned32("x"));
    EXPECT_FALSE(ReadUnsigned32("--1"));
}

TEST_F(PathTracerCommandsTest, SettingsAnswerAsSpecifiedAndClampWhatTheyStore) {
    struct Case {
        const char* line;
        const char* reply;
    };
    // Rows run in order on one renderer: the bare r.pt.bounces must come before the rows that
    // change it, and "r.pt.mblur off junk" proves a reset because (1, 2, 3) was stored just
    // before. "r.pt.bounces -1" ends at 32, not 1, because the negative wraps to a huge unsigned
    // number before the clamp, while r.pt.denoise.variance takes -1 as a signed number and stores
    // 0. Words past the expected count are ignored, but too few give the usage line.
    const Case cases[] = {
        {"r.pt", "r.pt = 0"},
        {"r.pt off", "r.pt = 1"},
        {"r.pt 0", "r.pt = 0"},
        {"r.pt.bounces", "r.pt.bounces = 8"},
        {"r.pt.bounces 0", "r.pt.bounces = 1"},
        {"r.pt.bounces 100", "r.pt.bounces = 32"},
        {"r.pt.bounces -1", "r.pt.bounces = 32"},
        {"r.pt.bounces 3.9", "r.pt.bounces = 3"},
        {"r.pt.bounces x", "usage: r.pt.bounces <1..32>"},
        {"r.pt.denoise.firefly off", "r.pt.denoise.firefly = 0"},
        {"r.pt.denoise.firefly 0", "r.pt.denoise.firefly = 0.000000"},
        {"r.pt.denoise.firefly -1", "r.pt.denoise.firefly = 0.000000"},
        {"r.pt.denoise.variance 3", "r.pt.denoise.variance = 2"},
        {"r.pt.denoise.variance -1", "r.pt.denoise.variance = 0"},
        {"r.pt.denoise.variance q", "usage: r.pt.denoise.variance <0|1|2>"},
        {"r.pt.adaptive -2", "r.pt.adaptive = 0.000000"},
        {"r.pt.adaptive 1.5", "r.pt.adaptive = 1.500000"},
        {"r.pt.adaptive off", "r.pt.adaptive = 0.000000"},
        {"r.pt.adaptive.max 0", "r.pt.adaptive.max = 1"},
        {"r.pt.adaptive.max 40", "r.pt.adaptive.max = 16"},
        {"r.pt.sunsize 45", "r.pt.sunsize = 30.000000"},
        {"r.pt.sunsize off", "usage: r.pt.sunsize <degrees>"},
        {"r.pt.dof.focus 0", "r.pt.dof.focus = 0.010000"},
        {"r.pt.dof.aperture off", "r.pt.dof.aperture = 0.000000"},
        {"r.pt.dof.blades -4", "r.pt.dof.blades = 0"},
        {"r.pt.dof.blades 2", "r.pt.dof.blades = 2"},
        {"r.pt.mblur", "r.pt.mblur = (0.000000, 0.000000, 0.000000)"},
        {"r.pt.mblur 1 2", "usage: r.pt.mblur <x y z|off>"},
        {"r.pt.mblur 1 2 3 4", "r.pt.mblur = (1.000000, 2.000000, 3.000000)"},
        {"r.pt.mblur off junk", "r.pt.mblur = (0.000000, 0.000000, 0.000000)"},
        {"r.pt.envis", "r.pt.envis = 0"},
        {"r.pt.meshlight", "r.pt.meshlight = 0 (0 emissive tris)"},
        {"r.pt.meshlight 1", "r.pt.meshlight = 1"},
        {"r.pt.meshlight.pattern 7", "r.pt.meshlight.pattern = 1"},
        {"r.pt.meshlight.pattern -3", "r.pt.meshlight.pattern = 0"},
        {"r.pt.meshlight.pattern z", "usage: r.pt.meshlight.pattern <0|1>"},
        {"r.pt.arealight.visible 1", "r.pt.arealight.visible = 1"},
    };
    // The row's command is added to the message because every row fails at this same source line.
    for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.reply) << c.line;
}

// NaN compares false with both ends of a range, so a careless clamp would let it through into the
// settings. Ranged values must land on their lower bound, for example 0.01 for the focus distance,
// while motion blur components and light positions are refused with the usage line.
TEST_F(PathTracerCommandsTest, NanStoresTheLowerBound) {
    struct Case {
        const char* line;
        const char* reply;
    };
    const Case cases[] = {
        {"r.pt.sunsize nan", "r.pt.sunsize = 0.000000"},
        {"r.pt.adaptive nan", "r.pt.adaptive = 0.000000"},
        {"r.pt.dof.aperture nan", "r.pt.dof.aperture = 0.000000"},
        {"r.pt.dof.focus nan", "r.pt.dof.focus = 0.010000"},
        {"r.pt.denoise.firefly nan", "r.pt.denoise.firefly = 0.000000"},
        {"r.pt.mblur nan 0 0", "usage: r.pt.mblur <x y z|off>"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.reply) << c.line;
    // The intensity is the fourth number and is stored in posInt.w, beside the position.
    EXPECT_EQ(Run("r.pt.light 0 5 0 nan"), "r.pt.light: 1 light");
    EXPECT_EQ(pt().lights[0].posInt.w, 0.0f);
    // The refusal must leave the light created above in place, since the colour and spot commands
    // that follow edit it.
    EXPECT_EQ(Run("r.pt.light nan 5 0 1"), "usage: r.pt.light <x y z intensity|off>");
    EXPECT_EQ(Run("r.pt.light.color nan 1 1"), "r.pt.light.color: ok");
    EXPECT_EQ(pt().lights[0].colRad.x, 0.0f);
    EXPECT_EQ(Run("r.pt.light.spot 0 -1 0 nan"), "r.pt.light.spot: ok");
    // The cone is stored as the cosine of its angle. The lower bound for the outer angle is 1
    // degree, and 0.017453292 converts degrees to radians.
    EXPECT_NEAR(pt().lights[0].spotAxisCos.w, std::cos(1.0f * 0.017453292f), 1e-6f);
    // The seventh and ninth numbers are NaN here: the half width falls to 0.001, not 0, and the
    // intensity to 0.
    EXPECT_EQ(Run("r.pt.arealight 0 3 0 0 -1 0 nan 1 nan"), "r.pt.arealight: 1 light (intensity 0.000000)");
    EXPECT_EQ(pt().areaLights[0].a1.w, 0.001f);
}

TEST_F(PathTracerCommandsTest, PointLightListGrowsToEightAndEditsTheLastLight) {
    EXPECT_EQ(Run("r.pt.light 0 5 0 -3"), "r.pt.light: 1 light");
    // The intensity of -3 is clamped to 0 in w, while the position is kept as typed.
    EXPECT_EQ(pt().lights[0].posInt, glm::vec4(0, 5, 0, 0));
    // A cosine of -1 is that of 180 degrees, so a new light has a cone that takes in every
    // direction. The -2 in spotInner lies below any real cosine and so cannot be mistaken for a
    // stored angle.
    EXPECT_EQ(pt().lights[0].spotAxisCos, glm::vec4(0, 0, 0, -1));
    EXPECT_EQ(pt().lights[0].spotInner, glm::vec4(-2, 0, 0, 0));
    // Emptying the list lets the loop below count its replies from 1.
    EXPECT_EQ(Run("r.pt.light off"), "r.pt.light: cleared");
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(Run("r.pt.light.add 1 2 3 4"), "r.pt.light.add: " + std::to_string(i) + " light(s)");
    EXPECT_EQ(Run("r.pt.light"), "r.pt.light: 8 light(s)");
    // The list is full with eight. The next line, with one number missing, still gets the usage
    // text, so the argument count is checked before the limit.
    EXPECT_EQ(Run("r.pt.light.add 1 2 3 4"), "r.pt.light.add: light limit reached");
    EXPECT_EQ(Run("r.pt.light.add 1 2 3"), "usage: r.pt.light.add <x y z intensity>");
    EXPECT_EQ(pt().lightCount, 8);

    EXPECT_EQ(Run("r.pt.light.color 0.5 -1 2"), "r.pt.light.color: ok");
    // The edit reaches index 7, the last light added. Negative channels become 0 but 2 stays, as
    // colour has no upper clamp at 1. The radius shares this vector in w and must survive a colour
    // change.
    EXPECT_EQ(pt().lights[7].colRad, glm::vec4(0.5f, 0.0f, 2.0f, 0.0f));
    EXPECT_EQ(pt().lights[6].colRad, glm::vec4(1, 1, 1, 0));
    EXPECT_EQ(Run("r.pt.light.color 1"), "usage: r.pt.light.color <r g b>");
    EXPECT_EQ(Run("r.pt.light.radius -1"), "r.pt.light.radius: ok");
    EXPECT_EQ(pt().lights[7].colRad.w, 0.0f);
    EXPECT_EQ(Run("r.pt.light.radius 0.25"), "r.pt.light.radius: ok");
    EXPECT_EQ(pt().lights[7].colRad.w, 0.25f);
    // Follows a radius of 0.25 so that the return to 0 can be seen.
    EXPECT_EQ(Run("r.pt.light.radius off"), "r.pt.light.radius: ok");
    EXPECT_EQ(pt().lights[7].colRad.w, 0.0f);

    EXPECT_EQ(Run("r.pt.light.clear now"), "r.pt.light.clear: ok");
    // With the list empty, edits that carry values answer "no light", while the bare colour
    // command at the end still answers "ok".
    EXPECT_EQ(Run("r.pt.light.radius 1"), "r.pt.light.radius: no light");
    EXPECT_EQ(Run("r.pt.light.color 1 1 1"), "r.pt.light.color: no light");
    EXPECT_EQ(Run("r.pt.light.spot 0 -1 0 30"), "r.pt.light.spot: no light");
    EXPECT_EQ(Run("r.pt.light.color"), "r.pt.light.color: ok");
}

TEST_F(PathTracerCommandsTest, SpotConesClampTheirAngles) {
    Run("r.pt.light 0 5 0 10");
    const float deg = 0.017453292f;
    struct Case {
        const char* line;
        float outer, inner; // degrees; inner < 0: none stored (-2)
    };
    // The outer angle is held to 1..89 degrees and the inner one to between 0.5 and half a degree
    // less than the outer. So 30 with 40 stores 29.5, and 0.2 with 10 first raises the outer to 1
    // and then cuts the inner to 0.5. The last row also shows the axis being normalised, from (0,
    // -2, 0) to (0, -1, 0).
    const Case cases[] = {
        {"r.pt.light.spot 0 -1 0 95", 89.0f, -1.0f},
        {"r.pt.light.spot 0 -1 0 30 40", 30.0f, 29.5f},
        {"r.pt.light.spot 0 -1 0 30 0.1", 30.0f, 0.5f},
        {"r.pt.light.spot 0 -2 0 0.2 10", 1.0f, 0.5f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.line), "r.pt.light.spot: ok") << c.line;
        const PTLight& l = pt().lights[0];
        EXPECT_EQ(glm::vec3(l.spotAxisCos), glm::vec3(0, -1, 0)) << c.line;
        EXPECT_NEAR(l.spotAxisCos.w, std::cos(c.outer * deg), 1e-6f) << c.line;
        EXPECT_NEAR(l.spotInner.x, c.inner < 0.0f ? -2.0f : std::cos(c.inner * deg), 1e-6f) << c.line;
    }
    // A zero axis has no direction to normalise, so it is refused.
    EXPECT_EQ(Run("r.pt.light.spot 0 0 0 30"), "usage: r.pt.light.spot needs a non-zero axis");
    // A bad inner angle keeps the axis and outer cone it has just stored, and the old inner cone.
    const float innerBefore = pt().lights[0].spotInner.x;
    EXPECT_EQ(Run("r.pt.light.spot 1 0 0 20 zz"), "usage: r.pt.light.spot <dx dy dz outerDeg [innerDeg]|off>");
    EXPECT_EQ(glm::vec3(pt().lights[0].spotAxisCos), glm::vec3(1, 0, 0));
    EXPECT_NEAR(pt().lights[0].spotAxisCos.w, std::cos(20.0f * deg), 1e-6f);
    // Exact equality is meant here: the old value must be untouched, not computed again.
    EXPECT_EQ(pt().lights[0].spotInner.x, innerBefore);
    EXPECT_EQ(Run("r.pt.light.spot off"), "r.pt.light.spot: ok");
    EXPECT_EQ(pt().lights[0].spotAxisCos, glm::vec4(0, 0, 0, -1));
}

TEST_F(PathTracerCommandsTest, AreaLightsParseNineNumbersAndRefuseTheNinth) {
    EXPECT_EQ(Run("r.pt.arealight 0 3 0 0 0 0 0 1 5"), "r.pt.arealight: 1 light (intensity 5.000000)");
    const PTAreaLight& a = pt().areaLights[0];
    EXPECT_EQ(a.a1, glm::vec4(0, -1, 0, 0.001f)); // zero normal faces down; zero half width 0.001
    EXPECT_EQ(a.a2, glm::vec4(1, 1, 1, 1));
    EXPECT_EQ(Run("r.pt.arealight.color 2 -1 0.5"), "r.pt.arealight.color set");
    EXPECT_EQ(pt().areaLights[0].a2, glm::vec4(2, 0, 0.5f, 1));
    // Without .add the command replaces the list, so the count is 1 again and the loop below
    // starts at 2. The normal (0, 2, 0) is stored with unit length.
    EXPECT_EQ(Run("r.pt.arealight 1 1 1 0 2 0 1 1 1"), "r.pt.arealight: 1 light (intensity 1.000000)");
    EXPECT_EQ(glm::vec3(pt().areaLights[0].a1), glm::vec3(0, 1, 0));
    for (int i = 2; i <= 8; ++i)
        EXPECT_EQ(Run("r.pt.arealight.add 0 1 0 0 -1 0 1 1 1"), "r.pt.arealight.add: " + std::to_string(i) + " light(s)");
    // Nine words that are not numbers still get the limit reply, so a full list is noticed before
    // the numbers are parsed. Three words get the usage line, so the count of words is checked
    // even earlier.
    EXPECT_EQ(Run("r.pt.arealight.add a b c d e f g h i"), "r.pt.arealight.add: area-light limit reached");
    EXPECT_EQ(Run("r.pt.arealight.add 1 2 3"), "usage: r.pt.arealight.add <cx cy cz> <nx ny nz> <halfW> <halfH> <intensity>");
    EXPECT_EQ(Run("r.pt.arealight 1 2 3 x 0 0 1 1 1"),
              "usage: r.pt.arealight <cx cy cz> <nx ny nz> <halfW> <halfH> <intensity> | off");
    // The refused line with "x" in it must not have replaced or cleared the eight lights.
    EXPECT_EQ(pt().areaLightCount, 8);
    EXPECT_EQ(Run("r.pt.arealight"), "r.pt.arealight: 8 light(s)");
    EXPECT_EQ(Run("r.pt.arealight off"), "r.pt.arealight = off");
    // Three values on an empty list answer "no light", while two give the usage line: the argument
    // count is checked first.
    EXPECT_EQ(Run("r.pt.arealight.color 1 1 1"), "r.pt.arealight.color: no light");
    EXPECT_EQ(Run("r.pt.arealight.color 1 1"), "usage: r.pt.arealight.color <r g b>");
}

TEST_F(PathTracerCommandsTest, ChangesRestartTheAccumulationButDenoiserCommandsAndQueriesDoNot) {
    // One light of each kind has to exist, or the colour, radius and spot rows below would answer
    // "no light" and restart nothing.
    Run("r.pt.light 0 5 0 1");
    Run("r.pt.arealight 0 3 0 0 -1 0 1 1 1");
    struct Case {
        const char* line;
        bool restarts;
    };
    // The two clear rows come after the rows that edit a light, because those need one. Denoiser
    // settings filter the accumulated image without changing its samples, so those rows keep the
    // count.
    const Case cases[] = {
        {"r.pt 1", true},
        {"r.pt.bounces 8", true}, // the same value still restarts
        {"r.pt.sunsize 2", true},
        {"r.pt.envis 1", true},
        {"r.pt.adaptive off", true},
        {"r.pt.adaptive.max 4", true},
        {"r.pt.dof.aperture off", true},
        {"r.pt.dof.focus 3", true},
        {"r.pt.dof.blades 5", true},
        {"r.pt.mblur off", true},
        {"r.pt.light.color 1 1 1", true},
        {"r.pt.light.radius 0", true},
        {"r.pt.light.spot 0 -1 0 40", true},
        {"r.pt.arealight.color 1 1 1", true},
        {"r.pt.arealight.mis 1", true},
        {"r.pt.meshlight 0", true},
        {"r.pt.meshlight.mis 1", true},
        {"r.pt.meshlight.pattern 1", true},
        {"r.pt.light.clear", true},
        {"r.pt.arealight.clear", true},
        {"r.pt.denoise 1", false},
        {"r.pt.denoise.variance 1", false},
        {"r.pt.denoise.firefly 2", false},
        {"r.pt.bounces", false},
        {"r.pt.mblur", false},
        {"r.pt.bounces zz", false}, // a parse failure changes nothing
        {"r.pt.light.add 1 2", false},
    };
    for (const Case& c : cases) {
        // Set again before each row, so that a restart by one row cannot hide a missing restart in
        // the next.
        renderer->pathTraceAccumulatedFrames = 42;
        Run(c.line);
        EXPECT_EQ(renderer->pathTraceAccumulatedFrames, c.restarts ? 0u : 42u) << c.line;
    }
}

TEST_F(PathTracerCommandsTest, MaterialTextureAndFogCommandsAnswerAsSpecified) {
    struct Case {
        const char* line;
        const char* reply;
    };
    // For clearcoat, -1 is the value before any is given and again after "off". A typed -0.5 is
    // clamped to 0, so a number in that range cannot pass for "off". The texture switches turn on
    // for any non-zero number tried, even -3, unlike r.pt.meshlight.pattern, which clamps -3 to 0.
    // The scattering value g is held to ±0.95, so NaN gives -0.95 there, not 0.
    const Case cases[] = {
        {"r.pt.clearcoat", "r.pt.clearcoat = -1.000000"},
        {"r.pt.clearcoat 2", "r.pt.clearcoat = 1.000000"},
        {"r.pt.clearcoat -0.5", "r.pt.clearcoat = 0.000000"},
        {"r.pt.clearcoat off", "r.pt.clearcoat = -1.000000"},
        {"r.pt.clearcoat nan", "r.pt.clearcoat = 0.000000"},
        {"r.pt.clearcoat x", "usage: r.pt.clearcoat <0..1|off>"},
        {"r.pt.thinfilm 450", "r.pt.thinfilm = 450.000000"},
        {"r.pt.thinfilm -1", "r.pt.thinfilm = 0.000000"},
        {"r.pt.aniso 3", "r.pt.aniso = 1.000000"},
        {"r.pt.sss 0.2", "r.pt.sss = 0.200000"},
        {"r.pt.hair 80", "r.pt.hair = 80.000000"},
        {"r.pt.cloth 5", "r.pt.cloth = 1.000000"},
        {"r.pt.eye 0.05", "r.pt.eye = 0.050000"},
        {"r.pt.dispersion nan", "r.pt.dispersion = 0.000000"},
        {"r.pt.sss.g 2", "r.pt.sss.g = 0.950000"},
        {"r.pt.sss.g off", "usage: r.pt.sss.g <-1..1>"},
        {"r.pt.sss.g nan", "r.pt.sss.g = -0.950000"},
        {"r.pt.thinglass 1", "r.pt.thinglass = 1"},
        {"r.pt.albedotex 7", "r.pt.albedotex = 1"},
        {"r.pt.albedotex -3", "r.pt.albedotex = 1"},
        {"r.pt.albedotex 0", "r.pt.albedotex = 0"},
        {"r.pt.emissivetex 1", "r.pt.emissivetex = 1"},
        {"r.pt.normaltex x", "usage: r.pt.normaltex <0|1>"},
        {"r.pt.ormtex 1", "r.pt.ormtex = 1"},
        {"r.pt.fog", "r.pt.fog = 0.000000"},
        {"r.pt.fog 0.3", "r.pt.fog = 0.300000"},
        {"r.pt.fog -2", "r.pt.fog = 0.000000"},
        {"r.pt.fog.g -3", "r.pt.fog.g = -0.950000"},
        {"r.pt.fog.g off", "usage: r.pt.fog.g <-0.95..0.95>"},
        {"r.pt.fog.height 0.5", "r.pt.fog.height = 0.500000"},
        {"r.pt.fog.height off", "r.pt.fog.height = 0.000000"},
        {"r.pt.fog.albedo 1", "r.pt.fog.albedo = 0.950000"},
        {"r.pt.fog.color", "r.pt.fog.color = (1.000000, 1.000000, 1.000000)"},
        {"r.pt.fog.color 0.5 0.5", "usage: r.pt.fog.color <r g b>"},
        {"r.pt.fog.color off", "usage: r.pt.fog.color <r g b>"},
        {"r.pt.fog.color 0.2 x 1", "usage: r.pt.fog.color <r g b>"},
        {"r.pt.fog.color 0.2 -1 3", "r.pt.fog.color = (0.200000, 0.000000, 3.000000)"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.reply) << c.line;
    // Checks the fields behind the replies, since a reply could show a clamped value that was
    // never stored: r.pt.aniso 3 must have left 1.
    EXPECT_FLOAT_EQ(renderer->ptAnisotropyOverride, 1.0f);
    EXPECT_FLOAT_EQ(renderer->ptEyeOverride, 0.05f);
    // The normal texture switch stays off because its one command above had an argument that could
    // not be read.
    EXPECT_TRUE(renderer->ptEmissiveTexture && renderer->ptOrmTexture && !renderer->ptNormalTexture);
    EXPECT_TRUE(pt().thinGlass);
    EXPECT_EQ(pt().fogColor, glm::vec3(0.2f, 0.0f, 3.0f));
}

TEST_F(PathTracerCommandsTest, MaterialTextureAndFogChangesRestartTheAccumulation) {
    // Each line is one the command accepts; a refused one would leave the count at 9 and fail.
    const char* lines[] = {"r.pt.clearcoat 0.5", "r.pt.thinfilm off", "r.pt.aniso 0.2", "r.pt.sss 1",
                           "r.pt.hair 10", "r.pt.cloth 0.4", "r.pt.eye 0.1", "r.pt.dispersion 0.02",
                           "r.pt.sss.g 0.3", "r.pt.thinglass 0", "r.pt.albedotex 1", "r.pt.emissivetex 0",
                           "r.pt.normaltex 1", "r.pt.ormtex 0", "r.pt.fog 0.1", "r.pt.fog.g 0.2",
                           "r.pt.fog.height 1", "r.pt.fog.albedo 0.5", "r.pt.fog.color 1 0.5 0.25"};
    for (const char* line : lines) {
        renderer->pathTraceAccumulatedFrames = 9;
        Run(line);
        EXPECT_EQ(renderer->pathTraceAccumulatedFrames, 0u) << line;
    }
    // Reading a value or refusing an argument keeps what has accumulated.
    for (const char* line : {"r.pt.fog", "r.pt.fog.color 1 2", "r.pt.albedotex x", "r.pt.clearcoat"}) {
        renderer->pathTraceAccumulatedFrames = 9;
        Run(line);
        // The count must still be exactly 9, as neither a query nor a refused argument may discard
        // samples.
        EXPECT_EQ(renderer->pathTraceAccumulatedFrames, 9u) << line;
    }
}

} // namespace
} // namespace nyra::rhi
