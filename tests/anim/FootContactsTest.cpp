// Where a clip plants its feet: near the rest height and slow together with the clip's own root
// motion, on the synthetic biped.
#include "anim/FootContacts.h"

#include <gtest/gtest.h>

#include "MotionFixtures.h"

using namespace nyra;
using namespace nyra::anim;

TEST(FootContacts, APlantedFootIsLowAndSlowWithTheClipsRootMotion) {
    const Skeleton s = test::Biped();
    const int32_t feet[2] = {test::FindBone(s, "foot_l"), test::FindBone(s, "foot_r")};
    const float rest[2] = {Skeleton::ModelSpaceTransform(s, feet[0]).position.y,
                           Skeleton::ModelSpaceTransform(s, feet[1]).position.y};
    struct Case {
        const char* what;
        float footSpeed, lift, rootSpeed;
        bool left, right;
    };
    const Case cases[] = {
        {"both at rest", 0.0f, 0.0f, 0.0f, true, true},
        {"left slower than the limit", 0.25f, 0.0f, 0.0f, true, true},
        {"left faster than the limit", 0.35f, 0.0f, 0.0f, false, true},
        {"left lifted past the limit", 0.0f, 0.06f, 0.0f, false, true},
        {"left lifted within it", 0.0f, 0.04f, 0.0f, true, true},
        // The clip's root carries both feet: the left, keyed back as fast, stands still in the
        // world; the right, at rest on the root, is carried off.
        {"root motion against the left", -1.0f, 0.0f, 1.0f, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AnimClip clip = test::BipedSlidingFoot(s, c.footSpeed, c.lift, c.rootSpeed);
        for (const float t : {0.0f, 0.5f, 1.0f}) { // a one-shot clip is read up to its last step
            bool planted[2] = {!c.left, !c.right};
            ClipFootContacts(clip, s, feet, rest, t, 1.0f / 60.0f, planted);
            EXPECT_EQ(planted[0], c.left) << t;
            EXPECT_EQ(planted[1], c.right) << t;
        }
    }
}

TEST(FootContacts, NoStepOrNoFootPlantsNothing) {
    const Skeleton s = test::Biped();
    const int32_t feet[2] = {-1, 999};
    const float rest[2] = {0.05f, 0.05f};
    const AnimClip clip = test::BipedSlidingFoot(s, 0.0f, 0.0f, 0.0f);
    bool planted[2] = {true, true};
    ClipFootContacts(clip, s, feet, rest, 0.5f, 1.0f / 60.0f, planted);
    EXPECT_FALSE(planted[0] || planted[1]);
    const int32_t real[2] = {test::FindBone(s, "foot_l"), test::FindBone(s, "foot_r")};
    planted[0] = planted[1] = true;
    ClipFootContacts(clip, s, real, rest, 0.5f, 0.0f, planted);
    EXPECT_FALSE(planted[0] || planted[1]);
}
