// Frame matrices: the projection's entries, and views that stay finite for degenerate input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>

#include "app/FrameCamera.h"

using namespace nyra::app;

namespace {
// Stops at the first NaN or infinity. glm indexes by column first, so m[c][r] is row r of column
// c.
bool AllFinite(const glm::mat4& m) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r])) return false;
    return true;
}
} // namespace

TEST(FrameCamera, ProjectionEntries) {
    const float aspect = 1600.0f / 900.0f;
    const glm::mat4 p = MakeFrameProjection(60.0f, aspect);
    const float t = std::tan(glm::radians(30.0f));
    EXPECT_NEAR(p[0][0], 1.0f / (t * aspect), 1e-5f);
    // The minus sign flips y: a point above the view axis gets a negative clip-space y.
    EXPECT_NEAR(p[1][1], -1.0f / t, 1e-5f);
    // The depth terms fit a near plane of 0.1 and a far plane of 500: 500 / (500 - 0.1), and below
    // -(0.1 * 500) / 499.9. After the divide by w, which p[2][3] sets to z, a z of 0.1 gives depth
    // 0 and 500 gives 1.
    EXPECT_NEAR(p[2][2], 500.0f / 499.9f, 1e-5f);
    EXPECT_NEAR(p[2][3], 1.0f, 1e-6f);
    EXPECT_NEAR(p[3][2], -50.0f / 499.9f, 1e-5f);
    EXPECT_EQ(p[3][3], 0.0f);
    // The plain formulas would divide by zero here, so degenerate angles and aspects must be
    // replaced or limited first.
    EXPECT_TRUE(AllFinite(MakeFrameProjection(0.0f, 0.0f)));
    EXPECT_TRUE(AllFinite(MakeFrameProjection(180.0f, std::numeric_limits<float>::infinity())));
}

TEST(FrameCamera, RotationViewStaysFiniteForZeroAndNonUnitQuaternions) {
    const glm::vec3 eye(1.0f, 2.0f, 3.0f);
    const glm::mat4 translateOnly = glm::translate(glm::mat4(1.0f), -eye);
    struct Case {
        const char* what;
        glm::quat q;
        glm::quat unit;  // what it should act as
    };
    const glm::quat turn = glm::angleAxis(0.7f, glm::normalize(glm::vec3(1.0f, 2.0f, 0.5f)));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The constructor takes w first, so (1, 0, 0, 0) is the identity, which zero and NaN fall back
    // to. The 1e-3 case has a squared length of only 1e-6 and must still be normalised, not taken
    // for zero.
    const Case cases[] = {
        {"zero", glm::quat(0.0f, 0.0f, 0.0f, 0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f)},
        {"NaN", glm::quat(nan, 0.0f, 0.0f, 0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f)},
        {"scaled by 5", turn * 5.0f, turn},
        {"scaled by 1e-3", turn * 1e-3f, turn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const glm::mat4 view = MakeViewFromRotation(eye, c.q);
        ASSERT_TRUE(AllFinite(view));
        // The eye is moved to the origin first, then the inverse rotation is applied; for a unit
        // quaternion the conjugate is that inverse.
        const glm::mat4 expected = glm::mat4_cast(glm::conjugate(c.unit)) * translateOnly;
        for (int col = 0; col < 4; ++col)
            for (int row = 0; row < 4; ++row) EXPECT_NEAR(view[col][row], expected[col][row], 1e-4f);
    }
}

TEST(FrameCamera, LookAtStaysFiniteLookingStraightDownOrNowhere) {
    const glm::vec3 eye(0.0f, 10.0f, -15.0f);
    // A pitch of pi / 2 looks straight down, where a cross product with a vertical up vector
    // vanishes and cannot be normalised.
    EXPECT_TRUE(AllFinite(MakeLookAtView(eye, ForwardFromYawPitch(0.0f, 1.5707964f))));
    EXPECT_TRUE(AllFinite(MakeLookAtView(eye, {0.0f, -1.0f, 0.0f})));
    EXPECT_TRUE(AllFinite(MakeLookAtView(eye, {0.0f, 0.0f, 0.0f})));
    // The default frame camera: pitch 0.3 looks down along +z and the eye maps to the origin.
    const glm::vec3 forward = ForwardFromYawPitch(0.0f, 0.3f);
    EXPECT_NEAR(forward.y, -std::sin(0.3f), 1e-6f);
    EXPECT_NEAR(forward.z, std::cos(0.3f), 1e-6f);
    const glm::mat4 view = MakeLookAtView(eye, forward);
    const glm::vec4 atEye = view * glm::vec4(eye, 1.0f);
    EXPECT_NEAR(glm::length(glm::vec3(atEye)), 0.0f, 1e-5f);
    // Left-handed: a point ahead has positive view-space z.
    EXPECT_GT((view * glm::vec4(eye + forward, 1.0f)).z, 0.0f);
}

TEST(FrameCamera, SunDirection) {
    const glm::vec3 up = SunDirectionFromDegrees(90.0f, 0.0f);
    EXPECT_NEAR(up.y, 1.0f, 1e-6f);
    const glm::vec3 d = SunDirectionFromDegrees(30.0f, 45.0f);
    EXPECT_NEAR(glm::length(d), 1.0f, 1e-6f);
    // Azimuth 0 lies along +x and 90 along +z, both shortened by the cosine of the elevation: here
    // x = z = 0.7071 * 0.8660 = 0.612.
    EXPECT_NEAR(d.x, std::cos(glm::radians(45.0f)) * std::cos(glm::radians(30.0f)), 1e-6f);
    EXPECT_NEAR(d.z, std::sin(glm::radians(45.0f)) * std::cos(glm::radians(30.0f)), 1e-6f);
}
