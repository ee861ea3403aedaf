/*
 * Turns an animation graph asset plus a set of named parameters into one local-space pose per
 * call. Evaluate runs the state machine, which picks a state or fades between two of them, and
 * walks the blend tree under each; a one-shot overlay is then mixed over the result and IK is
 * applied last. BeginFrame has to come before a tree walk, because it builds the node index and
 * empties the store that lets a node with several parents be computed once. Clip times live in
 * nodeTimes by node id and last from frame to frame, while the scratch poses belong to the thread.
 */
#include "anim/AnimGraphInstance.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>

#include "anim/ClipSampling.h"
#include "core/Log.h"

namespace nyra::anim {

namespace {

// The scratch poses of an evaluation: one per blend-tree level (0 for the state machine's fade,
// 1..kMaxBlendTreeDepth for the nodes) and one for the one-shot overlay. About 10 KB each, so
// they live with the thread rather than on its stack.
constexpr size_t kOneShotScratch = kMaxBlendTreeDepth + 1;

// The pool holds pointers so that a Pose& stays valid while a deeper level makes the vector grow.
// A caller keeps its level in use across the recursion, so a clip resolver must not start another
// evaluation on the same thread: it would write over these poses.
Pose& Scratch(size_t level) {
    thread_local std::vector<std::unique_ptr<Pose>> pool;
    while (pool.size() <= level) pool.push_back(std::make_unique<Pose>());
    return *pool[level];
}

// Every pose an evaluation hands on keeps its entries from boneCount on at the identity (the
// operations below write only entries below the count), so a reset only touches the used ones.
void ClearUsed(Pose& pose) {
    // The fill reads the old count, so it has to come before the count is zeroed.
    std::fill(pose.bones, pose.bones + std::min(pose.boneCount, kMaxBones), BoneTransform{});
    pose.boneCount = 0;
}

// `cleared` (a reset pose) becomes a copy of `from`.
void CopyInto(Pose& cleared, const Pose& from) {
    const uint32_t count = std::min(from.boneCount, kMaxBones);
    std::copy(from.bones, from.bones + count, cleared.bones);
    cleared.boneCount = count;
}

template <typename T>
T Lookup(const std::unordered_map<std::string, T>& map, const std::string& name) {
    // A missing name reads as 0 or false and is not added to the map, so a rule such as "x less
    // than 1" holds when x was never set.
    const auto it = map.find(name);
    return it == map.end() ? T{} : it->second;
}

// With duplicate names the first state wins. The pointer leads into the asset's own vector and is
// good as long as that vector is not changed.
const AnimState* FindState(const AnimGraphAsset& asset, const std::string& name) {
    for (const AnimState& state : asset.states)
        if (state.name == name) return &state;
    return nullptr;
}

// Sorting with a NaN threshold would break the ordering the sort relies on; NaN sorts last.
float SortKey(float t) { return std::isnan(t) ? std::numeric_limits<float>::infinity() : t; }

} // namespace

// Moves the overlay on by dt: first the weight, then the clip time with its notifies, then the end
// of the section or clip. Reaching the end does not stop the slot; it starts the fade-out, and a
// later call clears `active` once the weight is down to 0.
void OneShotSlot::Advance(float dt) {
    if (!active || !def) return;
    if (blendingIn) {
        // Weight gained per second: a blend-in of 0.25 s gives 4, so a step of 0.05 s adds 0.2. A
        // time of zero or less uses 100 instead of dividing by it, which reaches full weight
        // within 0.01 s.
        const float rate = def->blendInTime > 0.0f ? 1.0f / def->blendInTime : 100.0f;
        weight = std::min(1.0f, weight + dt * rate);
        if (weight >= 1.0f) blendingIn = false;
    }
    if (blendingOut) {
        const float rate = def->blendOutTime > 0.0f ? 1.0f / def->blendOutTime : 100.0f;
        weight = std::max(0.0f, weight - dt * rate);
        if (weight <= 0.0f) {
            // Returning here means that no notify fires and no section changes once the overlay
            // has faded away.
            active = false;
            return;
        }
    }
    const float previous = time;
    time = previous + dt * def->rate;
    // The window leaves out the old time and includes the new one, so a notify at 0.5 fires in the
    // step from 0.4 to 0.5 and not again in the step from 0.5 to 0.6.
    if (onNotify && time > previous) {
        for (const OneShotNotify& notify : def->notifies)
            if (previous < notify.time && notify.time <= time) onNotify(notify);
    }
    // With sections present, their ends decide when playback jumps or fades, and the clip's
    // duration is not consulted.
    if (!def->sections.empty()) {
        if (sectionIndex >= 0 && static_cast<size_t>(sectionIndex) < def->sections.size() &&
            time >= def->sections[static_cast<size_t>(sectionIndex)].end) {
            const std::string& next = def->sections[static_cast<size_t>(sectionIndex)].next;
            if (next.empty()) {
                blendingIn = false;
                blendingOut = true;
            } else {
                for (size_t i = 0; i < def->sections.size(); ++i) {
                    if (def->sections[i].name != next) continue;
                    sectionIndex = static_cast<int32_t>(i);
                    // The jump lands exactly on the section's start; time that ran past the old
                    // end is dropped, unlike in the clip loop below.
                    time = def->sections[i].start;
                    break;
                }
            }
        }
    } else if (def->clip && time >= def->clip->duration) {
        if (def->loop) {
            // Subtracting keeps the overshoot, so a 2 s clip that reached 2.1 goes on from 0.1
            // without a hitch.
            time -= def->clip->duration;
        } else {
            blendingIn = false;
            blendingOut = true;
        }
    }
}

// `add` holds differences from a base pose: identity entries leave the bone as it is. The weight
// is not clamped here, and bones beyond the shorter of the two poses keep their base value.
void AddPose(Pose& base, const Pose& add, float w) {
    const uint32_t n = std::min({base.boneCount, add.boneCount, kMaxBones});
    for (uint32_t i = 0; i < n; ++i) {
        BoneTransform& b = base.bones[i];
        const BoneTransform& a = add.bones[i];
        b.position = b.position + w * a.position;
        // GLM's slerp takes the shorter arc and mixes linearly past a cosine of 1 - 2^-23.
        b.rotation = glm::slerp(b.rotation, b.rotation * a.rotation, w);
        // The factor runs from 1 to the added scale: a scale of 2 at weight 0.5 multiplies by 1.5.
        b.scale = b.scale * ((1.0f - w) + w * a.scale);
    }
}

// Set `asset` first, since the entry state and the parameter defaults are read from it. The
// parameter maps are not emptied: declared parameters return to their defaults, while values
// stored under other names stay.
void AnimGraphInstance::Reset() {
    nodeTimes.clear();
    crossfading = false;
    crossfadeDuration = 0.0f;
    crossfadeElapsed = 0.0f;
    currentState.clear();
    targetState.clear();
    oneShot = OneShotSlot{};
    if (asset) {
        currentState = asset->entryState;
        SetDefaults(*asset);
    }
}

// Overwrites current values as well. Each type has its own map, so a float and a bool of the same
// name do not disturb one another.
void AnimGraphInstance::SetDefaults(const AnimGraphAsset& animGraph) {
    for (const AnimParam& p : animGraph.params) {
        switch (p.type) {
        case AnimParamType::Float: floatParams[p.name] = p.fdef; break;
        case AnimParamType::Bool: boolParams[p.name] = p.bdef; break;
        case AnimParamType::Int: intParams[p.name] = p.idef; break;
        default: break;
        }
    }
}

float AnimGraphInstance::GetFloatParam(const std::string& name) const { return Lookup(floatParams, name); }
bool AnimGraphInstance::GetBoolParam(const std::string& name) const { return Lookup(boolParams, name); }
int32_t AnimGraphInstance::GetIntParam(const std::string& name) const { return Lookup(intParams, name); }

// Evaluates a single subtree without the state machine, overlay or IK. It starts a new frame, so
// calling it beside Evaluate with the same dt moves the clips they have in common on twice.
void AnimGraphInstance::EvaluateNode(int32_t id, float dt, Pose& out) {
    out.Reset();
    BeginFrame();
    EvaluateNodeAt(id, dt, out, 1);
}

// The per-frame part runs on each call; the index is rebuilt only when the asset, its node storage
// or the node or state counts differ. Changing ids or children in place, with the counts
// unchanged, is therefore not noticed.
void AnimGraphInstance::BeginFrame() {
    m_FrameSlot.clear();
    // Only the count goes back to zero; the buffers in m_FramePoses keep their memory for the next
    // frame.
    m_FramePosesUsed = 0;
    m_FrameEvaluations = 0;
    if (!asset || (asset == m_IndexedAsset && asset->btNodes.data() == m_IndexedData &&
                   asset->btNodes.size() == m_IndexedNodes && asset->states.size() == m_IndexedStates))
        return;
    m_IndexedAsset = asset;
    m_IndexedData = asset->btNodes.data();
    m_IndexedNodes = asset->btNodes.size();
    m_IndexedStates = asset->states.size();
    m_NodeIndex.clear();
    for (size_t i = 0; i < asset->btNodes.size(); ++i)
        m_NodeIndex.emplace(asset->btNodes[i].id, NodeEntry{static_cast<uint32_t>(i), false});
    std::unordered_map<int32_t, uint32_t> references;
    for (const AnimBTNode& node : asset->btNodes)
        for (const AnimBTChild& child : node.children) ++references[child.id];
    // One mention as a state's root already counts as shared: a transition from a state to itself
    // evaluates the same root for both sides of the fade, and its clips must move on only once.
    for (const AnimState& state : asset->states) references[state.rootBT] += 2;
    for (auto& [id, entry] : m_NodeIndex) {
        const auto it = references.find(id);
        entry.shared = it != references.end() && it->second >= 2;
    }
}

// The flag sits on the asset, so the many instances that play it give one warning between them
// instead of one per frame.
void AnimGraphInstance::ReportNesting(int32_t id) const {
    if (asset->nestingReported) return;
    asset->nestingReported = true;
    LogAnimation.Warn("anim graph: blend-tree node {} lies deeper than {} levels or inside itself; that branch "
                      "plays nothing",
                      id, kMaxBlendTreeDepth);
}

void AnimGraphInstance::ReportWork() const {
    if (asset->workReported) return;
    asset->workReported = true;
    LogAnimation.Warn("anim graph: one frame needs more than {} blend-tree node evaluations; the rest play nothing",
                      kMaxNodeEvaluationsPerFrame);
}

// `out` is a reset pose. Node children are evaluated straight into `out` where the result
// starts as the first child's pose, so each level needs one scratch pose, not two.
void AnimGraphInstance::EvaluateNodeAt(int32_t id, float dt, Pose& out, int32_t depth) {
    // This and the other early exits leave `out` with no bones, apart from the one that copies a
    // stored pose. Id 0 stands for "no node".
    if (!asset || id == 0) return;
    const auto entry = m_NodeIndex.find(id);
    if (entry == m_NodeIndex.end()) return;
    const AnimBTNode& node = asset->btNodes[entry->second.index];
    // NOTE: nothing stops a file from nesting nodes without end or naming a node inside
    // itself; both would recurse until the stack is gone.
    if (depth > kMaxBlendTreeDepth || std::find(m_Path, m_Path + depth - 1, id) != m_Path + depth - 1) {
        // m_Path holds the ids of the ancestors. If node 1 contains 2 and 2 contains 1 again, the
        // path at depth 3 is {1, 2} and the search finds 1. The depth test comes first, which also
        // bounds the range searched.
        ReportNesting(id);
        return;
    }
    // NOTE: without this, nodes that share children are made once per path: 2^depth times.
    const bool shared = entry->second.shared;
    // A stored pose is copied without touching nodeTimes, so a clip under two parents advances by
    // one dt and both parents see the same moment. It also costs nothing from the evaluation
    // budget below.
    if (shared) {
        if (const auto slot = m_FrameSlot.find(id); slot != m_FrameSlot.end()) {
            const std::vector<BoneTransform>& bones = m_FramePoses[slot->second];
            std::copy(bones.begin(), bones.end(), out.bones);
            out.boneCount = static_cast<uint32_t>(bones.size());
            return;
        }
    }
    if (m_FrameEvaluations >= kMaxNodeEvaluationsPerFrame) {
        ReportWork();
        return;
    }
    ++m_FrameEvaluations;
    // Entries from this depth on may be left from a sibling branch; the search above reads only
    // those before its own depth.
    m_Path[depth - 1] = id;
    EvaluateNodeOnce(node, dt, out, depth);
    // Children have stored their poses by now, so the next free slot is read after the recursion.
    // When the slots run out, a shared node is simply evaluated again for each parent that asks.
    if (shared && m_FramePosesUsed < kMaxSharedNodePoses) {
        if (m_FramePoses.size() <= m_FramePosesUsed) m_FramePoses.emplace_back();
        std::vector<BoneTransform>& bones = m_FramePoses[m_FramePosesUsed];
        bones.assign(out.bones, out.bones + std::min(out.boneCount, kMaxBones));
        m_FrameSlot.emplace(id, m_FramePosesUsed++);
    }
}

// Makes the pose of one node, recursing with depth + 1 so that a child's scratch pose differs from
// this node's. Where there is nothing to play, `out` stays without bones.
void AnimGraphInstance::EvaluateNodeOnce(const AnimBTNode& node, float dt, Pose& out, int32_t depth) {
    const int32_t id = node.id;
    const std::vector<AnimBTChild>& children = node.children;

    switch (node.type) {
    case AnimNodeType::Clip: {
        const AnimClip* clip = clipResolver ? clipResolver(node.clipPath) : nullptr;
        // Written as a negation so that a NaN duration is turned away too; fmod with zero or NaN
        // would put a NaN into nodeTimes, where it would stay.
        if (!clip || !(clip->duration > 0.0f)) return;
        // A node seen for the first time starts at 0. Nothing but Reset clears the times, so a
        // state that is entered again goes on where its clips stopped.
        float& stored = nodeTimes[id];
        float t = stored + dt * node.clipSpeed;
        if (node.clipLooping) {
            t = std::fmod(t, clip->duration);
            // fmod keeps the sign of t: playing backwards through a 2 s clip, -0.3 becomes 1.7.
            if (t < 0.0f) t += clip->duration;
        } else if (t > clip->duration) {
            t = clip->duration; // a negative speed runs below 0; sampling clamps it
        }
        stored = t;
        // Whatever sampling does not write then shows the rest pose instead of the identity.
        if (hasRestPose) CopyInto(out, restPose);
        clip->SamplePose(t, out);
        return;
    }
    case AnimNodeType::Blend1D: {
        if (children.empty()) return;
        if (children.size() == 1) {
            EvaluateNodeAt(children[0].id, dt, out, depth + 1);
            return;
        }
        // A copy sorted by threshold; short lists stay off the heap.
        AnimBTChild inline_[16];
        std::vector<AnimBTChild> heap;
        AnimBTChild* sorted = inline_;
        if (children.size() > std::size(inline_)) {
            heap = children;
            sorted = heap.data();
        } else {
            std::copy(children.begin(), children.end(), inline_);
        }
        const size_t n = children.size();
        // The brackets below need ascending thresholds, and the asset is const, hence the copy.
        // The sort is not stable, so children with equal thresholds have no fixed order.
        std::sort(sorted, sorted + n,
                  [](const AnimBTChild& a, const AnimBTChild& b) { return SortKey(a.t) < SortKey(b.t); });
        const float v = GetFloatParam(node.blendParam);
        if (v <= sorted[0].t) {
            EvaluateNodeAt(sorted[0].id, dt, out, depth + 1);
            return;
        }
        if (v >= sorted[n - 1].t) {
            EvaluateNodeAt(sorted[n - 1].id, dt, out, depth + 1);
            return;
        }
        for (size_t i = 0; i + 1 < n; ++i) {
            // Only the two neighbours of v are evaluated; clips reached solely through other
            // children stand still meanwhile.
            if (!(sorted[i].t <= v && v <= sorted[i + 1].t)) continue;
            Pose& b = Scratch(static_cast<size_t>(depth));
            EvaluateNodeAt(sorted[i].id, dt, out, depth + 1);
            // The scratch pose still holds what this level last used it for, and a child expects a
            // reset pose.
            ClearUsed(b);
            EvaluateNodeAt(sorted[i + 1].id, dt, b, depth + 1);
            // With thresholds 0, 2 and 6 and v = 3, the pair is 2 and 6 and the weight of the
            // upper child is (3 - 2) / (6 - 2) = 0.25. Equal thresholds give 0 rather than a
            // division by zero.
            const float w = sorted[i].t < sorted[i + 1].t ? (v - sorted[i].t) / (sorted[i + 1].t - sorted[i].t) : 0.0f;
            BlendPoses(out, b, w);
            return;
        }
        return; // v is NaN
    }
    case AnimNodeType::BoolSelect:
        if (children.empty()) return;
        if (children.size() == 1) {
            EvaluateNodeAt(children[0].id, dt, out, depth + 1);
            return;
        }
        // The second child is the one for true. The child not chosen is not evaluated.
        EvaluateNodeAt(children[GetBoolParam(node.blendParam) ? 1 : 0].id, dt, out, depth + 1);
        return;
    case AnimNodeType::Additive:
    case AnimNodeType::Blend: {
        if (children.empty()) return;
        if (children.size() == 1) {
            EvaluateNodeAt(children[0].id, dt, out, depth + 1);
            return;
        }
        Pose& b = Scratch(static_cast<size_t>(depth));
        EvaluateNodeAt(children[0].id, dt, out, depth + 1);
        ClearUsed(b);
        EvaluateNodeAt(children[1].id, dt, b, depth + 1);
        float w = node.blendParam.empty() ? 1.0f : GetFloatParam(node.blendParam);
        if (node.type == AnimNodeType::Additive) {
            AddPose(out, b, w);
        } else {
            // Only Blend is held to 0..1; an Additive weight may go beyond it to exaggerate the
            // added motion.
            w = std::clamp(w, 0.0f, 1.0f);
            BlendPoses(out, b, w);
        }
        return;
    }
    default:
        return;
    }
}

// The operator decides which map is read: Greater and Less look at floats, Equal and NotEqual at
// ints, the last two at bools. A parameter set as another type reads as 0 or false here.
bool AnimGraphInstance::RuleHolds(const AnimTransitionRule& rule) const {
    switch (rule.op) {
    case AnimRuleOp::Greater: return GetFloatParam(rule.param) > rule.fv;
    case AnimRuleOp::Less: return GetFloatParam(rule.param) < rule.fv;
    case AnimRuleOp::Equal: return GetIntParam(rule.param) == rule.iv;
    case AnimRuleOp::NotEqual: return GetIntParam(rule.param) != rule.iv;
    case AnimRuleOp::IsTrue: return GetBoolParam(rule.param);
    case AnimRuleOp::IsFalse: return !GetBoolParam(rule.param);
    default: return false;
    }
}

void AnimGraphInstance::EvaluateStateMachine(float dt, Pose& out) {
    out.Reset();
    if (!asset) return;
    BeginFrame();
    if (currentState.empty()) currentState = asset->entryState;
    const AnimState* state = FindState(*asset, currentState);
    if (!state) return;

    if (!crossfading) {
        // The first transition in list order whose rules all hold is taken. One without rules
        // holds at once, as all_of is true for an empty range.
        for (const AnimTransition& transition : state->transitions) {
            if (transition.target.empty()) continue;
            if (!std::all_of(transition.rules.begin(), transition.rules.end(),
                             [&](const AnimTransitionRule& rule) { return RuleHolds(rule); }))
                continue;
            targetState = transition.target;
            crossfadeElapsed = 0.0f;
            crossfading = true;
            // The floor keeps the division below defined; a crossfade of 0 ends within the same
            // frame if dt is at least a millisecond.
            crossfadeDuration = std::max(transition.crossfade, 0.001f);
            break;
        }
        if (!crossfading) {
            EvaluateNodeAt(state->rootBT, dt, out, 1);
            return;
        }
    }

    // While a fade runs no transition is tried: fades are never interrupted or chained.
    const AnimState* target = FindState(*asset, targetState);
    EvaluateNodeAt(state->rootBT, dt, out, 1);
    // Level 0 is not used by the trees, whose levels start at 1, so both can be evaluated around
    // it.
    Pose& b = Scratch(0);
    ClearUsed(b);
    if (target) EvaluateNodeAt(target->rootBT, dt, b, 1);
    // The frame that starts the fade already counts: with a crossfade of 0.5 s and dt 0.125, the
    // weights are 0.25, 0.5, 0.75 and 1.
    crossfadeElapsed += dt;
    const float a = std::clamp(crossfadeElapsed / crossfadeDuration, 0.0f, 1.0f);
    if (target) BlendPoses(out, b, a);
    // This frame was still built from both states; the new one stands alone from the next call on.
    if (a >= 1.0f) {
        currentState = targetState;
        targetState.clear();
        crossfading = false;
        crossfadeDuration = 0.0f;
        crossfadeElapsed = 0.0f;
    }
}

// The per-frame entry point. IK comes last so that it corrects the pose that is finally shown,
// overlay included.
void AnimGraphInstance::Evaluate(float dt, Pose& out) {
    EvaluateStateMachine(dt, out);
    // When no node gave a pose, the reset entries count as identity bones, so the overlay and IK
    // have something to work on.
    if (out.boneCount == 0) out.boneCount = static_cast<uint32_t>(std::clamp<int32_t>(boneCount, 0, kMaxBones));
    oneShot.Advance(dt);
    if (oneShot.active && oneShot.weight > 0.0f) {
        Pose& copy = Scratch(kOneShotScratch);
        ClearUsed(copy);
        // Starting from the base pose means that bones the one-shot clip does not write blend with
        // themselves and keep their motion.
        CopyInto(copy, out);
        if (oneShot.def && oneShot.def->clip) oneShot.def->clip->SamplePose(oneShot.time, copy);
        BlendPoses(out, copy, oneShot.weight);
    }
    if (ikSkeleton && !ikJobs.empty())
        ApplyIKJobs(ikJobs.data(), ikJobs.size(), out, *ikSkeleton, ikRootMatrix, &m_ChainLengthReported);
}

} // namespace nyra::anim
