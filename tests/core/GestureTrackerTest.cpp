/*
 * Feeds hand-made touch sequences with explicit times in milliseconds to a GestureTracker and
 * compares the events it queues. Types reduces the queue to its order of event types, and Stroke
 * produces a complete one-finger touch, so most one-finger cases fit in a line. Two-finger cases
 * send the touches one by one, because the event values depend on the distance and angle between
 * the fingers. Events pile up until ClearEvents, so the expected lists cover everything since the
 * tracker was made.
 */
#include "core/GestureTracker.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace nyra::core;

namespace {

std::vector<GestureType> Types(const GestureTracker& tracker) {
    std::vector<GestureType> types;
    for (const GestureEvent& e : tracker.Events()) types.push_back(e.type);
    return types;
}

// One finger from `from` to `to` in `steps` moves over `duration` ms, starting at `start`.
void Stroke(GestureTracker& t, int32_t id, float x0, float y0, float x1, float y1, double start, double duration, int steps) {
    t.OnTouch(id, TouchPhase::Down, x0, y0, start);
    // With steps 0 no move is sent, which gives a pure down and up. Otherwise the last move
    // already lands on the end point, so the lift adds no distance of its own.
    for (int i = 1; i <= steps; ++i) {
        const float k = static_cast<float>(i) / static_cast<float>(steps);
        t.OnTouch(id, TouchPhase::Move, x0 + (x1 - x0) * k, y0 + (y1 - y0) * k, start + duration * k);
    }
    t.OnTouch(id, TouchPhase::Up, x1, y1, start + duration);
}

} // namespace

TEST(GestureTracker, OneFingerStrokeTable) {
    using G = GestureType;
    struct Case {
        const char* name;
        float dx, dy;
        double duration;
        std::vector<GestureType> expected;
    };
    // Two moves are sent, at half and at full distance. Nine units give 4.5 and then 9, so the pan
    // begins only on the second move and no update follows. A 100 unit flick is already a pan at
    // 50, updates at 100, and reports its swipe on the lift, before PanEnd. Negative dy is up, as
    // y grows downwards.
    const Case cases[] = {
        {"small move is a tap", 6, 0, 200, {G::Tap}},
        {"nine units is a pan, no tap", 9, 0, 200, {G::PanBegin, G::PanEnd}},
        {"slow tap is nothing", 0, 0, 301, {}},
        {"flick up", 0, -100, 150, {G::PanBegin, G::PanUpdate, G::SwipeUp, G::PanEnd}},
        {"slow flick has no swipe", 0, -100, 500, {G::PanBegin, G::PanUpdate, G::PanEnd}},
        {"flick right", 100, 10, 150, {G::PanBegin, G::PanUpdate, G::SwipeRight, G::PanEnd}},
        {"flick left", -100, 0, 150, {G::PanBegin, G::PanUpdate, G::SwipeLeft, G::PanEnd}},
        {"equal diagonal counts as vertical", 70, 70, 150, {G::PanBegin, G::PanUpdate, G::SwipeDown, G::PanEnd}},
    };
    for (const Case& c : cases) {
        // Finger 0 is an ordinary finger.
        GestureTracker t;
        Stroke(t, 0, 500, 500, 500 + c.dx, 500 + c.dy, 1000, c.duration, 2);
        EXPECT_EQ(Types(t), c.expected) << c.name;
    }
}

TEST(GestureTracker, PanDeltasAndSwipeDisplacement) {
    GestureTracker t;
    // Moves arrive at y 50 and y 0. Each pan event therefore carries -50, while the swipe carries
    // the whole way from the down point, -100.
    Stroke(t, 3, 100, 100, 100, 0, 0, 100, 2);
    ASSERT_EQ(t.Events().size(), 4u);
    const GestureEvent& begin = t.Events()[0];
    EXPECT_FLOAT_EQ(begin.dy, -50.0f);  // from the down point
    const GestureEvent& update = t.Events()[1];
    EXPECT_FLOAT_EQ(update.dy, -50.0f);  // from the last pan point
    const GestureEvent& swipe = t.Events()[2];
    EXPECT_EQ(swipe.type, GestureType::SwipeUp);
    EXPECT_FLOAT_EQ(swipe.dy, -100.0f);
    EXPECT_EQ(swipe.fingerCount, 1);
}

TEST(GestureTracker, DoubleTapThenFreshTap) {
    GestureTracker t;
    // The third tap is close to the second in both time and place, yet counts as a plain tap: a
    // double tap uses up the pair instead of serving as the first half of another. The fourth is
    // 85 units away from the third, and the fifth starts 550 ms after the fourth was lifted.
    Stroke(t, 0, 100, 100, 100, 100, 0, 50, 0);
    Stroke(t, 0, 115, 110, 115, 110, 200, 50, 0);   // 200 ms and about 18 units later
    Stroke(t, 0, 115, 110, 115, 110, 300, 50, 0);   // right after: a new first tap
    Stroke(t, 0, 200, 110, 200, 110, 400, 50, 0);   // too far from the last tap
    Stroke(t, 0, 200, 110, 200, 110, 1000, 50, 0);  // too late after the last tap
    const std::vector<GestureType> expected = {GestureType::Tap, GestureType::DoubleTap, GestureType::Tap,
                                               GestureType::Tap, GestureType::Tap};
    EXPECT_EQ(Types(t), expected);
}

TEST(GestureTracker, PinchWithFingerZero) {
    GestureTracker t;
    t.OnTouch(0, TouchPhase::Down, 400, 500, 0);
    t.OnTouch(1, TouchPhase::Down, 600, 500, 10);
    t.OnTouch(1, TouchPhase::Move, 605, 500, 20);  // 2.5 %: below the threshold
    EXPECT_TRUE(t.Events().empty());
    // Scale is measured against the distance when the second finger came down: 300 / 200 = 1.5.
    // The reported position is the midpoint, (400 + 700) / 2 = 550.
    t.OnTouch(1, TouchPhase::Move, 700, 500, 30);  // distance 300 of 200
    ASSERT_EQ(t.Events().size(), 1u);
    EXPECT_EQ(t.Events()[0].type, GestureType::PinchBegin);
    EXPECT_FLOAT_EQ(t.Events()[0].scale, 1.5f);
    EXPECT_FLOAT_EQ(t.Events()[0].x, 550.0f);
    EXPECT_EQ(t.Events()[0].fingerCount, 2);
    // The distance is now 400, so the update reads 400 / 200 = 2.0, not the ratio to the previous
    // 300. Once the gesture has begun, pinch and rotate events come in pairs, also when only one
    // of the two began it.
    t.OnTouch(0, TouchPhase::Move, 300, 500, 40);
    t.OnTouch(0, TouchPhase::Up, 300, 500, 50);
    const std::vector<GestureType> expected = {GestureType::PinchBegin, GestureType::PinchUpdate, GestureType::RotateUpdate,
                                               GestureType::PinchEnd, GestureType::RotateEnd};
    EXPECT_EQ(Types(t), expected);
    EXPECT_FLOAT_EQ(t.Events()[1].scale, 2.0f);
    // The remaining finger lifting later is neither tap nor swipe: it travelled 100 units slowly.
    t.OnTouch(1, TouchPhase::Up, 700, 500, 1000);
    EXPECT_EQ(t.Events().size(), 5u);
}

TEST(GestureTracker, RotationOnlyBeginsRotateThenUpdatesBoth) {
    GestureTracker t;
    t.OnTouch(0, TouchPhase::Down, 0, 0, 0);
    t.OnTouch(1, TouchPhase::Down, 100, 0, 0);
    const float angle = 0.2f;  // about 11 degrees, same distance
    // The finger moves on a circle of radius 100 around the other one, so the scale stays 1 and
    // only the angle can start the gesture.
    t.OnTouch(1, TouchPhase::Move, 100 * std::cos(angle), 100 * std::sin(angle), 10);
    ASSERT_EQ(t.Events().size(), 1u);
    EXPECT_EQ(t.Events()[0].type, GestureType::RotateBegin);
    EXPECT_NEAR(t.Events()[0].rotation, angle, 1e-5f);
    EXPECT_FLOAT_EQ(t.Events()[0].scale, 1.0f);
    t.OnTouch(1, TouchPhase::Move, 100 * std::cos(-3.0f), 100 * std::sin(-3.0f), 20);  // wraps into [-pi, pi]
    // A cancelled finger still ends a two-finger gesture with both end events, unlike a cancelled
    // pan.
    t.OnTouch(1, TouchPhase::Cancel, 0, 0, 30);
    const std::vector<GestureType> expected = {GestureType::RotateBegin, GestureType::PinchUpdate, GestureType::RotateUpdate,
                                               GestureType::PinchEnd, GestureType::RotateEnd};
    EXPECT_EQ(Types(t), expected);
    EXPECT_NEAR(t.Events()[2].rotation, -3.0f, 1e-5f);
}

// Once a second finger is down, lifting the first must not report the end of the pan it began.
// Listeners therefore cannot count on a PanEnd for every PanBegin.
TEST(GestureTracker, SecondFingerEndsAPanSilentlyAndCancelHasNoPanEnd) {
    GestureTracker t;
    t.OnTouch(0, TouchPhase::Down, 0, 0, 0);
    t.OnTouch(0, TouchPhase::Move, 20, 0, 10);
    t.OnTouch(5, TouchPhase::Down, 300, 0, 20);
    t.OnTouch(0, TouchPhase::Up, 20, 0, 30);
    EXPECT_EQ(Types(t), std::vector<GestureType>{GestureType::PanBegin});

    GestureTracker c;
    c.OnTouch(2, TouchPhase::Down, 0, 0, 0);
    c.OnTouch(2, TouchPhase::Move, 20, 0, 10);
    c.OnTouch(2, TouchPhase::Cancel, 20, 0, 20);
    EXPECT_EQ(Types(c), std::vector<GestureType>{GestureType::PanBegin});
}

TEST(GestureTracker, EventListIsBounded) {
    GestureTracker t;
    t.OnTouch(0, TouchPhase::Down, 0, 0, 0);
    // The first move is already 11 units away and begins the pan, so the 1000 moves yield 1000
    // events, more than the list may keep. The last one is at x 10 + 1000 = 1010.
    for (int i = 1; i <= 1000; ++i) t.OnTouch(0, TouchPhase::Move, static_cast<float>(10 + i), 0, i);
    ASSERT_EQ(t.Events().size(), GestureTracker::kMaxEvents);
    EXPECT_EQ(t.Events().back().x, 1010.0f);  // the newest are kept
    t.ClearEvents();
    EXPECT_TRUE(t.Events().empty());
}
