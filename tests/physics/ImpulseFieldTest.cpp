// The push released pieces get: radial, directional, random and zero fields.
#include "physics/ImpulseField.h"

#include <vector>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "physics/DestructibleCollection.h"

namespace nyra::gameplay {
namespace {

// Checks ComputeImpulses against one small fixed set of pieces. Fill loads the collection, a test
// sets up an ImpulseField, and the returned list is compared by index, which works because entries
// come back in id order with unreached pieces left out. Expected strengths follow magnitude * (1 -
// distance / radius), measured from the field's default centre at the origin.
void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Released pieces 1..4 at the centre, 1 m east, 3 m up and 10 m away; piece 5 intact.
void Fill(DestructibleCollection& c) {
    // Indexed by piece id. Entry 0 is the root that the others hang from. Piece 5 lies 0.5 m out,
    // inside every non-zero radius used below, so only its missing released flag keeps it out of
    // the results.
    const glm::vec3 centers[] = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 3, 0}, {10, 0, 0}, {0.5f, 0, 0}};
    for (uint32_t id = 0; id < 6; ++id) {
        DestructiblePiece p;
        p.id = id;
        p.level = id == 0 ? 0 : 1;
        p.parentId = id == 0 ? kNoPiece : 0;
        p.anchored = id == 0;
        p.released = id >= 1 && id <= 4;
        p.center = centers[id];
        c.AddPiece(p);
    }
}

TEST(ComputeImpulses, RadialPushesAwayFromTheCentreWithFalloff) {
    DestructibleCollection c;
    Fill(c);
    ImpulseField field;
    field.mode = ImpulseFieldMode::Radial;
    field.magnitude = 2.0f;
    field.radius = 4.0f;
    field.direction = {0, 0, 3}; // used, normalised, for a piece on the centre
    const std::vector<PieceImpulse> impulses = ComputeImpulses(c, field);
    ASSERT_EQ(impulses.size(), 3u) << "the piece 10 m away is out of reach; intact pieces get nothing";
    EXPECT_EQ(impulses[0].id, 1u);
    ExpectNear(impulses[0].impulse, {0, 0, 2.0f});
    EXPECT_EQ(impulses[1].id, 2u);
    // Piece 2 is 1 m out of a 4 m radius, so 1 - 1/4 = 0.75 of the magnitude is left; piece 3, at
    // 3 m, keeps 0.25.
    ExpectNear(impulses[1].impulse, {2.0f * 0.75f, 0, 0});
    EXPECT_EQ(impulses[2].id, 3u);
    ExpectNear(impulses[2].impulse, {0, 2.0f * 0.25f, 0});
}

TEST(ComputeImpulses, NoRadiusMeansFullStrengthEverywhere) {
    DestructibleCollection c;
    Fill(c);
    ImpulseField field;
    field.mode = ImpulseFieldMode::Radial;
    field.magnitude = 2.5f;
    // A radius of 0 switches off both the falloff and the reach limit, so even piece 4 at 10 m
    // gets the full 2.5.
    field.radius = 0.0f;
    const std::vector<PieceImpulse> impulses = ComputeImpulses(c, field);
    ASSERT_EQ(impulses.size(), 4u);
    ExpectNear(impulses[0].impulse, {0, 2.5f, 0}); // the default direction is up
    ExpectNear(impulses[3].impulse, {2.5f, 0, 0});
}

TEST(ComputeImpulses, DirectionalPushesEveryPieceTheSameWay) {
    DestructibleCollection c;
    Fill(c);
    ImpulseField field;
    field.mode = ImpulseFieldMode::Directional;
    // Given with length 2 so that a missing normalisation would show up as a doubled push.
    field.direction = {0, 0, -2};
    field.magnitude = 1.0f;
    field.radius = 5.0f;
    const std::vector<PieceImpulse> impulses = ComputeImpulses(c, field);
    ASSERT_EQ(impulses.size(), 3u);
    ExpectNear(impulses[0].impulse, {0, 0, -1.0f});
    // Distance still counts in this mode: 1 - 1/5 = 0.8 here and 1 - 3/5 = 0.4 for piece 3, while
    // piece 4 is beyond the 5 m radius.
    ExpectNear(impulses[1].impulse, {0, 0, -0.8f});
    ExpectNear(impulses[2].impulse, {0, 0, -0.4f});
}

TEST(ComputeImpulses, ZeroMagnitudeZeroDirectionAndUnknownModes) {
    DestructibleCollection c;
    Fill(c);
    ImpulseField field;
    field.magnitude = 0.0f;
    // Without strength the list itself is empty, unlike the zero direction below, which still
    // yields one entry per released piece.
    EXPECT_TRUE(ComputeImpulses(c, field).empty());
    // A direction of zero length stays zero; so does every piece of an unknown mode.
    field.magnitude = 1.0f;
    field.mode = ImpulseFieldMode::Directional;
    field.direction = {0, 0, 0};
    for (ImpulseFieldMode mode : {ImpulseFieldMode::Directional, static_cast<ImpulseFieldMode>(9)}) {
        field.mode = mode;
        const std::vector<PieceImpulse> impulses = ComputeImpulses(c, field);
        ASSERT_EQ(impulses.size(), 4u);
        // The exact comparison also catches NaN, which dividing a zero vector by its length would
        // produce and which never equals zero.
        for (const PieceImpulse& i : impulses) EXPECT_EQ(i.impulse, glm::vec3(0.0f));
    }
}

TEST(ComputeImpulses, RandomGivesEachPieceItsOwnSeededDirection) {
    DestructibleCollection c;
    Fill(c);
    ImpulseField field;
    field.mode = ImpulseFieldMode::Random;
    field.magnitude = 3.0f;
    field.seed = 0xDEADBEEF;
    const std::vector<PieceImpulse> first = ComputeImpulses(c, field);
    const std::vector<PieceImpulse> again = ComputeImpulses(c, field);
    ASSERT_EQ(first.size(), 4u);
    for (size_t i = 0; i < first.size(); ++i) {
        // All four have full length, piece 4 at 10 m included, so the default radius takes nothing
        // off.
        EXPECT_NEAR(glm::length(first[i].impulse), 3.0f, 1e-4f);
        EXPECT_EQ(first[i].impulse, again[i].impulse);
    }
    // One random direction shared by all pieces would pass the loop above; this is what requires a
    // separate one for different pieces.
    EXPECT_NE(first[0].impulse, first[1].impulse);
}

} // namespace
} // namespace nyra::gameplay
