// A destructible's pieces: adding and replacing, the walking order and the leaves.
#include "physics/DestructibleCollection.h"

#include <vector>

#include <gtest/gtest.h>

namespace nyra::gameplay {
namespace {

DestructiblePiece Piece(uint32_t id, uint32_t parent, uint32_t level) {
    DestructiblePiece p;
    p.id = id;
    p.parentId = parent;
    p.level = level;
    return p;
}

TEST(DestructibleCollection, ANewPieceIsIntactWithThresholdOne) {
    const DestructiblePiece p;
    EXPECT_EQ(p.parentId, kNoPiece);
    EXPECT_EQ(p.damageThreshold, 1.0f);
    EXPECT_EQ(p.damage, 0.0f);
    EXPECT_FALSE(p.anchored);
    EXPECT_FALSE(p.released);
}

TEST(DestructibleCollection, AddingAnExistingIdReplacesThePieceAndLinksItOnce) {
    DestructibleCollection c;
    c.AddPiece(Piece(0, kNoPiece, 0));
    c.AddPiece(Piece(5, 0, 1));
    // Same id and same parent as before, with one field changed, so the old piece must be
    // overwritten and the parent must not list 5 twice.
    DestructiblePiece replacement = Piece(5, 0, 1);
    replacement.damage = 0.25f;
    c.AddPiece(replacement);
    ASSERT_EQ(c.pieces.size(), 2u);
    EXPECT_EQ(c.FindPiece(5)->damage, 0.25f);
    EXPECT_EQ(c.FindPiece(0)->children, std::vector<uint32_t>{5});
    // The id map grew to cover id 5 with holes for the rest.
    ASSERT_EQ(c.pieceIndexById.size(), 6u);
    EXPECT_EQ(c.pieceIndexById[3], kNoPiece);
    EXPECT_EQ(c.FindPiece(3), nullptr);
    EXPECT_EQ(c.FindPiece(1000), nullptr);
    // A parent that does not exist links nothing.
    c.AddPiece(Piece(2, 9, 1));
    EXPECT_EQ(c.FindPiece(0)->children.size(), 1u);
}

TEST(DestructibleCollection, PiecesSortByLevelThenIdAndLeavesAscend) {
    DestructibleCollection c;
    c.AddPiece(Piece(0, kNoPiece, 0));
    EXPECT_EQ(c.GetLeafIds(), std::vector<uint32_t>{0}) << "a lone root is a leaf";
    c.AddPiece(Piece(7, 0, 1));
    c.AddPiece(Piece(3, 0, 1));
    c.AddPiece(Piece(9, 7, 2));
    c.AddPiece(Piece(1, 7, 2));
    std::vector<uint32_t> order;
    for (const DestructiblePiece& p : c.GetPiecesSorted()) order.push_back(p.id);
    // Level comes first, so 1 and 9 on level 2 follow 7 on level 1, and each parent is walked
    // before its children.
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 3, 7, 1, 9}));
    // Leaves go by id alone, whatever their level; 7 is missing because it has children.
    EXPECT_EQ(c.GetLeafIds(), (std::vector<uint32_t>{1, 3, 9}));
}

TEST(DestructibleCollection, PieceVerticesSkipWhatRunsPastTheMesh) {
    DestructibleCollection c;
    c.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    // Triangle t takes indices 3t to 3t + 2. Triangle 3 would need index 11, but the list ends at
    // 10.
    c.indices = {0, 1, 2, 2, 1, 3, 3, 7, 0, 1, 2}; // triangle 2 names vertex 7; triangle 3 is cut short
    DestructiblePiece p;
    p.triangles = {0, 1, 2, 3, 40};
    // Vertices 1 and 2 belong to both good triangles yet are listed once. Triangle 40, far past
    // the end, is skipped too.
    EXPECT_EQ(c.PieceVertices(p), (std::vector<uint32_t>{0, 1, 2, 3}));
}

} // namespace
} // namespace nyra::gameplay
