/*
 * Checks bone and socket lookup and the composition of bone transforms on small skeletons built in
 * memory. Bones name their parent by index, -1 for none, and ModelTransform multiplies local
 * matrices up that chain, with a step limit that ends cycles.
 */
#include "asset/SkeletonFile.h"

#include <gtest/gtest.h>

using namespace nyra;
using asset::EulerDegreesToMatrix;
using asset::SkeletonFile;

namespace {

void ExpectNear(const glm::vec4& a, const glm::vec4& b) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(a[i], b[i], 1e-5f) << i;
}

// Two sockets share the name Hat; lookup returns the first, the one on Head.
SkeletonFile Chain() {
    SkeletonFile file;
    file.bones = {{"Root", -1, {0, 1, 0}, {0, 0, 0}}, {"Spine", 0, {0, 2, 0}, {90, 0, 0}}, {"Head", 1, {0, 0, 3}, {0, 0, 0}}};
    file.sockets = {{"Hat", "Head", {0, 0.2f, 0}, {0, 0, 0}}, {"Hat", "Spine", {}, {}}};
    return file;
}

} // namespace

// For the last check, (1, 0, 0) turns to (0, 1, 0) and then moves to (5, 1, 0). The reverse order
// would give (0, 6, 0).
TEST(SkeletonFile, EulerDegreesToMatrix) {
    const glm::mat4 pure = EulerDegreesToMatrix({1, 2, 3}, {0, 0, 0});
    ExpectNear(pure * glm::vec4(0, 0, 0, 1), {1, 2, 3, 1});
    ExpectNear(pure * glm::vec4(1, 0, 0, 0), {1, 0, 0, 0});
    // 90 degrees about X turns +Y onto +Z.
    const glm::mat4 turned = EulerDegreesToMatrix({0, 0, 0}, {90, 0, 0});
    ExpectNear(turned * glm::vec4(0, 1, 0, 0), {0, 0, 1, 0});
    ExpectNear(turned * glm::vec4(1, 0, 0, 0), {1, 0, 0, 0});
    // Translation after rotation: T x R.
    ExpectNear(EulerDegreesToMatrix({5, 0, 0}, {0, 0, 90}) * glm::vec4(1, 0, 0, 1), {5, 1, 0, 1});
}

TEST(SkeletonFile, FindsBonesAndSocketsByExactName) {
    const SkeletonFile file = Chain();
    EXPECT_EQ(file.FindBone("Spine"), 1);
    EXPECT_EQ(file.FindBone("spine"), -1);
    EXPECT_EQ(SkeletonFile{}.FindBone("Root"), -1);
    ASSERT_NE(file.FindSocket("Hat"), nullptr);
    EXPECT_EQ(file.FindSocket("Hat")->bone, "Head");
    EXPECT_EQ(file.FindSocket("Cap"), nullptr);
}

TEST(SkeletonFile, ModelTransformComposesAncestorsAndStopsOnCycles) {
    // Head's origin goes from (0, 0, 3) to (0, -3, 0) by Spine's turn, to (0, -1, 0) by its offset
    // and to (0, 0, 0) by Root's.
    SkeletonFile file = Chain();
    ExpectNear(file.ModelTransform(0) * glm::vec4(0, 0, 0, 1), {0, 1, 0, 1});
    // Head at (0, 0, 3) under Spine, which is turned 90 degrees about X: +Z goes to -Y.
    ExpectNear(file.ModelTransform(2) * glm::vec4(0, 0, 0, 1), {0, 0, 0, 1});
    EXPECT_EQ(file.ModelTransform(3), glm::mat4(1.0f));
    EXPECT_EQ(file.ModelTransform(-1), glm::mat4(1.0f));

    // A parent cycle ends after bone count + 1 steps: four local matrices composed.
    SkeletonFile cycle;
    cycle.bones = {{"A", 1, {1, 0, 0}, {}}, {"B", 0, {1, 0, 0}, {}}};
    ExpectNear(cycle.ModelTransform(0) * glm::vec4(0, 0, 0, 1), {4, 0, 0, 1});
    // A bone that is its own parent meets the same limit, since two bones still count.
    cycle.bones[0].parent = 0;
    ExpectNear(cycle.ModelTransform(0) * glm::vec4(0, 0, 0, 1), {4, 0, 0, 1});
}
