// The closed-form springs and the trajectory predictor built on them.
#include "anim/TrajectoryPredictor.h"

#include <cmath>

#include <gtest/gtest.h>

#include "anim/Springs.h"

using namespace nyra::anim;

// At rest the closed form is x * (1 + r * t) * exp(-r * t). With r = 13.86 and t = 0.1, r * t is
// 1.386 and the exponential 0.25, so x becomes 2.386 * 0.25 = 0.597. The velocity is -r * r * t *
// 0.25 = -4.80.
TEST(Springs, DecayIsTheCriticallyDampedHalfLife) {
    glm::vec3 x(1, 0, 0), v(0.0f);
    DecaySpringDamper(x, v, 0.1f, 0.1f);
    EXPECT_NEAR(SpringRate(0.1f), 13.86f, 0.01f);
    EXPECT_NEAR(x.x, 0.597f, 0.001f); // not 0.5: the half-life is that of the damped response
    EXPECT_NEAR(v.x, -4.80f, 0.01f);
    EXPECT_EQ(x.y, 0.0f);
}

// Splitting a step must not change the result, or motion would depend on the frame rate. This
// holds for a closed-form solution but not for step-by-step integration, so it guards against
// replacing one with the other.
TEST(Springs, OneLongStepEqualsTwoShortOnes) {
    struct Case {
        float h, t1, t2;
    };
    // The half-lives include 0, which must give finite numbers that still compose.
    for (const Case c : {Case{0.1f, 0.05f, 0.07f}, Case{0.27f, 0.2f, 0.3f}, Case{0.0f, 0.01f, 0.02f}, Case{1.0f, 0.5f, 0.5f}}) {
        // Position, velocity and acceleration all start away from zero and from the goal, so an
        // error in one term of the solution is not hidden by a zero factor.
        glm::vec3 x1(0.4f, -1.0f, 2.0f), v1(1.0f, 0.5f, -0.3f), a1(0.2f, 0.0f, -1.0f);
        glm::vec3 x2 = x1, v2 = v1, a2 = a1;
        const glm::vec3 goal(2.0f, 0.0f, -1.0f);
        SpringDamperExact(x1, v1, a1, goal, c.h, c.t1 + c.t2);
        SpringDamperExact(x2, v2, a2, goal, c.h, c.t1);
        SpringDamperExact(x2, v2, a2, goal, c.h, c.t2);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(x1[k], x2[k], 1e-5f) << c.h;
            EXPECT_NEAR(v1[k], v2[k], 1e-5f) << c.h;
            // The tolerance is ten times wider here because each derivative brings in another
            // factor of the spring rate, which also scales up the rounding.
            EXPECT_NEAR(a1[k], a2[k], 1e-4f) << c.h;
        }
        // The decay form has no goal argument; it pulls its value toward zero. It needs the same
        // property, as does the scalar spring further down.
        glm::vec3 d1(1, -2, 0.5f), w1(0.3f, 0, 1), d2 = d1, w2 = w1;
        DecaySpringDamper(d1, w1, c.h, c.t1 + c.t2);
        DecaySpringDamper(d2, w2, c.h, c.t1);
        DecaySpringDamper(d2, w2, c.h, c.t2);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(d1[k], d2[k], 1e-5f);
            EXPECT_NEAR(w1[k], w2[k], 1e-4f);
        }
        float s1 = 0.3f, u1 = -1.0f, s2 = s1, u2 = u1;
        SpringDamper(s1, u1, 1.5f, c.h, c.t1 + c.t2);
        SpringDamper(s2, u2, 1.5f, c.h, c.t1);
        SpringDamper(s2, u2, 1.5f, c.h, c.t2);
        EXPECT_NEAR(s1, s2, 1e-5f);
        EXPECT_NEAR(u1, u2, 1e-4f);
    }
}

// SpringDamperExact springs the velocity toward a goal velocity and integrates the position along
// with it. With the velocity already at its goal and no acceleration, the motion is plain: x = 1 +
// 0.5 * 0.5 = 1.25 and z = 3 - 1 * 0.5 = 2.5.
TEST(Springs, AtTheGoalVelocityThePositionMovesByItsIntegral) {
    glm::vec3 x(1, 2, 3), v(0.5f, 0, -1), a(0.0f);
    SpringDamperExact(x, v, a, v, 0.2f, 0.5f);
    EXPECT_NEAR(x.x, 1.25f, 1e-5f);
    EXPECT_NEAR(x.z, 2.5f, 1e-5f);
    EXPECT_NEAR(v.x, 0.5f, 1e-6f);
    EXPECT_NEAR(a.z, 0.0f, 1e-6f);
}

TEST(Springs, AStepOfZeroChangesNothing) {
    glm::vec3 x(1, 2, 3), v(4, 5, 6), a(7, 8, 9);
    SpringDamperExact(x, v, a, glm::vec3(-1.0f), 0.1f, 0.0f);
    EXPECT_EQ(x, glm::vec3(1, 2, 3));
    EXPECT_EQ(v, glm::vec3(4, 5, 6));
    EXPECT_EQ(a, glm::vec3(7, 8, 9));
    float s = 2.0f, u = 1.0f;
    // Even a zero step may rewrite the angle. From 2 to -2 is 4 rad, more than pi, so 2 is
    // replaced by 2 - 2 pi = -4.283, which is 2.283 rad from the goal. Callers must not expect the
    // stored number to stay the same, nor to lie within -pi to pi.
    SpringAngle(s, u, -2.0f, 0.1f, 0.0f);
    EXPECT_NEAR(WrapAngle(s - 2.0f), 0.0f, 1e-6f); // the same heading, brought within pi of the goal
    EXPECT_NEAR(s, 2.0f - 6.2831855f, 1e-6f);
    EXPECT_EQ(u, 1.0f);
}

// The shorter arc from 3 to -3 crosses pi. The start is rewritten as 3 - 2 pi = -3.283, which
// leaves 0.283 rad to go.
TEST(Springs, AngleTakesTheShortWay) {
    float x = 3.0f, v = 0.0f;
    SpringAngle(x, v, -3.0f, 0.1f, 10.0f); // settled
    // Through pi, about 0.28 rad, not back through 0: it ends within pi of the goal.
    EXPECT_NEAR(x, -3.0f, 1e-4f);
    x = 3.0f, v = 0.0f;
    SpringAngle(x, v, -3.0f, 0.1f, 0.05f);
    // Partway through, the angle must lie between -3.3 and -3. A spring going the long way, back
    // through 0, would still be well above -3.
    EXPECT_LT(x, -3.0f + 0.0f); // heading past -pi toward -3 from below
    EXPECT_GT(x, -3.0f - 0.3f);
    EXPECT_NEAR(WrapAngle(3.5f), 3.5f - 6.2831855f, 1e-6f);
    // The lower end of the range belongs to it: -pi stays -pi and does not flip to +pi.
    EXPECT_NEAR(WrapAngle(-3.1415927f), -3.1415927f, 1e-6f);
}

// A negative half-life would make a spring grow without bound, and one of -1e-5 divide by zero:
// below 0 counts as 0.
TEST(Springs, NegativeHalfLivesCountAsZero) {
    // Exact equality shows that the half-life is clamped before the rate is worked out, not
    // corrected afterwards.
    EXPECT_EQ(SpringRate(-1.0f), SpringRate(0.0f));
    EXPECT_EQ(SpringRate(-1e-5f), SpringRate(0.0f));
    // NaN makes comparisons false, so a simple test for values below 0 would let it through. The
    // rate must be finite for it too.
    EXPECT_TRUE(std::isfinite(SpringRate(std::nanf(""))));
    // Each spring starts at distance 1 from its goal, or with velocity 0 and goal 1. After a
    // second it must not have moved further away, and the velocity spring must have arrived.
    for (float h : {-1e-5f, -0.5f, -100.0f}) {
        glm::vec3 x(1, 0, 0), v(0.0f);
        DecaySpringDamper(x, v, h, 1.0f);
        EXPECT_TRUE(std::isfinite(x.x)) << h;
        EXPECT_LE(std::abs(x.x), 1.0f) << h;
        float s = 1.0f, u = 0.0f;
        SpringDamper(s, u, 0.0f, h, 1.0f);
        EXPECT_LE(std::abs(s), 1.0f) << h;
        float y = 1.0f, w = 0.0f;
        SpringAngle(y, w, 0.0f, h, 1.0f);
        EXPECT_LE(std::abs(y), 1.0f) << h;
        glm::vec3 p(0.0f), vel(0.0f), acc(0.0f);
        SpringDamperExact(p, vel, acc, glm::vec3(1, 0, 0), h, 1.0f);
        EXPECT_NEAR(vel.x, 1.0f, 1e-3f) << h;
    }
}

// A horizon of zero or less returns the current state exactly. Running the springs with a negative
// time would let the exponential grow, and even a zero step could rewrite the facing angle.
TEST(TrajectoryPredictor, NoHorizonChangesNothing) {
    TrajectoryPredictor p;
    p.position = {1, 0, 2};
    p.velocity = {0.5f, 0, 0};
    p.acceleration = {0, 0, 1};
    p.facing = 0.3f;
    p.facingVelocity = 0.1f;
    for (float t : {0.0f, -1.0f}) {
        const TrajectorySample s = p.Predict(t, glm::vec3(3, 0, 3), 2.0f);
        EXPECT_EQ(s.position, p.position);
        EXPECT_EQ(s.velocity, p.velocity);
        EXPECT_EQ(s.acceleration, p.acceleration);
        EXPECT_EQ(s.facing, p.facing);
        EXPECT_EQ(s.facingVelocity, p.facingVelocity);
    }
}

// Ten seconds is long against the spring times, so the prediction has settled on the desired
// velocity and facing. The upward 5 in the request must reach neither the velocity nor the
// position.
TEST(TrajectoryPredictor, PredictsOnTheGroundTowardTheDesiredMotion) {
    TrajectoryPredictor p;
    const glm::vec3 desired(0.0f, 5.0f, 2.0f); // the vertical part is ignored
    const TrajectorySample far = p.Predict(10.0f, desired, 1.0f);
    EXPECT_NEAR(far.velocity.z, 2.0f, 1e-3f);
    EXPECT_NEAR(far.velocity.y, 0.0f, 1e-6f);
    EXPECT_NEAR(far.position.y, 0.0f, 1e-6f);
    EXPECT_NEAR(far.facing, 1.0f, 1e-3f);
    // The same as stepping a copy of the state by hand.
    TrajectoryPredictor q = p;
    // The goal is written with y = 0, which is what the predictor has to make of the desired (0,
    // 5, 2).
    SpringDamperExact(q.position, q.velocity, q.acceleration, glm::vec3(0, 0, 2), q.positionHalflife, 0.5f);
    SpringAngle(q.facing, q.facingVelocity, 1.0f, q.facingHalflife, 0.5f);
    const TrajectorySample half = p.Predict(0.5f, desired, 1.0f);
    EXPECT_EQ(half.position, q.position);
    EXPECT_NEAR(half.facing, q.facing, 1e-6f);
    // Predict works on a copy, so several horizons can be asked for in turn and all start from the
    // same state.
    EXPECT_EQ(p.position, glm::vec3(0.0f)); // the predictor itself is untouched
}

// The heading is measured from +Z toward +X, so (1, 0, 0) gives pi/2. Below the minimum length of
// 0.05 the previous facing is kept, because a nearly released stick has no reliable direction.
TEST(TrajectoryPredictor, DesiredFacingKeepsThePreviousForShortDirections) {
    struct Case {
        glm::vec3 direction;
        float expected;
    };
    // The length counts on the ground alone: (0.03, 0, 0.03) is 0.042 long and too short, and (0,
    // 9, 0) has no horizontal length at all.
    for (const Case c : {Case{{0.03f, 0, 0.03f}, 0.7f}, Case{{0, 0, 1}, 0.0f}, Case{{1, 0, 0}, 1.5707964f},
                         Case{{0, 9, 0}, 0.7f}, Case{{-1, 0, 0}, -1.5707964f}})
        EXPECT_NEAR(DesiredFacing(c.direction, 0.7f, 0.05f), c.expected, 1e-6f)
            << c.direction.x << " " << c.direction.z;
}
