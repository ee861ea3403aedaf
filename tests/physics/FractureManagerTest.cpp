// Fracture: the seeded debris of the four patterns, and "FractureUpdate" ageing debris out.
#include "physics/FractureManager.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "physics/FractureSystem.h"
#include "world/World.h"

namespace nyra::physics {
namespace {

using nyra::test::LogCapture;

constexpr float kGolden = 5e-5f; // four decimals

// The default force of 4 and mass of 1 are those behind the test command's debris.
FractureSettings Settings(FracturePattern pattern, uint32_t count, float force = 4.0f, float mass = 1.0f) {
    FractureSettings s;
    s.pattern = pattern;
    s.pieceCount = count;
    s.pieceMass = mass;
    s.force = force;
    return s;
}

// The test command's call: a 2 m box hit at its centre.
FractureResult TestCall(FractureManager& manager, const glm::vec3& center = {0.0f, 0.0f, 0.0f}) {
    // The centre doubles as the impact point, and half extents of 1 make the 2 m box.
    return manager.Fracture(Settings(FracturePattern::Scatter, 24), center, {1.0f, 1.0f, 1.0f}, center, {0.0f, 1.0f, 0.0f});
}

void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// The size is checked first, so the byte comparison cannot run past the shorter list. It is
// meaningful only while FracturePiece has no padding.
bool SameBits(const FractureResult& a, const FractureResult& b) {
    return a.pieces.size() == b.pieces.size() &&
           std::memcmp(a.pieces.data(), b.pieces.data(), a.pieces.size() * sizeof(FracturePiece)) == 0;
}

TEST(Fracture, FirstScatterPieceOfTheTestCallIsTheSeededGolden) {
    FractureManager manager;
    EXPECT_EQ(manager.seed, 1337u);
    EXPECT_EQ(manager.liveDebrisCount, 0u);
    const FractureResult result = TestCall(manager);
    ASSERT_EQ(result.pieces.size(), 24u);
    const FracturePiece& first = result.pieces[0];
    ExpectNear(first.position, {-0.6826f, 0.1211f, -0.4760f}, kGolden);
    ExpectNear(first.halfExtents, glm::vec3(0.2522f), kGolden);
    // The velocity points from the impact point to the piece, with 0.3 * force added upward. The
    // direction is (-0.812, 0.144, -0.566) and the drawn speed about 3.113, so the height comes to
    // 0.448 + 1.2 = 1.648.
    ExpectNear(first.velocity, {-2.5266f, 1.6481f, -1.7616f}, kGolden);
    EXPECT_EQ(first.mass, 1.0f);
    EXPECT_EQ(result.totalMass, 24.0f);
    EXPECT_EQ(result.impactDirection, glm::vec3(0.0f, 1.0f, 0.0f));
}

TEST(Fracture, PiecesAreRelativeToTheBoxCentre) {
    FractureManager manager;
    const FractureResult atOrigin = TestCall(manager);
    const FractureResult moved = TestCall(manager, {5.0f, 8.0f, -3.0f});
    // Box and impact point move together, so relative to the box nothing changes. A caller has to
    // add the centre to place the pieces, while the impact point is returned in the coordinates it
    // was given in.
    EXPECT_TRUE(SameBits(atOrigin, moved));
    EXPECT_EQ(moved.impactPoint, glm::vec3(5.0f, 8.0f, -3.0f));
}

TEST(Fracture, SameSeedGivesIdenticalPiecesAfterUnrelatedDraws) {
    FractureManager manager;
    const FractureResult first = TestCall(manager);
    // Other fractures in between draw from the same thread's generator.
    manager.seed = 99;
    manager.Fracture(Settings(FracturePattern::Ring, 50), {}, {2, 1, 2}, {0.3f, 0, 0}, {0, 1, 0});
    manager.Fracture(Settings(FracturePattern::Grid, 7), {}, {1, 1, 1}, {}, {0, 1, 0});
    // Setting the seed back is enough to repeat the pieces, because each call starts its draws
    // from the seed and does not go on where the last call stopped.
    manager.seed = 1337;
    const FractureResult again = TestCall(manager);
    EXPECT_TRUE(SameBits(first, again));
    FractureManager other;
    other.seed = 1338;
    // The neighbouring seed has to differ, or the equality above would prove nothing.
    EXPECT_FALSE(SameBits(first, TestCall(other)));
}

TEST(Fracture, GridOfTwentyFourKeepsTheFirstCellsInXMajorOrder) {
    FractureManager manager;
    const FractureResult result = manager.Fracture(Settings(FracturePattern::Grid, 24), {}, {1, 1, 1}, {0.7f, 0, 0}, {0, 1, 0});
    ASSERT_EQ(result.pieces.size(), 24u);
    // 24 pieces need a 3 x 3 x 3 grid, since 2 x 2 x 2 holds only 8; the 2 m box then has cells of
    // 2/3 m.
    const float cell = 2.0f / 3.0f;
    for (size_t p = 0; p < result.pieces.size(); ++p) {
        SCOPED_TRACE(p);
        // Undoes p = 9i + 3j + k. The last piece, 23, is i = 2, j = 1, k = 2 and lies at (0.667,
        // 0, 0.667).
        const float i = static_cast<float>(p / 9), j = static_cast<float>((p / 3) % 3), k = static_cast<float>(p % 3);
        const FracturePiece& piece = result.pieces[p];
        ExpectNear(piece.position, {(i + 0.5f) * cell - 1.0f, (j + 0.5f) * cell - 1.0f, (k + 0.5f) * cell - 1.0f}, 1e-6f);
        // Half a cell would be 0.5, so 0.45 leaves a gap of a tenth of a cell between neighbours
        // and the pieces do not start out touching.
        ExpectNear(piece.halfExtents, glm::vec3(0.45f * cell), 1e-6f);
        // Away from the box centre, whatever the impact point; speed in [0.3, 1) x force.
        const glm::vec3 dir = glm::normalize(piece.position + glm::vec3(0.001f));
        // The small offset in the direction above matters for piece 13, the middle cell: its
        // position is the box centre, and a zero vector has no direction to normalise.
        const float speed = glm::length(piece.velocity);
        EXPECT_GE(speed, 0.3f * 4.0f - 1e-5f);
        EXPECT_LT(speed, 1.0f * 4.0f);
        ExpectNear(piece.velocity / speed, dir, 1e-5f);
    }
    // The cut-off cells are the last three: i = 2, j = 2.
    for (const FracturePiece& piece : result.pieces) EXPECT_FALSE(piece.position.x > 0.6f && piece.position.y > 0.6f);
}

TEST(Fracture, GridSideIsTheSmallestCubeThatHoldsTheCount) {
    struct Case {
        uint32_t count;
        uint32_t side;
    };
    // The exact cubes are the delicate cases. A cube root that rounds slightly upward before being
    // raised to a whole number would give 27 pieces a side of 4, while 28 really needs it.
    const Case cases[] = {{1, 1}, {2, 2}, {8, 2}, {9, 3}, {26, 3}, {27, 3}, {28, 4}, {64, 4}, {125, 5}, {343, 7}, {1000, 10}, {1001, 11}};
    FractureManager manager;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const FractureResult result = manager.Fracture(Settings(FracturePattern::Grid, c.count), {}, {1, 1, 1}, {}, {0, 1, 0});
        ASSERT_EQ(result.pieces.size(), c.count);
        EXPECT_NEAR(result.pieces[0].halfExtents.x, 0.45f * 2.0f / static_cast<float>(c.side), 1e-6f);
        // The first cell's centre is half a cell in from the box's edge at -1: with a side of 4
        // that is 0.25 - 1 = -0.75.
        EXPECT_NEAR(result.pieces[0].position.x, 1.0f / static_cast<float>(c.side) - 1.0f, 1e-6f);
    }
}

TEST(Fracture, DenseGridMakesTwiceTheCountButKeepsTheAskedTotalMass) {
    FractureManager manager;
    const FractureResult result = manager.Fracture(Settings(FracturePattern::DenseGrid, 24, 4.0f, 2.5f), {}, {1, 1, 1}, {}, {0, 1, 0});
    ASSERT_EQ(result.pieces.size(), 48u);
    // 24 * 2.5 = 60, taken from the count asked for. The 48 pieces still carry 2.5 each, so adding
    // up their masses gives 120 and not this total.
    EXPECT_EQ(result.totalMass, 24.0f * 2.5f);
    for (size_t p = 0; p < result.pieces.size(); ++p) {
        SCOPED_TRACE(p);
        const FracturePiece& piece = result.pieces[p];
        // The first three x-layers of a 4 x 4 x 4 grid of quarter-size cells.
        const float i = static_cast<float>(p / 16), j = static_cast<float>((p / 4) % 4), k = static_cast<float>(p % 4);
        ExpectNear(piece.position, {(i + 0.5f) * 0.5f - 1.0f, (j + 0.5f) * 0.5f - 1.0f, (k + 0.5f) * 0.5f - 1.0f}, 1e-6f);
        ExpectNear(piece.halfExtents, glm::vec3(0.225f), 1e-6f);
        EXPECT_EQ(piece.mass, 2.5f);
    }
}

TEST(Fracture, UnknownPatternAndZeroCountGiveNoPieces) {
    FractureManager manager;
    FractureSettings seven = Settings(static_cast<FracturePattern>(7), 24, 4.0f, 1.5f);
    FractureResult result = manager.Fracture(seven, {}, {1, 1, 1}, {}, {0, 1, 0});
    EXPECT_TRUE(result.pieces.empty());
    // The total is worked out from the settings, 24 * 1.5, even though no piece was made.
    EXPECT_EQ(result.totalMass, 36.0f);
    for (FracturePattern pattern : {FracturePattern::Scatter, FracturePattern::Grid, FracturePattern::Ring, FracturePattern::DenseGrid}) {
        // A count of 0 has to end before the piece sizes and ring angles, which divide by the
        // count or its cube root.
        result = manager.Fracture(Settings(pattern, 0), {}, {1, 1, 1}, {}, {0, 1, 0});
        EXPECT_TRUE(result.pieces.empty());
        EXPECT_EQ(result.totalMass, 0.0f);
    }
}

// The draws of one Scatter piece, made again here: position z, y, x; size; a fallback direction
// z, y, x when the piece sits on the impact point; speed.
float Unit(std::mt19937& g) { return static_cast<float>(g() >> 8) * (1.0f / 16777216.0f); }
// Takes exactly one generator output per call, so counting the calls is enough to stay in step
// with the code under test. A unit value of 0.25 between 0.5 and 1.5 gives 0.75.
float Draw(std::mt19937& g, float lo, float hi) { return lo + (hi - lo) * Unit(g); }

TEST(Fracture, ScatterPieceOnTheImpactPointTakesTheDrawnUpwardDirection) {
    // A box of no size puts every piece on the impact point.
    FractureManager manager;
    const float force = 2.0f;
    const FractureResult result = manager.Fracture(Settings(FracturePattern::Scatter, 200, force), {1, 2, 3}, {0, 0, 0},
                                                   {1, 2, 3}, {0, 1, 0});
    ASSERT_EQ(result.pieces.size(), 200u);
    // One generator runs through all 200 pieces. Each takes eight outputs, so a single draw too
    // many or too few would shift every later piece.
    std::mt19937 g(1337u);
    for (const FracturePiece& piece : result.pieces) {
        // The three position draws do not matter for a box of no size and neither does the size,
        // but their outputs still have to be used up.
        for (int i = 0; i < 4; ++i) g(); // position and size
        glm::vec3 dir;
        dir.z = Draw(g, -1.0f, 1.0f);
        // Drawn from 0.5 upward and not from -1 like the other two axes, so the fallback direction
        // does not point down.
        dir.y = Draw(g, 0.5f, 1.0f);
        dir.x = Draw(g, -1.0f, 1.0f);
        const float m = Draw(g, 0.5f, 1.5f);
        ASSERT_GE(dir.y, 0.5f);
        EXPECT_EQ(piece.position, glm::vec3(0.0f));
        // The drawn direction is used without being normalised. The comparison is exact, so the
        // products keep this order: regrouping them could change the last bit. The least possible
        // rise is 0.5 * 2 * 0.5 + 0.6 = 1.1.
        EXPECT_EQ(piece.velocity, glm::vec3(dir.x * force * m, dir.y * force * m + 0.3f * force, dir.z * force * m));
    }
}

TEST(Fracture, ZeroForceGivesZeroVelocitiesInEveryPattern) {
    FractureManager manager;
    for (FracturePattern pattern : {FracturePattern::Scatter, FracturePattern::Grid, FracturePattern::Ring, FracturePattern::DenseGrid}) {
        SCOPED_TRACE(static_cast<int>(pattern));
        const FractureResult result = manager.Fracture(Settings(pattern, 30, 0.0f), {}, {1, 2, 1}, {0.2f, 0, 0}, {0, 1, 0});
        ASSERT_FALSE(result.pieces.empty());
        // Each part of a velocity is multiplied by the force, including the upward share in the
        // Scatter and Ring patterns, so the length is exactly 0.
        for (const FracturePiece& piece : result.pieces) EXPECT_EQ(glm::length(piece.velocity), 0.0f);
    }
}

TEST(Fracture, RingPiecesCircleTheImpactPoint) {
    FractureManager manager;
    const glm::vec3 h(1.0f, 2.0f, 1.0f), impact(0.5f, 0.0f, 0.0f);
    // Half the length of the half extents, here sqrt(6) / 2, about 1.225.
    const float r = 0.5f * glm::length(h);
    const FractureResult result = manager.Fracture(Settings(FracturePattern::Ring, 12), {}, h, impact, {0, 1, 0});
    ASSERT_EQ(result.pieces.size(), 12u);
    for (size_t i = 0; i < result.pieces.size(); ++i) {
        SCOPED_TRACE(i);
        const FracturePiece& piece = result.pieces[i];
        // The shortened value of 2 pi has to be the same as in the code under test, or the angles
        // drift apart as i grows.
        const float a = (static_cast<float>(i) / 12.0f) * 6.2831f;
        // The height spreads over h.y in total, here 2, centred on the impact point and not on the
        // box.
        EXPECT_GE(piece.position.y, impact.y - 1.0f);
        EXPECT_LT(piece.position.y, impact.y + 1.0f);
        // sin and cos of the piece's angle, each scaled by its own draw in [0.5 r, r).
        const float dz = piece.position.z - impact.z, dx = piece.position.x - impact.x;
        // Pieces 0 and 6 have a sine of nearly 0. Dividing by it would blow up the rounding error,
        // so they are left out of this check; the cosine check below does the same.
        if (std::abs(std::sin(a)) > 1e-3f) {
            EXPECT_GE(dz / std::sin(a), 0.5f * r - 1e-5f);
            EXPECT_LT(dz / std::sin(a), r + 1e-5f);
        }
        if (std::abs(std::cos(a)) > 1e-3f) {
            EXPECT_GE(dx / std::cos(a), 0.5f * r - 1e-5f);
            EXPECT_LT(dx / std::cos(a), r + 1e-5f);
        }
        // Out along the angle at half the force upward.
        const float m = piece.velocity.y / (0.5f * 4.0f);
        // The speed factor is recovered from the upward part, which is 0.5 * 4 * m: a rise of 2
        // means m = 1 and a horizontal speed of 4.
        EXPECT_NEAR(piece.velocity.x, 4.0f * std::cos(a) * m, 1e-5f);
        EXPECT_NEAR(piece.velocity.z, 4.0f * std::sin(a) * m, 1e-5f);
    }
}

TEST(Fracture, RingDrawsItsFiveNumbersInTheirFixedOrder) {
    // The draws of one ring piece: z spread, height, x spread, size, speed.
    FractureManager manager;
    const glm::vec3 h(1.0f, 2.0f, 1.0f), impact(0.5f, 0.0f, 0.0f);
    // The size shrinks with the cube root of the count: s is about 0.437 for 12 pieces, so with k
    // between 0.5 and 1 the half extent in x runs from about 0.22 to 0.44.
    const float r = 0.5f * glm::length(h), s = 1.0f / std::cbrt(12.0f);
    const FractureResult result = manager.Fracture(Settings(FracturePattern::Ring, 12), {}, h, impact, {0, 1, 0});
    ASSERT_EQ(result.pieces.size(), 12u);
    std::mt19937 g(1337u);
    for (size_t i = 0; i < result.pieces.size(); ++i) {
        SCOPED_TRACE(i);
        const float a = (static_cast<float>(i) / 12.0f) * 6.2831f;
        // Declarators are initialised from left to right, so this one line still fixes the order.
        // The first draw belongs to z and the third to x.
        const float u1 = Draw(g, 0.0f, 1.0f), u2 = Draw(g, 0.0f, 1.0f), u3 = Draw(g, 0.0f, 1.0f);
        const float k = Draw(g, 0.5f, 1.0f), m = Draw(g, 0.5f, 1.5f);
        const FracturePiece& piece = result.pieces[i];
        ExpectNear(piece.position,
                   {impact.x + std::cos(a) * r * (0.5f + 0.5f * u3), impact.y - 0.5f * h.y + h.y * u2,
                    impact.z + std::sin(a) * r * (0.5f + 0.5f * u1)},
                   1e-6f);
        ExpectNear(piece.halfExtents, h * s * k, 1e-6f);
        ExpectNear(piece.velocity, {4.0f * std::cos(a) * m, 0.5f * 4.0f * m, 4.0f * std::sin(a) * m}, 1e-5f);
    }
}

// ---- FractureUpdate --------------------------------------------------------------------------

TEST(FractureUpdate, RegistersAPostUpdateSystemAndLogsIt) {
    // Created before Register, so that it is listening when the message is written.
    LogCapture log;
    core::World world;
    FractureManager manager;
    fracture_system::Register(world, manager);
    EXPECT_EQ(log.Count("[Physics] Fracture system registered"), 1u);
    ASSERT_EQ(world.Systems().size(), 1u);
    EXPECT_EQ(world.Systems()[0].name, "FractureUpdate");
    EXPECT_EQ(world.Systems()[0].phase, core::SystemPhase::PostUpdate);
    EXPECT_EQ(world.Systems()[0].order, 80);
}

TEST(FractureUpdate, DebrisWithALifetimeExpiresOnTheStepItsAgeReachesIt) {
    core::World world;
    FractureManager manager;
    fracture_system::Register(world, manager);
    const EntityID forever = world.CreateEntityWith(Transform{}, FractureDebris{0.0f, 0.0f, 0});
    const EntityID twoSeconds = world.CreateEntityWith(Transform{}, FractureDebris{2.0f, 0.0f, 0});
    // A negative lifetime counts as no expiry, just like 0, and not as already overdue.
    const EntityID negative = world.CreateEntityWith(FractureDebris{-1.0f, 0.0f, 0});
    // The step on which the age, summed in single precision, first reaches 2.
    int expiry = 0;
    // 1/60 is not exact in binary, so the sum may reach 2 a step earlier or later than the 120th.
    // Adding it up the same way finds the right step without assuming one.
    for (float age = 0.0f; age < 2.0f; ++expiry) age += static_cast<float>(1.0 / 60.0);
    for (int step = 1; step < expiry; ++step) world.RunSystems(1.0 / 60.0);
    ASSERT_TRUE(world.IsAlive(twoSeconds));
    world.RunSystems(1.0 / 60.0);
    EXPECT_FALSE(world.IsAlive(twoSeconds));
    for (int step = 0; step < 600; ++step) world.RunSystems(1.0 / 60.0);
    EXPECT_TRUE(world.IsAlive(forever));
    EXPECT_TRUE(world.IsAlive(negative));
    // Age goes on counting for debris that does not expire. The wide tolerance takes in the
    // rounding of some 720 additions.
    EXPECT_NEAR(world.GetComponent<FractureDebris>(forever)->age, (expiry + 600) / 60.0f, 1e-2f);
    // Nothing raised the count, so nothing lowered it below 0.
    EXPECT_EQ(manager.liveDebrisCount, 0u);

    // Quarter-second steps sum to exactly 2 on the eighth: reaching the lifetime is enough.
    core::World exact;
    fracture_system::Register(exact, manager);
    // Has no Transform: FractureDebris alone is enough for the system to age and destroy an
    // entity.
    const EntityID piece = exact.CreateEntityWith(FractureDebris{2.0f, 0.0f, 0});
    for (int step = 1; step < 8; ++step) exact.RunSystems(0.25);
    ASSERT_TRUE(exact.IsAlive(piece));
    // 7 * 0.25, exact in binary, so the equality needs no tolerance.
    EXPECT_EQ(exact.GetComponent<FractureDebris>(piece)->age, 1.75f);
    exact.RunSystems(0.25);
    EXPECT_FALSE(exact.IsAlive(piece));
}

TEST(FractureUpdate, EachExpiredDebrisLowersTheLiveCount) {
    core::World world;
    FractureManager manager;
    manager.liveDebrisCount = 2;
    fracture_system::Register(world, manager);
    // 0.01 s is shorter than one step of 1/60 s, so all three expire together on the first step.
    for (int i = 0; i < 3; ++i) world.CreateEntityWith(FractureDebris{0.01f, 0.0f, 0});
    world.RunSystems(1.0 / 60.0);
    EXPECT_EQ(world.LiveCount(), 0);
    // Three expiries against a count of 2: the count must stop at 0 and not wrap around below it.
    EXPECT_EQ(manager.liveDebrisCount, 0u);
}

} // namespace
} // namespace nyra::physics
