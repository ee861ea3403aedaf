// The locomotion rig, IK jobs and obstacle probes, each against a peer in the same run:
// - "foot_ik_us": LocomotionRig::UpdateFootIK on the 30-bone test biped with a ground probe and
//   the look-at on, per character step (aim: at most 20 us), and "vs_local_to_model" against
//   one LocalToModel of the same pose.
// - "twobone_per_ms" and "chain_per_ms": TwoBone jobs on a leg and Chain jobs of 8 bones with
//   10 iterations, each per millisecond; "chain_vs_twobone" the ratio of their costs.
// - "analytic_vs_physics": ProbeObstacle with an analytic caster over boxes against the same
//   probes through the physics world's CastRay over the same boxes (the ratio of their times).
#include <chrono>
#include <cmath>
#include <memory>

#include <benchmark/benchmark.h>

#include "../tests/anim/MotionFixtures.h"
#include "../tests/anim/TraversalFixtures.h"
#include "anim/IKJobs.h"
#include "anim/LocomotionRig.h"
#include "anim/Traversal.h"
#include "physics/PhysicsSystem.h"
#include "physics/PhysicsWorld.h"

namespace {

using namespace nyra;
using namespace nyra::anim;
using Clock = std::chrono::steady_clock;

// Fractional seconds as a double, so a 1500 ns span is 0.0000015 and becomes 1.5 once a counter
// scales it by 1e6 to microseconds.
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Takes its own timestamps around the two calls in each iteration, because the library's time per
// iteration also covers resetting and animating the pose. The counters come from the summed spans.
void BM_UpdateFootIK_AgainstLocalToModel(benchmark::State& state) {
    auto rig = std::make_unique<LocomotionRig>();
    rig->skeleton = test::Biped();
    rig->bones = FindLegBones(rig->skeleton);
    rig->valid = rig->bones.IsComplete();
    for (int l = 0; l < 2; ++l)
        rig->feet[l].restHeight =
            Skeleton::ModelSpaceTransform(rig->skeleton, l == 0 ? rig->bones.left.foot : rig->bones.right.foot).position.y;
    rig->Reset();
    rig->turn = 0.2f;
    // The ground is the plane y = 0.1 z, so its normal points along (0, 1, -0.1): at z = 1.5 the
    // sample is 0.15 high. The input below keeps only the address of this probe, so it has to
    // outlive the loop.
    GroundProbe slope = [](const glm::vec3& p) {
        return GroundSample{0.1f * p.z, glm::normalize(glm::vec3(0.0f, 1.0f, -0.1f)), true};
    };
    FootIKInput in;
    in.deltaTime = 1.0f / 60.0f;
    in.groundProbe = &slope;
    in.lookEnabled = true;
    in.lookTarget = {1.0f, 1.6f, 3.0f};
    Pose rest;
    CopyPose(rest, rig->skeleton);
    auto pose = std::make_unique<Pose>();
    BoneTransform model[kMaxBones];
    Clock::duration ik{}, plain{};
    int step = 0;
    for (auto _ : state) {
        *pose = rest;
        // Each iteration advances the motion by 1/60 s, the same step as in.deltaTime.
        const float t = static_cast<float>(step++) / 60.0f;
        // The thighs swing in opposite phase by up to 0.4 rad, one cycle taking about 63
        // iterations, so the solver doesn't see the same pose each time.
        pose->bones[rig->bones.left.thigh].rotation = glm::angleAxis(0.4f * std::sin(6.0f * t), glm::vec3(1, 0, 0));
        pose->bones[rig->bones.right.thigh].rotation = glm::angleAxis(-0.4f * std::sin(6.0f * t), glm::vec3(1, 0, 0));
        // 1.5 units a second, which is 0.025 per step.
        in.rootPosition = {0.0f, 0.0f, 1.5f * t};
        const auto t0 = Clock::now();
        rig->UpdateFootIK(*pose, in);
        const auto t1 = Clock::now();
        // Runs on the pose as UpdateFootIK left it, and t1 both ends the first span and starts the
        // second.
        LocalToModel(*pose, rig->skeleton, model);
        const auto t2 = Clock::now();
        ik += t1 - t0;
        plain += t2 - t1;
        benchmark::DoNotOptimize(model[5]);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["foot_ik_us"] = Seconds(ik) * 1e6 / n;
    // A ratio of the summed times, so a single noisy iteration weighs little.
    state.counters["vs_local_to_model"] = Seconds(ik) / Seconds(plain);
}
BENCHMARK(BM_UpdateFootIK_AgainstLocalToModel);

void BM_IKJobs_TwoBoneAgainstChain(benchmark::State& state) {
    // A biped leg for TwoBone, and a straight chain of 8 bones for Chain.
    const Skeleton biped = test::Biped();
    Skeleton chain;
    // Bone 0 gets parent -1 and is the root; the other seven each add 0.25 along Y, so the
    // straight chain is 1.75 long.
    for (uint32_t i = 0; i < 8; ++i)
        test::AddBone(chain, "c" + std::to_string(i), static_cast<int32_t>(i) - 1, {0, i == 0 ? 0.0f : 0.25f, 0});
    IKJob two;
    two.kind = IKJobKind::TwoBone;
    two.upperBone = test::FindBone(biped, "thigh_l");
    two.midBone = test::FindBone(biped, "calf_l");
    two.pole = {0.1f, 0.5f, 1.0f};
    IKJob fabrik;
    fabrik.kind = IKJobKind::Chain;
    fabrik.chainLength = 8;
    fabrik.iterations = 10;
    for (uint32_t i = 0; i < 8; ++i) fabrik.chainBones[i] = i;
    Pose restBiped, restChain;
    CopyPose(restBiped, biped);
    CopyPose(restChain, chain);
    auto pose = std::make_unique<Pose>();
    Clock::duration twoTime{}, chainTime{};
    int k = 0;
    for (auto _ : state) {
        const float s = std::sin(0.1f * static_cast<float>(k++));
        two.target = {0.1f + 0.1f * s, 0.3f, 0.2f};
        // With s between -1 and 1, x runs from 0.5 to 1.1 and the target stays 1.16 to 1.52 from
        // the origin, inside the chain's 1.75 reach.
        fabrik.target = {0.8f + 0.3f * s, 1.0f, 0.3f};
        *pose = restBiped;
        const auto t0 = Clock::now();
        ApplyIKJobs(&two, 1, *pose, biped, glm::mat4(1.0f));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(pose->bones[two.upperBone]);
        *pose = restChain;
        // A fresh timestamp instead of t1, so that restoring the rest pose isn't charged to the
        // chain job.
        const auto t2 = Clock::now();
        ApplyIKJobs(&fabrik, 1, *pose, chain, glm::mat4(1.0f));
        const auto t3 = Clock::now();
        benchmark::DoNotOptimize(pose->bones[3]);
        twoTime += t1 - t0;
        chainTime += t3 - t2;
    }
    const double n = static_cast<double>(state.iterations());
    // Jobs per millisecond: 1000 jobs in 0.002 s give 500.
    state.counters["twobone_per_ms"] = n / (Seconds(twoTime) * 1e3);
    state.counters["chain_per_ms"] = n / (Seconds(chainTime) * 1e3);
    state.counters["chain_vs_twobone"] = Seconds(chainTime) / Seconds(twoTime);
}
BENCHMARK(BM_IKJobs_TwoBoneAgainstChain);

void BM_ProbeObstacle_AnalyticAgainstPhysics(benchmark::State& state) {
    // A course of boxes of the four kinds along +Z over a ground plane.
    test::BoxWorld world;
    world.boxes = {test::Box{{-2, 0, 2}, {2, 0.4f, 2.5f}}, test::Box{{-2, 0, 6}, {2, 0.9f, 6.5f}},
                   test::Box{{-2, 0, 10}, {2, 0.6f, 11}}, test::Box{{-2, 0, 14}, {2, 1.0f, 14.5f}}};
    physics::PhysicsWorld physics;
    if (!physics.Init(physics::PhysicsSettings{})) {
        state.SkipWithError("no physics world");
        return;
    }
    // Turns each min/max box into a centre and half extents, so both casters see the same
    // geometry: the first box becomes centre (0, 0.2, 2.25) with half extents (2, 0.2, 0.25).
    for (const test::Box& b : world.boxes) {
        physics::BodyDesc desc;
        desc.motionType = 0;
        desc.shapeType = 1;
        desc.halfExtents = 0.5f * (b.max - b.min);
        physics.AddBody(desc, 0.5f * (b.min + b.max), glm::quat(1, 0, 0, 0));
    }
    // The local variable named physics doesn't hide the namespace here, since lookup of a name
    // before :: ignores variables.
    physics::BodyDesc ground;
    ground.motionType = 0;
    ground.shapeType = 1;
    ground.halfExtents = {50.0f, 1.0f, 50.0f};
    // Centred at y = -1 with a half height of 1, the slab has its top at y = 0, where the boxes
    // stand.
    physics.AddBody(ground, {0.0f, -1.0f, 0.0f}, glm::quat(1, 0, 0, 0));
    physics.Step(1.0f / 60.0f);
    physics::PhysicsSystem* system = physics.GetPhysicsSystem();
    const RayCast analytic = world.Caster();
    // Adapts the physics query to the RayCast signature. CastRay is given the whole displacement
    // and reports a fraction of it, so a fraction of 0.25 on a ray of length 2 is a distance of
    // 0.5. A miss returns the default RayHit.
    const RayCast bullet = [&](const glm::vec3& o, const glm::vec3& d, float length) {
        RayHit out;
        if (const std::optional<physics::RayHit> hit = system->CastRay(o, d * length)) {
            out.hit = true;
            out.point = hit->point;
            out.normal = hit->normal;
            out.distance = hit->fraction * length;
        }
        return out;
    };
    const TraversalProbeSettings settings;
    Clock::duration a{}, p{};
    uint64_t disagreements = 0;
    int k = 0;
    for (auto _ : state) {
        // Cycles through 64 starting points from z = 0.5 to 16.25, which lie before, between,
        // within and beyond the boxes.
        const glm::vec3 feet(0.0f, 0.0f, 0.5f + static_cast<float>(k++ % 64) * 0.25f);
        const auto t0 = Clock::now();
        const ObstacleProbe x = ProbeObstacle(analytic, feet, 0.0f, settings);
        const auto t1 = Clock::now();
        const ObstacleProbe y = ProbeObstacle(bullet, feet, 0.0f, settings);
        const auto t2 = Clock::now();
        a += t1 - t0;
        p += t2 - t1;
        // Compares only the obstacle type; differences in the other results of the probes aren't
        // counted.
        if (x.type != y.type) ++disagreements;
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["analytic_us"] = Seconds(a) * 1e6 / n;
    state.counters["physics_us"] = Seconds(p) * 1e6 / n;
    state.counters["analytic_vs_physics"] = Seconds(a) / Seconds(p);
    // The share of iterations whose types differ, from 0 to 1, so it doesn't depend on how many
    // iterations the library chose to run.
    state.counters["disagreements"] = static_cast<double>(disagreements) / n;
}
BENCHMARK(BM_ProbeObstacle_AnalyticAgainstPhysics);

} // namespace
