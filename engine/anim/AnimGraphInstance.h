// One entity's playing state of an anim graph: its parameter values, the state machine's
// current state and cross-fade, the playback time of every clip node, and a one-shot overlay.
// Evaluate runs the machine and the blend trees into a local Pose once per frame. Main thread;
// the scratch poses of an evaluation are the calling thread's own.
//
//   AnimGraphInstance instance;
//   instance.asset = &asset;                 // not owned
//   instance.Reset();
//   CopyPose(instance.restPose, skeleton);   // with boneCount and hasRestPose
//   instance.clipResolver = [&](const std::string& path) { return FindClip(path); };
//   each frame: instance.floatParams["Speed"] = speed; instance.Evaluate(dt, pose);
//
// Nothing is reported as a failure: a missing state, node or clip plays nothing (a reset pose).
// A blend tree nested deeper than kMaxBlendTreeDepth, or one that reaches a node inside
// itself, plays nothing from that point, with one warning per anim graph.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "anim/AnimGraphAsset.h"
#include "anim/IKJobs.h"
#include "anim/Pose.h"
#include "asset/AnimClip.h"

namespace nyra::anim {

inline constexpr int32_t kMaxBlendTreeDepth = 32;

struct OneShotSection {
    std::string name;
    float start = 0.0f; // seconds
    float end = 0.0f;
    std::string next;   // the section to continue with; empty to finish
};

struct OneShotNotify {
    std::string name;
    float time = 0.0f; // seconds
};

// One clip played over the anim graph's output, blended in and out.
struct OneShotDef {
    const AnimClip* clip = nullptr; // not owned; may be null
    float blendInTime = 0.0f;       // seconds; 0 or less blends at 100 per second
    float blendOutTime = 0.0f;
    float rate = 1.0f;              // playback-rate factor
    bool loop = false;
    std::vector<OneShotSection> sections;
    std::vector<OneShotNotify> notifies;
};

struct OneShotSlot {
    const OneShotDef* def = nullptr; // not owned; null: nothing assigned
    float time = 0.0f;               // seconds into the clip
    float weight = 0.0f;             // 0..1
    int32_t sectionIndex = 0;
    bool active = false;
    bool blendingIn = true;
    bool blendingOut = false;
    std::function<void(const OneShotNotify&)> onNotify; // may be empty

    // Moves the weight, the time, the notifies and the sections on by dt; nothing while
    // inactive or without a def.
    void Advance(float dt);
};

// Layers `add` onto `base` for the first min(counts) bones: positions add w times, rotations turn
// toward base * add by w (shortest arc), scales scale by (1 - w) + w * add. No reference pose is
// subtracted: an additive layer is authored as offsets from the identity.
void AddPose(Pose& base, const Pose& add, float w);

struct AnimGraphInstance {
    Pose restPose;                 // the model's rest pose, boneCount = its bone count
    bool hasRestPose = false;
    const AnimGraphAsset* asset = nullptr; // not owned; null: no anim graph
    std::function<const AnimClip*(const std::string&)> clipResolver; // not owning; may be empty
    std::unordered_map<std::string, float> floatParams;
    std::unordered_map<std::string, bool> boolParams;
    std::unordered_map<std::string, int32_t> intParams;
    std::string currentState; // empty before the first evaluation
    std::string targetState;  // empty when no fade runs
    float crossfadeDuration = 0.0f;
    float crossfadeElapsed = 0.0f;
    bool crossfading = false;
    int32_t boneCount = 0;     // the model's bone count
    OneShotSlot oneShot;
    std::unordered_map<int32_t, float> nodeTimes; // clip node id -> playback time, seconds
    std::vector<IKJob> ikJobs;                 // applied in order after the overlay
    const Skeleton* ikSkeleton = nullptr;      // not owned; null: the IK jobs stay idle
    glm::mat4 ikRootMatrix{1.0f};              // model to the space of the jobs' points

    // Clears the clip times, the fade and the overlay; with an asset, the entry state becomes
    // current and the declared defaults are written. Parameters not declared keep their values.
    void Reset();
    // Writes every declared parameter's default into its map (types other than Float, Bool and
    // Int are skipped).
    void SetDefaults(const AnimGraphAsset& animGraph);
    // A parameter's value, or 0 / false / 0 when the name was never set; reading adds nothing.
    float GetFloatParam(const std::string& name) const;
    bool GetBoolParam(const std::string& name) const;
    int32_t GetIntParam(const std::string& name) const;

    // The pose of node `id` into `out` (a reset pose when the node plays nothing), advancing its
    // clip times by dt.
    void EvaluateNode(int32_t id, float dt, Pose& out);
    // Takes at most one transition (only while no fade runs), runs the fade, and writes the
    // machine's pose.
    void EvaluateStateMachine(float dt, Pose& out);
    // The whole frame: the state machine, the model's bone count for a pose that has none, the
    // one-shot overlay, and the IK jobs when an IK skeleton is set.
    void Evaluate(float dt, Pose& out);

private:
    void EvaluateNodeAt(int32_t id, float dt, Pose& out, int32_t depth);
    bool RuleHolds(const AnimTransitionRule& rule) const;
    void ReportNesting(int32_t id) const;

    // The node ids being evaluated, root first; kMaxBlendTreeDepth at most.
    int32_t m_Path[kMaxBlendTreeDepth] = {};
    bool m_ChainLengthReported = false; // one warning per instance for an over-long IK chain
};

} // namespace nyra::anim
