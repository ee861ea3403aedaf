// The GI maths on the CPU: octahedral directions, the probe grid and its tiles, the border
// copy, the frame's ray rotation and directions, the cell a point blends, the a-trous tap
// weight and which GI image the scene samples.
#include "rhi/private/renderer/gi/GIMath.h"

#include <cmath>
#include <set>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>
#include <gtest/gtest.h>

namespace nyra::rhi {
namespace {

TEST(GIMath, OctahedralEncodeDecodeRoundTrips) {
    // The axes and diagonals hit the centre, edges and corners of the map. The last entries lie
    // close to -z, where the folded half meets at the corners, and just above z = 0, where the
    // fold begins.
    const glm::vec3 directions[] = {{0, 0, 1},   {0, 0, -1},  {1, 0, 0},    {-1, 0, 0},   {0, 1, 0},     {0, -1, 0},
                                    {1, 1, 1},   {1, -1, -1}, {-1, 1, -1},  {-1, -1, -1}, {0.2f, 0.9f, -0.3f},
                                    {0.7f, -0.1f, -0.7f}, {-0.01f, 0.02f, -1.0f}, {0.3f, 0.3f, 0.001f}};
    for (const glm::vec3& raw : directions) {
        // OctDecode is compared as a unit vector, so the input has to be one too.
        const glm::vec3 d = glm::normalize(raw);
        const glm::vec2 uv = OctEncode(d);
        EXPECT_GE(uv.x, 0.0f);
        EXPECT_LE(uv.x, 1.0f);
        EXPECT_GE(uv.y, 0.0f);
        EXPECT_LE(uv.y, 1.0f);
        const glm::vec3 back = OctDecode(uv);
        EXPECT_NEAR(glm::length(back - d), 0.0f, 1e-5f) << raw.x << " " << raw.y << " " << raw.z;
    }
    // The centre is +z and the corners all fold to -z.
    EXPECT_NEAR(glm::length(OctDecode({0.5f, 0.5f}) - glm::vec3(0, 0, 1)), 0.0f, 1e-6f);
    // Four far apart places in the map hold the same direction, which is why the border copy
    // tested below is needed for filtering.
    for (const glm::vec2 corner : {glm::vec2(0, 0), glm::vec2(1, 0), glm::vec2(0, 1), glm::vec2(1, 1)})
        EXPECT_NEAR(glm::length(OctDecode(corner) - glm::vec3(0, 0, -1)), 0.0f, 1e-6f);
}

// An edge texel copies the interior texel beside it, mirrored along that edge: at resolution 8,
// (0, 6) reads (1, 9 - 6) = (1, 3). A corner copies the interior corner diagonally opposite, so
// (0, 0) reads (8, 8).
TEST(GIMath, BorderTexelsCopyTheInteriorTexelAcrossTheSeam) {
    struct Case {
        // All in tile coordinates, which run from 0 to res + 1 with the interior at 1 to res: lx,
        // ly is the border texel and sx, sy its source.
        uint32_t res, lx, ly, sx, sy;
    };
    const Case cases[] = {
        {8, 0, 0, 8, 8},   {8, 9, 0, 1, 8},   {8, 0, 9, 8, 1},   {8, 9, 9, 1, 1},     // corners
        {8, 0, 1, 1, 8},   {8, 0, 6, 1, 3},   {8, 9, 2, 8, 7},                      // left, right
        {8, 1, 0, 8, 1},   {8, 3, 9, 6, 8},                                         // top, bottom
        {16, 0, 0, 16, 16}, {16, 17, 17, 1, 1}, {16, 0, 5, 1, 12}, {16, 17, 16, 16, 1},
        {16, 4, 0, 13, 1}, {16, 16, 17, 1, 16},
    };
    for (const Case& c : cases) {
        const std::optional<glm::uvec2> source = DDGIBorderSource(c.lx, c.ly, c.res);
        // Has to stop the test on failure, because the next line dereferences the optional.
        ASSERT_TRUE(source.has_value()) << c.res << ": " << c.lx << "," << c.ly;
        EXPECT_EQ(*source, glm::uvec2(c.sx, c.sy)) << c.res << ": " << c.lx << "," << c.ly;
    }
    // No source is given for interior texels, nor for res + 2, which lies one past the tile's last
    // coordinate.
    for (uint32_t res : {8u, 16u}) {
        EXPECT_FALSE(DDGIBorderSource(1, 1, res).has_value());
        EXPECT_FALSE(DDGIBorderSource(res, res / 2, res).has_value());
        EXPECT_FALSE(DDGIBorderSource(res + 2, 0, res).has_value());
        // Every border texel copies an interior texel whose direction lies next to the one
        // of the interior texel beside the border: bilinear reads then blend across the fold.
        const float texelAngle = 3.14159265f / static_cast<float>(res);
        uint32_t borders = 0;
        for (uint32_t ly = 0; ly <= res + 1; ++ly) {
            for (uint32_t lx = 0; lx <= res + 1; ++lx) {
                const std::optional<glm::uvec2> s = DDGIBorderSource(lx, ly, res);
                if (!s) continue;
                ++borders;
                // A source inside the border would make the copy depend on the order in which
                // border texels are written.
                ASSERT_GE(s->x, 1u);
                ASSERT_LE(s->x, res);
                ASSERT_GE(s->y, 1u);
                ASSERT_LE(s->y, res);
                // Clamping finds the interior texel that touches this border texel: (0, 6) gives
                // (1, 6), whose direction is compared with that of the source (1, 3).
                const uint32_t nx = std::clamp(lx, 1u, res), ny = std::clamp(ly, 1u, res);
                // Rounding can push the dot product of two equal unit vectors past 1, where acos
                // returns NaN.
                const float angle = std::acos(std::clamp(
                    glm::dot(DDGITexelDirection(s->x, s->y, res), DDGITexelDirection(nx, ny, res)), -1.0f, 1.0f));
                // The limit is 1.5 x 180 / 8 = 33.75 degrees at resolution 8 and half of that at
                // 16.
                EXPECT_LT(angle, 1.5f * texelAngle) << res << ": " << lx << "," << ly;
            }
        }
        // The tile less its interior: (res + 2)^2 - res^2 = 4 res + 4, so 36 texels at 8 and 68 at
        // 16.
        EXPECT_EQ(borders, 4 * res + 4);
    }
}

TEST(GIMath, ProbeIndexAndGridCoordinateRoundTrip) {
    // A set drops duplicates. Its size and its largest entry together prove that the indices are
    // exactly 0 to kDDGIProbeCount - 1 without gaps.
    std::set<uint32_t> indices;
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                const uint32_t index = DDGIProbeIndex({x, y, z});
                EXPECT_EQ(DDGIProbeCoord(index), glm::ivec3(x, y, z));
                indices.insert(index);
            }
    EXPECT_EQ(indices.size(), kDDGIProbeCount);
    EXPECT_EQ(*indices.rbegin(), kDDGIProbeCount - 1);
    // The index is x + 8 y + 32 z: (1, 1, 0) gives 1 + 8 = 9 and (5, 0, 1) gives 5 + 32 = 37.
    EXPECT_EQ(DDGIProbeIndex({1, 1, 0}), 9u);
    EXPECT_EQ(DDGIProbeIndex({5, 0, 1}), 37u);
    EXPECT_EQ(DDGIProbeCoord(255), glm::ivec3(7, 3, 7));
    // The atlas has 32 tiles per row. Probe 3 + 16 + 160 = 179 falls in column 179 % 32 = 19 of
    // row 179 / 32 = 5.
    EXPECT_EQ(DDGIProbeTile(DDGIProbeIndex({3, 2, 5})), glm::uvec2(19, 5));
    // Each tile is the resolution plus a border texel on both sides: 32 x 10 by 8 x 10 for
    // irradiance and 32 x 18 by 8 x 18 for depth.
    EXPECT_EQ(DDGIAtlasWidth(kDDGIIrradianceRes), 320u);
    EXPECT_EQ(DDGIAtlasHeight(kDDGIIrradianceRes), 80u);
    EXPECT_EQ(DDGIAtlasWidth(kDDGIDepthRes), 576u);
    EXPECT_EQ(DDGIAtlasHeight(kDDGIDepthRes), 144u);
    // +z sits at the centre of the probe's tile.
    const glm::vec2 uv = DDGIAtlasUV(DDGIProbeIndex({3, 2, 5}), {0, 0, 1}, kDDGIIrradianceRes);
    // Tile 19 starts at texel 190; one border texel and half of the 8 interior ones lead to 195.
    EXPECT_NEAR(uv.x * 320.0f, 19 * 10 + 1 + 4, 1e-3f);
    EXPECT_NEAR(uv.y * 80.0f, 5 * 10 + 1 + 4, 1e-3f);
}

TEST(GIMath, FrameRayRotationIsOrthonormalAndFreshEachFrame) {
    EXPECT_EQ(LowBias32(0), 0u);
    EXPECT_NE(LowBias32(1), LowBias32(2));
    glm::mat3 previous(0.0f);
    // Neighbouring frames must differ as well as distant ones, and the last value is beyond the
    // range of a signed 32-bit integer.
    for (uint32_t frame : {0u, 1u, 2u, 17u, 1000u, 4000000000u}) {
        const glm::mat3 r(DDGIRayRotation(frame));
        // The transpose times the matrix is the identity exactly when the columns are unit length
        // and at right angles.
        const glm::mat3 product = glm::transpose(r) * r;
        for (int c = 0; c < 3; ++c)
            for (int row = 0; row < 3; ++row) EXPECT_NEAR(product[c][row], c == row ? 1.0f : 0.0f, 1e-5f) << frame;
        // A mirrored basis would pass the check above too, but its determinant is -1.
        EXPECT_NEAR(glm::determinant(r), 1.0f, 1e-5f);
        // The first frame has nothing to compare with, as previous is still the zero matrix.
        if (frame != 0) {
            float change = 0.0f;
            for (int c = 0; c < 3; ++c) change += glm::length(r[c] - previous[c]);
            EXPECT_GT(change, 0.01f) << frame;
        }
        previous = r;
    }
    const glm::mat4 m = DDGIRayRotation(5);
    // The fourth column of a glm matrix is its translation, which must be empty for ray
    // directions.
    EXPECT_EQ(m[3], glm::vec4(0, 0, 0, 1));
}

TEST(GIMath, SphericalFibonacciDirectionsAreUnitAndCoverTheSphere) {
    glm::vec3 sum(0.0f);
    for (uint32_t i = 0; i < kDDGIRaysPerProbe; ++i) {
        const glm::vec3 d = SphericalFibonacci(i, kDDGIRaysPerProbe);
        EXPECT_NEAR(glm::length(d), 1.0f, 1e-5f) << i;
        sum += d;
    }
    // Evenly spread directions cancel out, so their mean is close to zero; a set crowded on one
    // side would leave a long one.
    EXPECT_LT(glm::length(sum) / kDDGIRaysPerProbe, 0.05f);
    // The first and last rays sit half a step from the poles, which fits z = 1 - (2 i + 1) / n:
    // for i = 63 and n = 64 that is 1 - 127 / 64 = -63 / 64.
    EXPECT_NEAR(SphericalFibonacci(0, 64).z, 1.0f - 1.0f / 64.0f, 1e-6f);
    EXPECT_NEAR(SphericalFibonacci(63, 64).z, -1.0f + 1.0f / 64.0f, 1e-6f);
}

TEST(GIMath, PointOutsideTheVolumeUsesTheClampedEdgeCellWithUnclampedFractions) {
    struct Case {
        glm::vec3 grid; // the point in grid units from the origin
        glm::ivec3 base;
        glm::vec3 fraction;
    };
    // The base stops at 6 in x and z and at 2 in y, so that base + 1 is still a probe. The
    // fraction is taken from the point itself: z = 9.25 gives base 6 with 0.25, and x = -0.25
    // gives base 0 with 0.75.
    const Case cases[] = {
        {{2.25f, 1.5f, 3.75f}, {2, 1, 3}, {0.25f, 0.5f, 0.75f}},   // inside
        {{-0.25f, 1.5f, 9.25f}, {0, 1, 6}, {0.75f, 0.5f, 0.25f}},  // before x, past z
        {{7.5f, 5.75f, -3.5f}, {6, 2, 0}, {0.5f, 0.75f, 0.5f}},    // past x and y, far before z
        {{7.0f, 3.0f, 7.0f}, {6, 2, 6}, {0.0f, 0.0f, 0.0f}},       // the last probe
    };
    const glm::vec3 origin = kDDGIDefaultOrigin, spacing = kDDGIDefaultSpacing;
    for (const Case& c : cases) {
        const DDGICell cell = DDGICellOf(origin + c.grid * spacing, origin, spacing);
        EXPECT_EQ(cell.base, c.base) << c.grid.x << " " << c.grid.y << " " << c.grid.z;
        float sum = 0.0f;
        for (uint32_t i = 0; i < 8; ++i) {
            // The low three bits of i choose the near or far probe along x, y and z, so i = 5 is
            // the corner (1, 0, 1).
            const glm::ivec3 offset(i & 1, (i >> 1) & 1, (i >> 2) & 1);
            float expected = 1.0f;
            // The far probe on an axis gets the fraction and the near one the rest. For the first
            // case and i = 5 that is 0.25 x 0.5 x 0.75 = 0.09375.
            for (int a = 0; a < 3; ++a) expected *= offset[a] ? c.fraction[a] : 1.0f - c.fraction[a];
            EXPECT_NEAR(cell.weights[i], expected, 1e-4f) << i;
            EXPECT_EQ(cell.probes[i], DDGIProbeIndex(c.base + offset));
            sum += cell.weights[i];
        }
        EXPECT_NEAR(sum, 1.0f, 1e-5f);
    }
}

TEST(GIMath, ATrousTapWeightsFollowKernelNormalAndLuma) {
    const glm::vec3 up(0, 1, 0), side(1, 0, 0), tilted = glm::normalize(glm::vec3(0.2f, 1.0f, 0.0f));
    struct Case {
        int dx, dy;
        glm::vec3 tapNormal;
        float tapLuma;
        float expected;
    };
    // The normal term is the cosine to the power 32. The tilt of about 11 degrees already brings
    // it down to roughly 0.53.
    const float tiltTerm = std::pow(glm::dot(up, tilted), 32.0f);
    // The kernel is the product of 1/16, 1/4, 3/8, 1/4, 1/16 along both axes, so (-1, 2) weighs
    // 1/4 x 1/16 = 1/64, and an offset of 3 is outside it. The tap facing the other way must be
    // cut to 0 before the power, as (-1)^32 would be 1. A luma gap of 1 costs exp(-4).
    const Case cases[] = {
        {0, 0, up, 0.5f, 9.0f / 64.0f},
        {2, 2, up, 0.5f, 1.0f / 256.0f},
        {-1, 2, up, 0.5f, 1.0f / 64.0f},
        {0, 0, side, 0.5f, 0.0f},
        {0, 0, -up, 0.5f, 0.0f},
        {0, 0, tilted, 0.5f, 9.0f / 64.0f * tiltTerm},
        {1, 0, up, 1.5f, 3.0f / 32.0f * std::exp(-4.0f)},
        {3, 0, up, 0.5f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ATrousTapWeight(c.dx, c.dy, up, c.tapNormal, 0.5f, c.tapLuma), c.expected, 1e-6f) << c.dx << "," << c.dy;
    // On a flat, evenly lit surface the 25 taps must add up to 1, or each pass would brighten or
    // darken the image.
    float kernelSum = 0.0f;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) kernelSum += ATrousTapWeight(dx, dy, up, up, 0.5f, 0.5f);
    EXPECT_NEAR(kernelSum, 1.0f, 1e-6f);
    EXPECT_NEAR(Luma({1, 1, 1}), 1.0f, 1e-6f);
    EXPECT_NEAR(Luma({0, 1, 0}), 0.7152f, 1e-6f);
    EXPECT_EQ(kATrousSteps, (std::array<int32_t, 3>{1, 2, 4}));
}

TEST(GIMath, DenoisedImageIsChosenOnlyWhenReadyOnPresentAndDDGIOff) {
    // Counts through all 16 combinations of the four flags, one bit for each.
    for (int bits = 0; bits < 16; ++bits) {
        const bool ready = bits & 1, on = bits & 2, exists = bits & 4, ddgi = bits & 8;
        // 7 sets the first three bits and leaves ddgi clear. With ddgi on as well the value is 15
        // and the raw image is expected.
        const GIOutput expected = bits == 7 ? GIOutput::Denoised : GIOutput::Raw;
        EXPECT_EQ(SelectGIOutput(ready, on, exists, ddgi), expected) << bits;
    }
}

} // namespace
} // namespace nyra::rhi
