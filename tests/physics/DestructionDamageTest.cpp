// Damage with its falloff, breaking, anchors and the release of what is cut off.
#include "physics/DestructionDamage.h"

#include <vector>

#include <gtest/gtest.h>

#include "physics/DestructibleCollection.h"

namespace nyra::gameplay {
namespace {

// The centre is given directly and no triangles are needed, since damage is measured from the hit
// point to the piece's centre.
DestructiblePiece Piece(uint32_t id, uint32_t parent, uint32_t level, glm::vec3 center, bool anchored = false) {
    DestructiblePiece p;
    p.id = id;
    p.parentId = parent;
    p.level = level;
    p.center = center;
    p.anchored = anchored;
    return p;
}

TEST(ApplyDamage, FallsOffLinearlyToTheRadius) {
    struct Case {
        float distance;
        float damage; // accumulated from one hit of 2 within radius 4
    };
    // Each value is 2 * (1 - distance / 4), for instance 2 * (1 - 3 / 4) = 0.5. At 9 the formula
    // would give -2.5, so the result has to stop at 0 beyond the radius.
    const Case cases[] = {{0.0f, 2.0f}, {1.0f, 1.5f}, {2.0f, 1.0f}, {3.0f, 0.5f}, {4.0f, 0.0f}, {9.0f, 0.0f}};
    DestructibleCollection c;
    uint32_t id = 0;
    for (const Case& k : cases) {
        DestructiblePiece p = Piece(id++, kNoPiece, 0, {k.distance, 0, 0});
        // The default threshold is at most 1.2, as the two-hit test below shows, so the nearest
        // piece would break under a hit of 2 and the returned list would not be empty.
        p.damageThreshold = 100.0f;
        c.AddPiece(p);
    }
    EXPECT_TRUE(ApplyDamage(c, {{0, 0, 0}, 2.0f, 4.0f}).empty());
    for (uint32_t i = 0; i < c.pieces.size(); ++i) EXPECT_FLOAT_EQ(c.FindPiece(i)->damage, cases[i].damage) << i;
}

TEST(ApplyDamage, NoDamageOrNoRadiusDoesNothing) {
    DestructibleCollection c;
    c.AddPiece(Piece(0, kNoPiece, 0, {0, 0, 0}));
    // The piece sits on the hit point, where a radius of 0 would mean 0 / 0 in the falloff and a
    // radius of -2 would give 1 - 0 / -2 = 1, full damage. Both have to be turned away before the
    // division.
    for (const DamageRequest& r : {DamageRequest{{}, 0.0f, 3.0f}, DamageRequest{{}, -1.0f, 3.0f}, DamageRequest{{}, 5.0f, 0.0f},
                                   DamageRequest{{}, 5.0f, -2.0f}}) {
        EXPECT_TRUE(ApplyDamage(c, r).empty());
    }
    EXPECT_EQ(c.FindPiece(0)->damage, 0.0f);
}

TEST(ApplyDamage, TwoHitsOfPointSixBreakAPieceOnTheSecond) {
    DestructibleCollection c;
    // The root lies on the hit point and takes the full 1.2 each time. Only its anchor keeps it
    // out of the returned list.
    c.AddPiece(Piece(0, kNoPiece, 0, {0, 0, 0}, true));
    c.AddPiece(Piece(1, 0, 1, {1, 0, 0}));
    // 1.2 * (1 - 1 / 2) = 0.6 at the piece.
    const DamageRequest hit{{0, 0, 0}, 1.2f, 2.0f};
    EXPECT_TRUE(ApplyDamage(c, hit).empty());
    EXPECT_FLOAT_EQ(c.FindPiece(1)->damage, 0.6f);
    EXPECT_EQ(ApplyDamage(c, hit), std::vector<uint32_t>{1});
    EXPECT_TRUE(c.FindPiece(1)->released);
    // Released pieces take no more damage and are not counted again.
    EXPECT_TRUE(ApplyDamage(c, hit).empty());
    // Still 0.6 + 0.6 after three hits; a third share would have made it 1.8.
    EXPECT_FLOAT_EQ(c.FindPiece(1)->damage, 1.2f);
}

TEST(ApplyDamage, AnAnchoredRootNeverBreaks) {
    DestructibleCollection c;
    c.AddPiece(Piece(0, kNoPiece, 0, {0, 0, 0}, true));
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(ApplyDamage(c, {{0, 0, 0}, 1000.0f, 5.0f}).empty());
    // An anchored piece still adds up its damage, 10 * 1000, and merely does not break from it.
    EXPECT_FLOAT_EQ(c.FindPiece(0)->damage, 10000.0f);
    EXPECT_FALSE(c.FindPiece(0)->released);
    EXPECT_TRUE(ReleaseDisconnected(c).empty());
}

TEST(ReleaseDisconnected, AReleasedClusterReleasesItsDescendants) {
    DestructibleCollection c;
    c.AddPiece(Piece(0, kNoPiece, 0, {0, 0, 0}, true));
    c.AddPiece(Piece(1, 0, 1, {0, 0, 0}));  // a cluster of 2, 3 and 4
    // Pieces 2 to 5 lie far outside the radius of 2, so damage breaks piece 1 alone and whatever
    // else is released comes from the parent links.
    c.AddPiece(Piece(2, 1, 2, {50, 0, 0}));
    c.AddPiece(Piece(3, 1, 2, {60, 0, 0}));
    c.AddPiece(Piece(4, 3, 3, {70, 0, 0}));
    c.AddPiece(Piece(5, 0, 1, {80, 0, 0})); // a sibling on the intact root
    EXPECT_EQ(ApplyDamage(c, {{0, 0, 0}, 5.0f, 2.0f}), std::vector<uint32_t>{1});
    // Piece 4 hangs under 3, which hangs under 1, so the release has to travel down more than one
    // level.
    EXPECT_EQ(ReleaseDisconnected(c), (std::vector<uint32_t>{2, 3, 4}));
    EXPECT_FALSE(c.FindPiece(5)->released);
    // A piece is reported by the call that releases it and not again by a later one.
    EXPECT_TRUE(ReleaseDisconnected(c).empty());
}

TEST(ReleaseDisconnected, AChildOfAnIntactAnchoredRootReleasesNothingElse) {
    DestructibleCollection c;
    c.AddPiece(Piece(0, kNoPiece, 0, {0, 0, 0}, true));
    c.AddPiece(Piece(1, 0, 1, {0, 0, 0}));
    c.AddPiece(Piece(2, 0, 1, {10, 0, 0}));
    c.AddPiece(Piece(3, 2, 2, {20, 0, 0}));
    // Piece 2 is still tied to the anchored root and 3 is tied to 2, so losing their sibling cuts
    // neither of them off.
    EXPECT_EQ(ApplyDamage(c, {{0, 0, 0}, 5.0f, 2.0f}), std::vector<uint32_t>{1});
    EXPECT_TRUE(ReleaseDisconnected(c).empty());
}

TEST(ReleaseDisconnected, PiecesWithoutAnAnchorOrInACycleAreReleased) {
    DestructibleCollection c;
    c.AddPiece(Piece(0, kNoPiece, 0, {0, 0, 0}));      // no anchor anywhere
    c.AddPiece(Piece(1, 0, 1, {0, 0, 0}));
    c.AddPiece(Piece(7, 8, 1, {0, 0, 0}));             // 7 and 8 name each other
    c.AddPiece(Piece(8, 7, 1, {0, 0, 0}));
    c.AddPiece(Piece(9, 40, 2, {0, 0, 0}));            // a parent that does not exist
    // No damage is needed: a piece stays only if its chain of parents reaches an intact anchor.
    // The walk up from 7 goes to 8 and back to 7, so it must notice the loop to end, and the walk
    // from 9 stops at the absent 40.
    EXPECT_EQ(ReleaseDisconnected(c), (std::vector<uint32_t>{0, 1, 7, 8, 9}));
}

} // namespace
} // namespace nyra::gameplay
