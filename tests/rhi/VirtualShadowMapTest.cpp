// The virtual shadow map without a device: the tiles' light matrices, the pages the residency
// caps keep, the sparse page layout, and the r.vsm.* and r.material.* commands' replies.
#include "rhi/private/renderer/shadows/VirtualShadowMap.h"

#include <cmath>
#include <memory>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/Console.h"
#include "rhi/NoDeviceCommandHost.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/commands/RendererCommands.h"
#include "rhi/private/renderer/commands/ShadowMaterialCommands.h"

namespace nyra::rhi {
namespace {

// Compares all 16 elements with a tolerance of 1e-4, which absorbs float rounding. At a half
// extent of 25 m, one texel shifts the matrix by about 0.00098, well above that.
bool SameMatrix(const glm::mat4& a, const glm::mat4& b) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (std::abs(a[c][r] - b[c][r]) > 1e-4f) return false;
    return true;
}

TEST(VirtualShadowMapMath, TileMatrixHoldsStillWhileTheCameraMovesInsideOneTexel) {
    // Sun overhead: the tile's axes are world X and Z, its texel 2 x 25 / 2048 m (exact).
    const glm::vec3 sun(0.0f, 1.0f, 0.0f);
    // 50 / 2048 = 0.0244140625, which a float holds exactly, so rounding cannot push the camera
    // over a texel edge.
    const float halfExtent = 25.0f, texel = 2.0f * halfExtent / 2048.0f;
    // The camera starts a quarter of a texel from a grid line, and the next check moves it to
    // three quarters on both axes. That stays in one cell when the centre is snapped by rounding
    // down, but would cross into another if it were rounded to the nearest.
    const glm::vec3 camera(-0.25f * texel, 2.0f, 0.25f * texel);
    const glm::mat4 base = ComputeVSMTileMatrix(sun, camera, halfExtent);
    EXPECT_TRUE(SameMatrix(base, ComputeVSMTileMatrix(sun, camera + glm::vec3(-0.5f * texel, 0, 0.5f * texel), halfExtent)));
    // One texel further the snapped centre moves by exactly one texel.
    const glm::mat4 next = ComputeVSMTileMatrix(sun, camera + glm::vec3(0, 0, texel), halfExtent);
    // A quarter plus one is 1.25 texels, which is in the next cell, so the matrix has to change.
    EXPECT_FALSE(SameMatrix(base, next));
    const glm::vec4 origin(0, 0, 0, 1);
    // The tile spans 2 units of clip space over 2048 texels, so one texel is 2 / 2048, about
    // 0.00098. The absolute value leaves the sign of the axis open.
    EXPECT_NEAR(std::abs((next * origin).y - (base * origin).y), 2.0f / 2048.0f, 1e-6f);

    // A slanted sun: moving along the light changes no texel (x and y of the matrix stay).
    const glm::vec3 slanted = glm::normalize(glm::vec3(0.3f, 1.0f, 0.5f));
    const glm::mat4 a = ComputeVSMTileMatrix(slanted, camera, halfExtent);
    const glm::mat4 b = ComputeVSMTileMatrix(slanted, camera + 0.37f * slanted, halfExtent);
    // Rows 0 and 1 of each column give x and y in the atlas. Row 2 is left out because moving
    // along the light may change depth.
    for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(a[c][0], b[c][0], 1e-4f);
        EXPECT_NEAR(a[c][1], b[c][1], 1e-4f);
    }
}

TEST(VirtualShadowMapMath, SunOverheadUsesZAsUpAndMapsTheTileSquare) {
    // With the light along Y, a Y up vector would be parallel to it and give no usable axes; hence
    // Z as up.
    const glm::mat4 m = ComputeVSMTileMatrix(glm::vec3(0, 1, 0), glm::vec3(0.0f), 50.0f);
    // +Z up: a point 50 m along +Z lands on the tile's edge in y (negated scale), x from +X.
    const glm::vec4 north = m * glm::vec4(0, 0, 50, 1), east = m * glm::vec4(50, 0, 0, 1);
    EXPECT_NEAR(std::abs(north.y), 1.0f, 1e-4f);
    EXPECT_NEAR(north.x, 0.0f, 1e-4f);
    EXPECT_NEAR(std::abs(east.x), 1.0f, 1e-4f);
    // The eye 200 m above the centre: the ground lies at view depth 200, depth 0.75.
    EXPECT_NEAR(north.z, 0.00125f * 200.0f + 0.5f, 1e-4f);
    // Degenerate axes would show up here as NaN.
    EXPECT_TRUE(std::isfinite(m[0][0]) && std::isfinite(m[1][1]));
}

TEST(VirtualShadowMapMath, WantedPagesFollowTheCaps) {
    // The caps are listed as tile count, distance in metres and pages per tile. `tileKept` says
    // whether page 0 of each tile stays, which stands for the tile as a whole.
    struct Case {
        const char* name;
        VSMResidencyCaps caps;
        uint32_t wanted;
        std::array<bool, 4> tileKept;
    } cases[] = {
        {"defaults keep all", {}, 4 * 64, {true, true, true, true}},
        {"maxdist 60 drops tile 3", {4, 60.0f, 256}, 3 * 64, {true, true, true, false}},
        {"maxdist 25 keeps tile 0 only (25 is not beyond 25)", {4, 25.0f, 256}, 64, {true, false, false, false}},
        {"maxtiles 1", {1, 1000.0f, 256}, 64, {true, false, false, false}},
        {"maxtiles 0 still keeps one", {0, 1000.0f, 256}, 64, {true, false, false, false}},
        {"maxpages 0 keeps none", {4, 1000.0f, 0}, 0, {false, false, false, false}},
        {"maxpages 10", {4, 1000.0f, 10}, 40, {true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept tiles times the smaller of the page cap and 64: a distance of 60 gives 3 x 64 =
        // 192, and a page cap of 10 gives 4 x 10 = 40.
        EXPECT_EQ(CountVSMWantedPages(c.caps, 64), c.wanted);
        for (uint32_t t = 0; t < 4; ++t) EXPECT_EQ(VSMPageWanted(c.caps, t, 0, 64), c.tileKept[t]) << t;
    }
    // The first pages in row order stay.
    const VSMResidencyCaps ten{4, 1000.0f, 10};
    // Page indices start at 0, so a cap of 10 keeps 0 to 9, and 10 is the first one out.
    EXPECT_TRUE(VSMPageWanted(ten, 2, 9, 64));
    EXPECT_FALSE(VSMPageWanted(ten, 2, 10, 64));
}

TEST(VirtualShadowMapMath, PageLayoutFromTheSparseGranularity) {
    // A tile side of 2048 holds 8 pages of 256, so 8 x 8 = 64 per tile, and each takes 256 x 256 x
    // 4 = 262,144 bytes.
    const VSMPageLayout big = ChooseVSMPageLayout(256, 256);
    EXPECT_EQ(big.result, VSMPageLayout::Result::Ok);
    EXPECT_EQ(big.pagesPerTile, 64u);
    EXPECT_EQ(big.pageBytes, 262144u);
    EXPECT_EQ(big.gridX, 8u);
    EXPECT_EQ(ChooseVSMPageLayout(64, 64).result, VSMPageLayout::Result::TooManyPages);
    // The count is filled in even when the layout is refused: 32 x 32 = 1024.
    EXPECT_EQ(ChooseVSMPageLayout(64, 64).pagesPerTile, 1024u);
    // 2048 / 96 is not whole, so pages would straddle two tiles; one side that does not divide is
    // enough to refuse.
    EXPECT_EQ(ChooseVSMPageLayout(96, 128).result, VSMPageLayout::Result::NotDividing);
    // The 0 is raised to 1, which makes 2048 columns by 1 row, 2048 pages, and so too many.
    const VSMPageLayout zero = ChooseVSMPageLayout(0, 2048);
    EXPECT_EQ(zero.granularityX, 1u); // each side at least 1
    EXPECT_EQ(zero.result, VSMPageLayout::Result::TooManyPages);
    // Pages run row by row inside their tile's quadrant.
    int32_t x = 0, y = 0;
    VSMPageOffset(big, 3, 9, x, y);
    // Tile 3 begins at (2048, 2048). Page 9 on a grid 8 wide is column 1 of row 1, which adds 256
    // on each axis.
    EXPECT_EQ(x, 2048 + 256);
    EXPECT_EQ(y, 2048 + 256);
}

// Runs the console commands against a renderer that has no device. Each test registers them again
// for its own new renderer, so its replies start from the default settings.
class ShadowMaterialCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        renderer = std::make_unique<Renderer>();
        host = std::make_shared<NoDeviceCommandHost>();
        RegisterVSMCommands(*renderer, host);
        RegisterMaterialOverrideCommands(*renderer, host);
    }
    static std::string Run(const std::string& line) { return core::ConsoleSystem::Get().Execute(line); }
    std::unique_ptr<Renderer> renderer;
    std::shared_ptr<RendererCommandHost> host;
};

TEST_F(ShadowMaterialCommandsTest, VsmRepliesAndClamps) {
    // The lines run in order on one renderer, and a line without a value reports what earlier
    // lines left. "r.vsm.sparse.maxtiles" answers 3 because "3x" was read as 3 just before it. A
    // number too large to parse gets the usage text, while 9 is clamped to 4.
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"r.vsm", "r.vsm = 0"},
        {"r.vsm off", "r.vsm = 1"}, // only "0" is off
        {"r.vsm 0", "r.vsm = 0"},
        {"r.vsm.debug 1", "r.vsm.debug = 1"},
        {"r.vsm.stats", "r.vsm.stats = 0"},
        {"r.vsm.sparse.maxtiles 0", "r.vsm.sparse.maxtiles = 1"},
        {"r.vsm.sparse.maxtiles 9", "r.vsm.sparse.maxtiles = 4"},
        {"r.vsm.sparse.maxtiles two", "usage: r.vsm.sparse.maxtiles <1..4>"},
        {"r.vsm.sparse.maxtiles 99999999999", "usage: r.vsm.sparse.maxtiles <1..4>"},
        {"r.vsm.sparse.maxtiles 3x", "r.vsm.sparse.maxtiles = 3"},
        {"r.vsm.sparse.maxtiles", "r.vsm.sparse.maxtiles = 3"},
        {"r.vsm.sparse.maxdist 0.2", "r.vsm.sparse.maxdist = 1.0 m"},
        {"r.vsm.sparse.maxdist sixty", "r.vsm.sparse.maxdist = 1.0 m"},
        {"r.vsm.sparse.maxdist 60m", "r.vsm.sparse.maxdist = 60.0 m"},
        {"r.vsm.sparse.maxdist nan", "r.vsm.sparse.maxdist = 1.0 m"},
        {"r.vsm.sparse.maxpages -5", "r.vsm.sparse.maxpages = 0"},
        {"r.vsm.sparse.maxpages 1000", "r.vsm.sparse.maxpages = 256"},
        {"r.vsm.sparse.maxpages x", "usage: r.vsm.sparse.maxpages <count>"},
        // Without sparse residency: no pages per tile and no grid.
        {"r.vsm.sparse.maxpages", "r.vsm.sparse.maxpages = 256 (of 0 per tile, 0x0 grid)"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.reply) << c.line;
    // The refused and read-only lines after "3x" left the value alone. The distance ends at 1, the
    // lower bound that "nan" falls to.
    EXPECT_EQ(renderer->vsmMaxTiles, 3);
    EXPECT_FLOAT_EQ(renderer->vsmMaxDistance, 1.0f);
}

TEST_F(ShadowMaterialCommandsTest, VsmRefusedOnAMobileTier) {
    // Must come before the command, which reads the renderer's state when it runs.
    renderer->DisableVSMAtlas();
    EXPECT_EQ(Run("r.vsm 1"), "r.vsm unavailable: this mobile tier allocates no VSM atlas (cascade shadows only)");
    // The refusal must leave the setting untouched. Asking for the value and switching it off
    // still get their ordinary replies.
    EXPECT_FALSE(renderer->vsmEnabled);
    EXPECT_EQ(Run("r.vsm"), "r.vsm = 0");
    EXPECT_EQ(Run("r.vsm 0"), "r.vsm = 0");
}

TEST_F(ShadowMaterialCommandsTest, MaterialOverridesRepliesClampsAndLogging) {
    test::LogCapture log;
    // `logged` says whether the reply is also written to the log. In this table metallic,
    // roughness and emissive replies are logged unless they are usage texts; those for
    // transmission and ior are not.
    struct Case {
        const char* line;
        const char* reply;
        bool logged;
    } cases[] = {
        {"r.material.metallic", "r.material.metallic = -1.000000", true},
        {"r.material.emissive", "r.material.emissive = off", true},
        {"r.material.metallic 3", "r.material.metallic = 1.000000", true},
        {"r.material.metallic -0.5", "r.material.metallic = -0.500000", true},
        {"r.material.metallic OFF", "usage: r.material.metallic <0..1|off>", false},
        {"r.material.metallic off", "r.material.metallic = off", true},
        {"r.material.roughness abc", "usage: r.material.roughness <0..1|off>", false},
        {"r.material.roughness 0.25x", "r.material.roughness = 0.250000", true},
        {"r.material.emissive 2", "r.material.emissive = 2.000000 2.000000 2.000000", true},
        {"r.material.emissive 1 0.5", "r.material.emissive = 1.000000 0.500000 1.000000", true},
        {"r.material.emissive 1 2 z", "usage: r.material.emissive <v>|<r> <g> <b>|off", false},
        {"r.material.emissive off", "r.material.emissive = off", true},
        {"r.material.emissive", "r.material.emissive = off", true},
        {"r.material.transmission -1", "r.material.transmission = 0.000000", false},
        {"r.material.transmission off", "r.material.transmission = -1.000000", false},
        {"r.material.transmission 2", "r.material.transmission = 1.000000", false},
        {"r.material.ior 0.5", "r.material.ior = 1.010000", false},
        {"r.material.ior 1.5", "r.material.ior = 1.500000", false},
        {"r.material.ior off", "r.material.ior = -1.000000", false},
        {"r.material.ior x", "usage: r.material.ior <float|off>", false},
    };
    for (const Case& c : cases) {
        // Several lines share the reply "r.material.emissive = off", so without clearing, an
        // earlier one could satisfy a later check.
        log.Clear();
        EXPECT_EQ(Run(c.line), c.reply) << c.line;
        EXPECT_EQ(log.Contains(c.reply), c.logged) << c.line;
    }
    // A failed component left the colour of "1 0.5" and the flag as they were, then off kept the colour.
    EXPECT_FALSE(renderer->materialEmissiveOverrideEnabled);
    // One value fills all three channels, but with two values blue becomes 1. "1 0.5" therefore
    // gives (1, 0.5, 1), although the line before it had set blue to 2.
    EXPECT_EQ(renderer->materialEmissiveOverride, glm::vec3(1.0f, 0.5f, 1.0f));
    EXPECT_EQ(Run("r.material.emissive 1 1 1"), "r.material.emissive = 1.000000 1.000000 1.000000");
    // Giving a colour also switches the override on; "off" clears the flag alone.
    EXPECT_TRUE(renderer->materialEmissiveOverrideEnabled);
    // Comes from "0.25x", whose number is read up to the x; "abc" has no leading number and is
    // refused.
    EXPECT_FLOAT_EQ(renderer->materialRoughnessOverride, 0.25f);
}

} // namespace
} // namespace nyra::rhi
