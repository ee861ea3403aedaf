/*
 * Advances one character's motion-matched animation by a step and bends its root motion to meet an
 * obstacle. StepMotionPlayback may switch clips through a feature search, then moves the clip
 * time, accumulates rootDelta and writes a pose with decaying transition offsets on top.
 * ApplyTraversal corrects a root delta while a traversal clip runs. It reads controller.shownTime,
 * which StepMotionPlayback writes, so the playback step has to come first.
 */
#include "kinetry/KinetryPlayback.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "anim/ClipSampling.h"
#include "anim/MotionDatabase.h"
#include "anim/Springs.h"

namespace nyra::kinetry {

// Yaw is measured from +Z towards +X: a yaw of pi/2 takes (0, 0, 1) to (1, 0, 0). Passing the
// negated yaw turns a world vector back into character space.
glm::vec3 RotateYaw(float yaw, const glm::vec3& v) {
    const float c = std::cos(yaw), s = std::sin(yaw);
    return glm::vec3(c * v.x + s * v.z, v.y, -s * v.x + c * v.z);
}

void StepMotionPlayback(anim::MotionController& c, float dt, anim::Pose& out, float warp) {
    using namespace anim;
    // With nothing to play, a bone count of zero marks the pose as empty and the controller keeps
    // its timers and stored poses.
    if (!c.database || c.database->entries.empty()) {
        out.boneCount = 0;
        return;
    }
    const MotionDatabase& db = *c.database;
    const float d = std::max(0.0f, dt);
    const AnimClip* playing = c.clip < db.clips.size() ? db.clips[c.clip] : nullptr;
    const bool nearEnd = playing && !playing->loop && c.time >= playing->duration - 0.0001f;
    c.searchTimer -= d;
    if (c.searchEnabled && (nearEnd || c.searchRequested || c.searchTimer <= 0.0f)) {
        ++c.searchCount;
        float raw[kFeatureCount], query[kFeatureCount];
        MotionEntryData now = db.EntryData(c.clip, c.time, c.queryTrajectory);
        // The warp scales raw velocities, so it has to be applied before Features and Normalize
        // turn them into the query.
        now.leftFootVelocity *= warp;
        now.rightFootVelocity *= warp;
        now.hipVelocity *= warp;
        now.hipSpeed *= warp;
        MotionDatabase::Features(now, raw);
        db.Normalize(raw, query);
        const uint32_t current = db.EntryIndex(c.clip, c.time);
        // The cost stays at FLT_MAX when the clip has run out, has no entry at this time or is
        // refused by the filter, so staying put sets no bar for the search.
        float currentCost = FLT_MAX;
        if (!nearEnd && current != kNoEntry && (!playing || c.filter.Accepts(*playing)))
            currentCost = FeatureDistance(query, db.FeaturesOf(current));
        // A cost of 10 with a ratio of 0.8 gives a limit of 8. FLT_MAX is passed through unscaled,
        // since a ratio above 1 would overflow it to infinity.
        const float limit = currentCost == FLT_MAX ? FLT_MAX : currentCost * c.switchCostRatio;
        SearchResult best;
        db.Search(best, query, c.filter, static_cast<int32_t>(c.clip), c.time - c.ignoreAround,
                  c.time + c.ignoreAround, limit);
        c.currentCost = currentCost;
        c.searched = best.searched;
        c.bestCost = best.index >= 0 ? best.cost : currentCost;
        if (best.index >= 0) {
            ++c.transitionCount;
            const MotionEntry& e = db.entries[static_cast<size_t>(best.index)];
            c.Transition(e.clip, e.time);
        }
        c.searchTimer = c.searchInterval;
        c.searchRequested = false;
    }
    // Looked up again because the transition above may have changed c.clip.
    playing = c.clip < db.clips.size() ? db.clips[c.clip] : nullptr;
    if (playing) {
        const float s = d * c.playbackRate;
        // The root motion is read from the old time, before c.time moves on, and is composed onto
        // what rootDelta already holds.
        c.rootDelta = ComposeRootDelta(c.rootDelta, playing->RootMotionDelta(c.time, s));
        c.time += s;
        // A 1.0 s loop that reaches 1.2 s wraps to 0.2 s. A one-shot clip is held at its duration,
        // which makes nearEnd true on the next step and so lifts the wait for the timer.
        if (playing->duration > 0.0f && c.time >= playing->duration)
            c.time = playing->loop ? std::fmod(c.time, playing->duration) : playing->duration;
    }
    // NOTE: the scratch pose is 10 KB; it lives per thread so that the step allocates nothing.
    thread_local std::unique_ptr<Pose> scratchHolder = std::make_unique<Pose>();
    Pose& scratch = *scratchHolder;
    // Filled from the skeleton first, so there is a whole pose even without a clip to sample.
    CopyPose(scratch, c.skeleton);
    if (playing) playing->SamplePose(c.time, scratch);
    out = scratch;
    float largest = 0.0f;
    for (uint32_t i = 0; i < scratch.boneCount && i < kMaxBones; ++i) {
        DecaySpringDamper(c.positionOffset[i], c.velocityOffset[i], c.transitionHalflife, d);
        DecaySpringDamper(c.rotationOffset[i], c.angularVelocityOffset[i], c.transitionHalflife, d);
        out.bones[i].position = scratch.bones[i].position + c.positionOffset[i];
        // The offset is a rotation vector, axis times angle: (0, pi/2, 0) becomes the quaternion w
        // = 0.707, y = 0.707. Near zero the half-angle form avoids dividing by a vanishing length.
        const glm::vec3 r = c.rotationOffset[i];
        const float a = glm::length(r);
        glm::quat offset;
        if (a < 1e-8f) {
            offset = glm::quat(1.0f, r.x * 0.5f, r.y * 0.5f, r.z * 0.5f);
            offset = glm::normalize(offset);
        } else {
            const glm::vec3 axis = r / a * std::sin(a * 0.5f);
            offset = glm::quat(std::cos(a * 0.5f), axis.x, axis.y, axis.z);
        }
        const glm::quat q = offset * scratch.bones[i].rotation;
        const float len = glm::length(q);
        out.bones[i].rotation = len > 0.0f ? q / len : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
        largest = std::max({largest, glm::length(c.positionOffset[i]), a});
    }
    c.shownTime = c.time;
    c.blending = largest > 0.001f;
    // On the first step the previous pose is the new one, so the two show no false jump.
    c.previousPose = c.hasPose ? c.pose : out;
    c.pose = out;
    c.hasPose = true;
    if (d > 0.0f) c.stepTime = d;
}

// Works in place on r, a step in character space; position and yaw are the character's before that
// step is applied.
void ApplyTraversal(anim::TraversalState& state, TraversalPlayback& playback, anim::MotionController& controller,
                    anim::RootDelta& r, const glm::vec3& position, float yaw, float dt) {
    using namespace anim;
    const MotionDatabase* db = controller.database;
    const AnimClip* clip = db && state.info.clip < db->clips.size() ? db->clips[state.info.clip] : nullptr;
    const TraversalClipInfo& info = state.info;
    const float t = controller.shownTime;
    if (info.type == TraversalType::ClimbUp || info.type == TraversalType::DropDown) {
        r.position.y *= state.heightScale;
    } else if (state.extraLift > 0.0f) {
        const auto w = [&](float x) { return TraversalWindowWeight(x, info.takeoff - 0.1f, info.land, 0.15f); };
        // Adding the change in window weight rather than the weight itself makes the steps sum to
        // the lift at time t. A weight going from 0.2 to 0.5 with 0.4 m of lift adds 0.12 m.
        r.position.y += (w(t) - w(playback.previousTime)) * state.extraLift;
    }
    const float alignEnd = state.contactTime;
    if (clip && alignEnd > t) {
        const RootDelta rest = clip->rootMotion.Delta(t, alignEnd);
        const glm::vec3 step = RotateYaw(yaw, glm::vec3(r.position.x, 0.0f, r.position.z));
        const glm::vec3 after = RotateYaw(yaw + r.yaw, glm::vec3(rest.position.x, 0.0f, rest.position.z));
        const glm::vec3 predicted = position + step + after;
        // Spreads the remaining error over the time left. With six steps to go after this one, k
        // is 1/7, and the share grows as the contact nears.
        const float k = std::min(dt / (alignEnd - t + dt), 1.0f);
        const glm::vec3 correction(state.target.x - predicted.x, 0.0f, state.target.z - predicted.z);
        r.position += RotateYaw(-yaw, correction * k);
    }
    const float e = std::max(info.land, alignEnd);
    if (clip && e > t) {
        const RootDelta rest = clip->rootMotion.Delta(t, e);
        r.yaw += WrapAngle(state.yaw - (yaw + r.yaw + rest.yaw)) * std::min(dt / (e - t + dt), 1.0f);
    }
    // The weight is 0 from s to u and ramps over 0.1 s on both sides. With a takeoff at 0.5 s, s
    // is 0.35 s and the weight at 0.30 s is 0.5.
    const float s = info.takeoff - 0.15f, u = info.land + 0.1f;
    if (t < s - 0.1f || t > u + 0.1f) state.weight = 1.0f;
    else if (t < s) state.weight = (s - t) / 0.1f;
    else if (t > u) state.weight = (t - u) / 0.1f;
    else state.weight = 0.0f;
    playback.previousTime = t;
    if (!clip || t >= info.end - 0.001f) {
        state.active = false;
        state.weight = 1.0f;
        controller.searchEnabled = true;
        // Requesting a search makes the next playback step look for a new clip without waiting for
        // its timer.
        controller.searchRequested = true;
    }
}

} // namespace nyra::kinetry
