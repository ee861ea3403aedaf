/*
 * Checks the matrix a Transform builds from position, rotation and scale, and the order of its
 * floats in memory. Results are compared with glm's own functions or with matrices written out by
 * hand.
 */
#include "world/Transform.h"

#include <cstring>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

using namespace nyra;

namespace {

// The first index of a glm matrix is the column, hence the order in the message.
void ExpectNear(const glm::mat4& actual, const glm::mat4& expected) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(actual[c][r], expected[c][r], 1e-5f) << "column " << c << " row " << r;
}

// Read from right to left: a point is scaled first, then rotated, then moved.
glm::mat4 GlmReference(const Transform& t) {
    return glm::translate(glm::mat4(1.0f), t.position) * glm::mat4_cast(t.rotation) * glm::scale(glm::mat4(1.0f), t.scale);
}

} // namespace

TEST(TransformMatrix, DefaultIsIdentityAndStoresRotationXyzw) {
    const Transform t;
    ExpectNear(t.ToMatrix(), glm::mat4(1.0f));
    // Ten floats in a row: position at 0 to 2, rotation at 3 to 6 with w last, scale at 7 to 9.
    // The identity rotation thus has its 1 at index 6.
    float raw[10];
    std::memcpy(raw, &t, sizeof(raw));
    const float expected[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(raw[i], expected[i]) << "float " << i;
}

TEST(TransformMatrix, MatchesGlmTranslateRotateScale) {
    struct Case {
        glm::vec3 position;
        glm::quat rotation; // w, x, y, z
        glm::vec3 scale;
    };
    const Case cases[] = {
        {{1, 2, 3}, {1, 0, 0, 0}, {1, 1, 1}},
        {{0, 0, 0}, {1, 0, 0, 0}, {2, 3, 4}},
        {{-4, 0.5f, 9}, glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 2, -3))), {0.5f, 2, 1}},
        {{3, -1, 2}, glm::angleAxis(-2.1f, glm::vec3(0, 0, 1)), {1, 1, -1}},
        {{0, 0, 0}, {2, 0, 0, 0}, {1, 1, 1}}, // not of unit length: used as stored, so it scales
        {{1, 1, 1}, {0.5f, 1.0f, -0.25f, 0.75f}, {1.5f, 0.5f, 3}},
    };
    for (const Case& c : cases) {
        const Transform t{c.position, c.rotation, c.scale};
        ExpectNear(t.ToMatrix(), GlmReference(t));
    }
}

TEST(TransformMatrix, QuarterTurnAboutYMapsXToMinusZ) {
    Transform t;
    // The values are the cosine and sine of 45 degrees, half of the 90-degree turn, with w first.
    t.rotation = glm::quat(0.70710677f, 0.0f, 0.70710677f, 0.0f);
    const glm::vec4 x = t.ToMatrix() * glm::vec4(1, 0, 0, 0);
    EXPECT_NEAR(x.x, 0.0f, 1e-6f);
    EXPECT_NEAR(x.y, 0.0f, 1e-6f);
    EXPECT_NEAR(x.z, -1.0f, 1e-6f);
}

TEST(TransformMatrix, PositionAndScaleAlone) {
    Transform moved;
    moved.position = {5, 6, 7};
    glm::mat4 expected(1.0f);
    // Column 3 holds the translation.
    expected[3] = glm::vec4(5, 6, 7, 1);
    ExpectNear(moved.ToMatrix(), expected);

    Transform scaled;
    scaled.scale = {2, 3, 4};
    ExpectNear(scaled.ToMatrix(), glm::mat4(glm::vec4(2, 0, 0, 0), glm::vec4(0, 3, 0, 0), glm::vec4(0, 0, 4, 0),
                                            glm::vec4(0, 0, 0, 1)));
}
