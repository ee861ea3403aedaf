// The landscape read from a scene sidecar: defaults and clamps, the arrays, the mesh with its
// area-weighted normals, the splat map, and what bad input from a scene file gets.
#include "rhi/Landscape.h"
#include "rhi/private/renderer/terrain/TerrainTestLandscape.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/TestSupport.h"

namespace nyra::rhi {
namespace {

// Hands parsed JSON straight to FromJson with no name, which is why the expected log lines below
// say Landscape ''. Text that is not valid JSON would throw in the parser, before the landscape
// code runs.
Landscape Parse(const char* text) { return Landscape::FromJson(nlohmann::json::parse(text)); }

// cellsX and cellsZ count points, not quads: 32 x 32 points give 1024 vertices and 31 * 31 quads,
// and at 6 indices each that is 5766. The far corner therefore lies at 31 * 1.0 = 31 on both axes.
TEST(Landscape, EmptyObjectIsFlat32By32) {
    const Landscape land = Parse("{}");
    EXPECT_EQ(land.cellsX, 32u);
    EXPECT_EQ(land.cellsZ, 32u);
    EXPECT_FLOAT_EQ(land.cellSize, 1.0f);
    const LandscapeMesh mesh = land.BuildMesh();
    ASSERT_EQ(mesh.vertices.size(), 1024u);
    EXPECT_EQ(mesh.indices.size(), 5766u);
    for (const Vertex& v : mesh.vertices) {
        EXPECT_EQ(v.normal[0], 0.0f);
        EXPECT_EQ(v.normal[1], 1.0f);
        EXPECT_EQ(v.normal[2], 0.0f);
    }
    const Vertex& far = mesh.vertices.back();
    EXPECT_FLOAT_EQ(far.position[0], 31.0f);
    EXPECT_FLOAT_EQ(far.position[2], 31.0f);
    EXPECT_FLOAT_EQ(far.texCoord[0], 1.0f);
    EXPECT_FLOAT_EQ(far.texCoord[1], 1.0f);
    // First quad: (i0, i0 + 1, i0 + N), (i0 + 1, i0 + N + 1, i0 + N).
    const uint32_t first[6] = {0, 1, 32, 1, 33, 32};
    // The row stride in the indices is cellsX, so point 32 is the one next to point 0 along z.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(mesh.indices[i], first[i]);
    const std::vector<uint8_t> splat = land.BuildSplatmap();
    ASSERT_EQ(splat.size(), 32u * 32u * 4u);
    // The splat map holds four bytes per point, one for each layer; without a "layers" array they
    // all stay zero.
    for (uint8_t b : splat) EXPECT_EQ(b, 0);
}

// One sidecar text with the grid it must give, and whether the log must hold the range warning for
// the point counts.
struct SizeCase {
    const char* json;
    uint32_t cellsX, cellsZ;
    float cellSize;
    bool warns;
};

TEST(Landscape, CountsAndSpacingAreClamped) {
    // Counts are pulled into 2..4097 with a warning, and true reads as the number 1, so it ends at
    // 2. A spacing of zero or less falls back to 1 without a warning.
    const SizeCase cases[] = {
        {R"({"cellsX": 1})", 2, 32, 1.0f, true},
        {R"({"cellSize": 0})", 32, 32, 1.0f, false},
        {R"({"cellSize": -3})", 32, 32, 1.0f, false},
        {R"({"cellsX": 4, "cellsZ": 3, "cellSize": 2.5})", 4, 3, 2.5f, false},
        {R"({"cellsX": -5, "cellsZ": 3})", 2, 3, 1.0f, true},
        {R"({"cellsX": 70000, "cellsZ": 3})", 4097, 3, 1.0f, true},
        {R"({"cellsX": 3, "cellsZ": 1e30})", 3, 4097, 1.0f, true},
        {R"({"cellsX": true, "cellsZ": 3})", 2, 3, 1.0f, true},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.json);
        test::LogCapture log;
        const Landscape land = Parse(c.json);
        EXPECT_EQ(land.cellsX, c.cellsX);
        EXPECT_EQ(land.cellsZ, c.cellsZ);
        EXPECT_FLOAT_EQ(land.cellSize, c.cellSize);
        // The heights always follow the clamped counts, not the requested ones. The size_t makes
        // the product 64-bit on 64-bit targets, before it is compared.
        EXPECT_EQ(land.heights.size(), size_t{c.cellsX} * c.cellsZ);
        EXPECT_EQ(log.Count("cellsX and cellsZ must be 2..4097"), c.warns ? 1u : 0u);
    }
}

TEST(Landscape, AGridPastTheMemoryBudgetKeepsEveryOtherPointWithOneWarning) {
    // 49 bytes asking for 2049 x 2049 points (640 MiB once built): 1025 x 1025 at twice the
    // spacing, the same extent.
    test::LogCapture log;
    // The five heights fill the start of row 0. Keeping every other point takes indices 0, 2 and
    // 4, so the kept row starts 0, 2, 4 and goes on with the zero padding.
    const Landscape land = Parse(R"({"cellsX": 2049, "cellsZ": 2049, "cellSize": 0.5, "heights": [0, 1, 2, 3, 4]})");
    EXPECT_EQ(land.cellsX, 1025u);
    EXPECT_EQ(land.cellsZ, 1025u);
    // The extent is unchanged: 2048 steps of 0.5 and 1024 steps of 1 both span 1024.
    EXPECT_FLOAT_EQ(land.cellSize, 1.0f);
    EXPECT_EQ(land.heights.size(), 1025u * 1025u);
    EXPECT_EQ(land.heights[0], 0.0f);
    EXPECT_EQ(land.heights[1], 2.0f);
    EXPECT_EQ(land.heights[2], 4.0f);
    EXPECT_EQ(land.heights[3], 0.0f);
    EXPECT_EQ(log.Count("[Rendering] Landscape '': 2049 x 2049 points would take 640 MiB, above the 256 MiB budget; "
                        "keeping one point in 2 along each side: 1025 x 1025 points, 1 m apart"),
              1u);
    EXPECT_LE(uint64_t{land.cellsX} * land.cellsZ * Landscape::kBytesPerPoint, Landscape::kMaxGridBytes);

    // The largest grid the per-side clamp allows keeps one point in 4; one within the budget
    // keeps every point without a word.
    log.Clear();
    // One point in 2 would leave 2049 x 2049, the grid that was over the budget above, so the step
    // goes to 4: 4096 / 4 + 1 = 1025 points, 4 apart.
    const Landscape most = Parse(R"({"cellsX": 4097, "cellsZ": 4097})");
    EXPECT_EQ(most.cellsX, 1025u);
    EXPECT_FLOAT_EQ(most.cellSize, 4.0f);
    EXPECT_EQ(log.Count("above the 256 MiB budget"), 1u);
    log.Clear();
    EXPECT_EQ(Parse(R"({"cellsX": 1025, "cellsZ": 1025})").cellsX, 1025u);
    // The budget applies to the product of the sides, not to a single side: 4097 x 400 is about
    // 1.6 million points and is kept whole, though 4097 x 4097 is thinned.
    EXPECT_EQ(Parse(R"({"cellsX": 4097, "cellsZ": 400})").cellsX, 4097u);
    EXPECT_EQ(log.Count("budget"), 0u);
}

TEST(Landscape, NumbersBeyondTheFloatRangeAreRefusedWithOneWarning) {
    // An empty heights list means the heights are not compared in that case.
    struct Case {
        const char* json;
        float cellSize;
        std::vector<float> heights;
        const char* line; // empty: no warning
    };
    // A refused number costs only itself: the good heights 1 and 4 stay beside two refused ones.
    // The third count in that case comes from the layer weight 1e39. In the next case 1e37 fits a
    // float, but 63 steps of it make 6.3e38, above the float maximum of about 3.4e38, so the
    // spacing is refused. A single step of 3e38 still fits.
    const Case cases[] = {
        {R"({"cellsX": 2, "cellsZ": 2, "cellSize": 1e300})", 1.0f, {0, 0, 0, 0},
         "[Rendering] Landscape '': 1 number beyond the float range refused, defaults kept (first: cellSize = 1e+300)"},
        {R"({"cellsX": 2, "cellsZ": 2, "heights": [1, 1e300, -1e300, 4], "layers": [[1e39]]})", 1.0f, {1, 0, 0, 4},
         "[Rendering] Landscape '': 3 numbers beyond the float range refused, defaults kept (first: heights = 1e+300)"},
        // A float spacing that carries the grid past the float range.
        {R"({"cellsX": 64, "cellsZ": 2, "cellSize": 1e37})", 1.0f, {},
         "[Rendering] Landscape '': 1 number beyond the float range refused, defaults kept (first: cellSize = 1e+37)"},
        {R"({"cellsX": 2, "cellsZ": 2, "cellSize": 3e38, "heights": [3e38]})", 3e38f, {3e38f, 0, 0, 0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        test::LogCapture log;
        const Landscape land = Parse(c.json);
        // An out-of-range number still leaves a usable grid, unlike a value of the wrong type,
        // which gives no landscape at all.
        ASSERT_TRUE(land.HasGrid());
        EXPECT_FLOAT_EQ(land.cellSize, c.cellSize);
        if (!c.heights.empty()) EXPECT_EQ(land.heights, c.heights);
        if (*c.line) EXPECT_EQ(log.Count(c.line), 1u);
        EXPECT_EQ(log.Count("beyond the float range"), *c.line ? 1u : 0u);
        if (*c.line) {
            // After a refusal no infinity may be left in the mesh, so the positions and the
            // normals computed from them are both checked.
            for (const Vertex& v : land.BuildMesh().vertices)
                ASSERT_TRUE(std::isfinite(v.position[0]) && std::isfinite(v.normal[1]));
        }
    }
}

// A 2 x 2 grid holds exactly four heights: extra ones are dropped and absent ones become 0. A
// boolean counts as 1 or 0, and a "heights" value that is no array is treated as if it were
// absent.
TEST(Landscape, HeightArraysAreTruncatedOrPadded) {
    const Landscape longer = Parse(R"({"cellsX": 2, "cellsZ": 2, "heights": [1, 2, 3, 4, 5, 6]})");
    EXPECT_EQ(longer.heights, (std::vector<float>{1, 2, 3, 4}));
    const Landscape shorter = Parse(R"({"cellsX": 2, "cellsZ": 2, "heights": [7, true]})");
    EXPECT_EQ(shorter.heights, (std::vector<float>{7, 1, 0, 0}));
    const Landscape notArray = Parse(R"({"cellsX": 2, "cellsZ": 2, "heights": 9})");
    EXPECT_EQ(notArray.heights, (std::vector<float>{0, 0, 0, 0}));
}

// A skipped entry keeps its place: the 5 leaves layer 1 at zero and [0, 1] still lands in layer 2.
// The fifth entry is past the four layers and is dropped, so layer 3 shows the zeros of [].
TEST(Landscape, LayersSkipNonArrays) {
    const Landscape land = Parse(R"({"cellsX": 2, "cellsZ": 2, "layers": [[1], 5, [0, 1], [], [1, 1]]})");
    EXPECT_EQ(land.layers[0], (std::vector<float>{1, 0, 0, 0}));
    EXPECT_EQ(land.layers[1], (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(land.layers[2], (std::vector<float>{0, 1, 0, 0}));
    EXPECT_EQ(land.layers[3], (std::vector<float>{0, 0, 0, 0}));
}

TEST(Landscape, SplatWeightsAreClampedAndRounded) {
    // Bytes are indexed point * 4 + layer. Weights are clamped to 0..1 and then scaled with
    // rounding: 1.7 gives 255, -0.2 gives 0, 0.5 * 255 = 127.5 gives 128, and 0.25 * 255 = 63.75
    // gives 64.
    const Landscape land = Parse(R"({"cellsX": 2, "cellsZ": 2, "layers": [[1.7, -0.2, 0.5, 1], [0, 0, 0, 0.25]]})");
    const std::vector<uint8_t> splat = land.BuildSplatmap();
    ASSERT_EQ(splat.size(), 16u);
    EXPECT_EQ(splat[0 * 4 + 0], 255);
    EXPECT_EQ(splat[1 * 4 + 0], 0);
    EXPECT_EQ(splat[2 * 4 + 0], 128);
    EXPECT_EQ(splat[3 * 4 + 0], 255);
    EXPECT_EQ(splat[3 * 4 + 1], 64);
}

// The slope rises 2 for each step of 2 along x, which is 45 degrees, so the normal is (-1, 1, 0) /
// sqrt(2). It must hold at the border points too, where fewer triangles meet.
TEST(Landscape, SlopeNormalsFaceUpAndAwayFromRaisedPoints) {
    Landscape slope;
    slope.Resize(5, 4, 2.0f, 0.0f);
    for (uint32_t z = 0; z < 4; ++z)
        for (uint32_t x = 0; x < 5; ++x) slope.heights[x + z * 5] = 2.0f * static_cast<float>(x);
    for (const Vertex& v : slope.BuildMesh().vertices) {
        EXPECT_NEAR(v.normal[0], -0.70711f, 1e-4f);
        EXPECT_NEAR(v.normal[1], 0.70711f, 1e-4f);
        EXPECT_NEAR(v.normal[2], 0.0f, 1e-5f);
    }
    Landscape bump;
    bump.Resize(3, 3, 1.0f, 0.0f);
    bump.heights[4] = 1.0f; // the centre point
    // Index is x + z * 3, so vertices 3 and 5 are the neighbours of the centre along x, and 1 and
    // 7 those along z.
    const LandscapeMesh mesh = bump.BuildMesh();
    for (const Vertex& v : mesh.vertices) EXPECT_GT(v.normal[1], 0.0f);
    EXPECT_LT(mesh.vertices[3].normal[0], 0.0f); // west of the bump leans west
    EXPECT_GT(mesh.vertices[5].normal[0], 0.0f); // east leans east
    EXPECT_LT(mesh.vertices[1].normal[2], 0.0f); // south leans south
    EXPECT_GT(mesh.vertices[7].normal[2], 0.0f);
}

// A string, null or object where a number belongs, or a root that is no object, drops the whole
// landscape, so later calls see an empty grid and build nothing. Inside a layer this is stricter
// than in the "layers" array itself, where a stray 5 is merely skipped.
TEST(Landscape, WrongTypesGiveNoLandscapeWithOneLine) {
    const char* cases[] = {
        R"({"heights": [1, "two"]})", R"({"cellsX": "many"})", R"({"cellSize": null})",
        R"({"layers": [[0, {}]]})",   R"([1, 2])",             R"("landscape")",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        test::LogCapture log;
        const Landscape land = Parse(text);
        EXPECT_FALSE(land.HasGrid());
        EXPECT_TRUE(land.BuildMesh().vertices.empty());
        EXPECT_TRUE(land.BuildSplatmap().empty());
        EXPECT_EQ(log.Count("no landscape"), 1u);
    }
}

// No points at all, in contrast to the empty JSON object, which gives the 32 x 32 default.
TEST(Landscape, DefaultConstructedBuildsNothing) {
    const Landscape land;
    EXPECT_EQ(land.cellsX, 0u);
    EXPECT_TRUE(land.BuildMesh().indices.empty());
    EXPECT_TRUE(land.BuildSplatmap().empty());
}

TEST(Landscape, TestLandscapeIsRollingHillsWithAllFourLayers) {
    const Landscape land = BuildTerrainTestLandscape();
    const LandscapeMesh mesh = land.BuildMesh();
    // 129 x 129 points make 16641 vertices and 128 * 128 * 6 = 98304 indices; 128 steps across 256
    // units means a spacing of 2.
    EXPECT_EQ(mesh.vertices.size(), 16641u);
    EXPECT_EQ(mesh.indices.size(), 98304u);
    EXPECT_FLOAT_EQ(mesh.vertices.back().position[0], 256.0f);
    EXPECT_FLOAT_EQ(mesh.vertices.back().position[2], 256.0f);
    // Point (0, 0): h = sin(1.3) * 0.9 * sin(0.7) + 2.
    EXPECT_NEAR(land.heights[0], std::sin(1.3f) * 0.9f * std::sin(0.7f) + 2.0f, 1e-5f);
    const std::vector<uint8_t> splat = land.BuildSplatmap();
    uint8_t peak[4] = {0, 0, 0, 0};
    // The byte index modulo 4 is the layer, so this collects the strongest weight each layer
    // reaches anywhere on the grid.
    for (size_t i = 0; i < splat.size(); ++i) peak[i % 4] = std::max(peak[i % 4], splat[i]);
    for (uint8_t p : peak) EXPECT_GT(p, 0) << "every layer is present somewhere";
    EXPECT_EQ(peak[0], 255);
    EXPECT_EQ(peak[3], 255) << "the hill tops are snow";
    // The four weights of a point must add up to 1; this is checked on the float layers, before
    // rounding to bytes can shift the sum.
    for (size_t i = 0; i < land.heights.size(); ++i) {
        const float sum = land.layers[0][i] + land.layers[1][i] + land.layers[2][i] + land.layers[3][i];
        EXPECT_NEAR(sum, 1.0f, 1e-4f) << i;
    }
}

} // namespace
} // namespace nyra::rhi
