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
//
// Each node is evaluated once per frame: a node that several branches reach (or both trees of a
// fade) hands the pose it made to every later reader, and its clip time advances once. Should a
// graph have more than kMaxSharedNodePoses such nodes in one frame, the further ones are made
// again for each reader; at most kMaxNodeEvaluationsPerFrame nodes are made in one frame, and
// past that the rest play nothing, with one warning per anim graph.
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
inline constexpr uint32_t kMaxSharedNodePoses = 128;
inline constexpr uint32_t kMaxNodeEvaluationsPerFrame = 4096;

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
    // clip times by dt. One call is one frame: each node under `id` is evaluated once.
    void EvaluateNode(int32_t id, float dt, Pose& out);
    // Takes at most one transition (only while no fade runs), runs the fade, and writes the
    // machine's pose.
    void EvaluateStateMachine(float dt, Pose& out);
    // The whole frame: the state machine, the model's bone count for a pose that has none, the
    // one-shot overlay, and the IK jobs when an IK skeleton is set.
    void Evaluate(float dt, Pose& out);

private:
    void EvaluateNodeAt(int32_t id, float dt, Pose& out, int32_t depth);
    void EvaluateNodeOnce(const AnimBTNode& node, float dt, Pose& out, int32_t depth);
    bool RuleHolds(const AnimTransitionRule& rule) const;
    void ReportNesting(int32_t id) const;
    void ReportWork() const;
    // Forgets the poses of the previous frame and indexes the asset's nodes when it changed.
    void BeginFrame();

    // The asset's nodes by id (the first in file order) and whether more than one place names
    // them (a state's root counts as shared: a fade may evaluate it twice).
    struct NodeEntry {
        uint32_t index = 0;
        bool shared = false;
    };
    const AnimGraphAsset* m_IndexedAsset = nullptr;
    const AnimBTNode* m_IndexedData = nullptr;
    size_t m_IndexedNodes = 0;
    size_t m_IndexedStates = 0;
    std::unordered_map<int32_t, NodeEntry> m_NodeIndex;
    // This frame's poses of shared nodes: id -> the first boneCount bones. The storage is kept
    // from frame to frame.
    std::unordered_map<int32_t, uint32_t> m_FrameSlot;
    std::vector<std::vector<BoneTransform>> m_FramePoses;
    uint32_t m_FramePosesUsed = 0;
    uint32_t m_FrameEvaluations = 0;

    // The node ids being evaluated, root first; kMaxBlendTreeDepth at most.
    int32_t m_Path[kMaxBlendTreeDepth] = {};
    bool m_ChainLengthReported = false; // one warning per instance for an over-long IK chain
};

} // namespace nyra::anim
