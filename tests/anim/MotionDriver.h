// A scripted stand-in for the game module that drives a motion-matched character: each fixed
// step it advances the trajectory predictor, writes the query trajectory, searches when asked or
// when the timer runs out, advances playback with root motion, samples the output pose with the
// inertialization offsets decayed and applied, and moves the character by the root delta. Used by
// the motion-matching tests and benchmarks.
#pragma once

#include <cfloat>
#include <cmath>
#include <functional>

#include <glm/geometric.hpp>

#include "anim/ClipSampling.h"
#include "anim/MotionController.h"
#include "anim/MotionDatabase.h"
#include "anim/MotionLibrary.h"
#include "anim/Springs.h"
#include "anim/TrajectoryPredictor.h"

namespace nyra::test {

inline glm::vec3 TurnY(float yaw, const glm::vec3& v) {
    const float c = std::cos(yaw), s = std::sin(yaw);
    return glm::vec3(c * v.x + s * v.z, v.y, -s * v.x + c * v.z);
}

struct MotionDriver {
    const anim::MotionLibrary* library = nullptr;
    anim::MotionController* controller = nullptr;
    anim::TrajectoryPredictor predictor;
    glm::vec3 position{0.0f}; // the displayed character, world space
    float yaw = 0.0f;
    glm::vec3 lastDesired{0.0f};
    bool searching = true; // false: every step but the search (for benchmarks)
    // Traversal detection, run as the second step; it may call Transition and clear searchEnabled.
    std::function<void(MotionDriver&)> beforeQuery;

    void Start(const anim::MotionLibrary& lib, anim::MotionController& c) {
        library = &lib;
        controller = &c;
        c.Start(lib);
    }

    void Step(float dt, const glm::vec3& desired) {
        using namespace anim;
        MotionController& c = *controller;
        const MotionDatabase& db = *c.database;
        // 1. The simulated motion, pulled back to at most 0.75 m from the character.
        const float facing = DesiredFacing(desired, predictor.facing, 0.05f);
        if (dt > 0.0f) {
            SpringDamperExact(predictor.position, predictor.velocity, predictor.acceleration,
                              glm::vec3(desired.x, 0.0f, desired.z), predictor.positionHalflife, dt);
            SpringAngle(predictor.facing, predictor.facingVelocity,
                        predictor.facing + WrapAngle(facing - predictor.facing), predictor.facingHalflife, dt);
        }
        const glm::vec3 away = predictor.position - position;
        if (glm::length(away) > 0.75f) predictor.position = position + glm::normalize(away) * 0.75f;
        if (glm::length(desired - lastDesired) > 0.4f) c.searchRequested = true;
        lastDesired = desired;
        // 2. Traversal.
        if (beforeQuery) beforeQuery(*this);
        // 3. The query trajectory in the character's heading frame.
        const float horizons[3] = {0.2f, 0.5f, 1.0f};
        for (int k = 0; k < 3; ++k) {
            const TrajectorySample s = predictor.Predict(horizons[k], desired, facing);
            const glm::vec3 p = TurnY(-yaw, s.position - position);
            const glm::vec3 d = TurnY(s.facing - yaw, glm::vec3(0, 0, 1));
            c.queryTrajectory[3 * k] = p.x, c.queryTrajectory[3 * k + 1] = 0.0f, c.queryTrajectory[3 * k + 2] = p.z;
            c.queryTrajectory[9 + 3 * k] = d.x, c.queryTrajectory[10 + 3 * k] = 0.0f, c.queryTrajectory[11 + 3 * k] = d.z;
        }
        // 4. No warping here.
        c.playbackRate = 1.0f;
        if (db.entries.empty()) return;
        // 5. Search.
        const AnimClip* playing = c.clip < db.clips.size() ? db.clips[c.clip] : nullptr;
        c.searchTimer -= std::max(dt, 0.0f);
        const bool atEnd = playing && !playing->loop && c.time >= playing->duration - 0.0001f;
        if (searching && c.searchEnabled && (atEnd || c.searchRequested || c.searchTimer <= 0.0f)) {
            ++c.searchCount;
            float raw[kFeatureCount], query[kFeatureCount];
            MotionDatabase::Features(db.EntryData(c.clip, c.time, c.queryTrajectory), raw);
            db.Normalize(raw, query);
            const uint32_t current = db.EntryIndex(c.clip, c.time);
            float limit = FLT_MAX;
            c.currentCost = FLT_MAX;
            if (!atEnd && current != kNoEntry && playing && c.filter.Accepts(*playing)) {
                c.currentCost = FeatureDistance(query, db.FeaturesOf(current));
                limit = c.currentCost * c.switchCostRatio;
            }
            SearchResult best;
            db.Search(best, query, c.filter, static_cast<int32_t>(c.clip), c.time - c.ignoreAround,
                      c.time + c.ignoreAround, limit);
            c.searched = best.searched;
            c.bestCost = best.index >= 0 ? best.cost : c.currentCost;
            if (best.index >= 0) {
                ++c.transitionCount;
                const MotionEntry& e = db.entries[static_cast<size_t>(best.index)];
                c.Transition(e.clip, e.time);
            }
            c.searchTimer = c.searchInterval;
            c.searchRequested = false;
        }
        // 6. Playback with root motion.
        playing = c.clip < db.clips.size() ? db.clips[c.clip] : nullptr;
        const float s = dt * c.playbackRate;
        if (playing) {
            c.rootDelta = ComposeRootDelta(c.rootDelta, playing->RootMotionDelta(c.time, s));
            c.time += s;
            if (playing->duration > 0.0f && c.time >= playing->duration)
                c.time = playing->loop ? std::fmod(c.time, playing->duration) : playing->duration;
        }
        // 7. The output pose, the offsets decayed and applied.
        Pose out;
        CopyPose(out, c.skeleton);
        if (playing) playing->SamplePose(c.time, out);
        float largest = 0.0f;
        for (uint32_t i = 0; i < out.boneCount; ++i) {
            DecaySpringDamper(c.positionOffset[i], c.velocityOffset[i], c.transitionHalflife, dt);
            DecaySpringDamper(c.rotationOffset[i], c.angularVelocityOffset[i], c.transitionHalflife, dt);
            out.bones[i].position += c.positionOffset[i];
            out.bones[i].rotation = glm::normalize(QuatExp(c.rotationOffset[i]) * out.bones[i].rotation);
            largest = std::max({largest, glm::length(c.positionOffset[i]), glm::length(c.rotationOffset[i])});
        }
        c.blending = largest > 0.001f;
        // 8. Bookkeeping.
        c.shownTime = c.time;
        c.previousPose = c.hasPose ? c.pose : out;
        c.pose = out;
        c.hasPose = true;
        if (dt > 0.0f) c.stepTime = dt;
        // 9. The character takes the root motion.
        position += TurnY(yaw, c.rootDelta.position);
        yaw += c.rootDelta.yaw;
        c.rootDelta = RootDelta{};
    }
};

} // namespace nyra::test
