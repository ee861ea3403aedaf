/*
 * Fits obstacle moves to the world in three stages. AnalyseTraversalClip samples the tagged clips
 * and measures obstacle height, key times, obstacle distance and approach speed. ProbeObstacle
 * casts rays ahead of the character and sorts what it meets into step, jump, climb, drop or
 * nothing. ChooseTraversal takes that probe, picks the best matching entry of state.clips, fills
 * the state and starts the clip on the controller. An entry holds an index into database.clips, so
 * the analysis and the controller must use the same clip order.
 */
#include "anim/Traversal.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "AnimMath.h"
#include "anim/MotionController.h"
#include "anim/MotionDatabase.h"
#include "anim/Pose.h"
#include "anim/RigBones.h"
#include "core/Log.h"

namespace nyra::anim {

namespace {

constexpr float kFrame = 1.0f / 60.0f;
constexpr float kGround = 0.06f; // a foot at most this high counts as down

struct TraversalScratch {
    Pose pose;
    BoneTransform model[kMaxBones];
};

// Allocated once per thread on first use, which keeps the pose arrays off the stack. Every call on
// a thread returns the same buffers, so their contents last only until the next user.
TraversalScratch& Scratch() {
    thread_local std::unique_ptr<TraversalScratch> scratch = std::make_unique<TraversalScratch>();
    return *scratch;
}

bool HasTag(const AnimClip& clip, const char* tag) {
    return std::find(clip.tags.begin(), clip.tags.end(), tag) != clip.tags.end();
}

// Rises from 0 to 1 with zero slope at both ends; 0.25 gives 0.0625 * 2.5 = 0.156. The input must
// already lie in 0 to 1.
float Smooth(float x) { return x * x * (3.0f - 2.0f * x); }

glm::vec3 Flat(const glm::vec3& v) { return glm::vec3(v.x, 0.0f, v.z); }

// One sampled frame of a traversal clip.
struct Frame {
    float time = 0.0f;
    glm::vec3 root{0.0f};
    float clearance[2] = {0.0f, 0.0f}; // per leg, the lower of foot and ball over its rest height
    glm::vec3 contact[2];              // that bone's world position
};

} // namespace

TraversalType TraversalTypeFromTags(const AnimClip& clip) {
    // The order settles clips that carry several type tags: the first match wins.
    const TraversalType order[] = {TraversalType::StepOver, TraversalType::JumpOver, TraversalType::ClimbUp,
                                   TraversalType::DropDown};
    for (const TraversalType t : order)
        if (HasTag(clip, TraversalTypeName(t))) return t;
    return TraversalType::None;
}

// These names are also the clip tags that TraversalTypeFromTags looks for, so changing one stops
// existing clips from matching.
const char* TraversalTypeName(TraversalType type) {
    switch (type) {
    case TraversalType::StepOver: return "step_over";
    case TraversalType::JumpOver: return "jump_over";
    case TraversalType::ClimbUp: return "climb_up";
    case TraversalType::DropDown: return "drop_down";
    default: return "";
    }
}

// Fades in after a and out before b, and takes the smaller of the two ramps. With a = 1, b = 2 and
// f = 0.2, t = 1.1 gives u = 0.5 and a weight of 0.5, and from 1.2 to 1.8 the weight is 1.
float TraversalWindowWeight(float t, float a, float b, float f) {
    if (!(t > a) || !(t < b) || !(a < b)) return 0.0f;
    // The fade is capped at half the window so that the ramps meet in the middle instead of
    // overlapping: a window of 0.2 s with f = 0.2 fades over 0.1 s.
    const float g = std::min((b - a) * 0.5f, f);
    // NOTE: a fade of 0 would divide by zero below; inside the window the weight is then 1.
    if (!(g > 0.0f)) return 1.0f;
    const float u = std::clamp((t - a) / g, 0.0f, 1.0f);
    const float v = std::clamp((b - t) / g, 0.0f, 1.0f);
    return std::min(Smooth(u), Smooth(v));
}

std::vector<TraversalClipInfo> AnalyseTraversalClip(const MotionDatabase& database, const Skeleton& skeleton,
                                                    const RigBones& rig) {
    std::vector<TraversalClipInfo> out;
    if (!rig.IsComplete()) return out;
    const LegBones* legs[2] = {&rig.left, &rig.right};
    const auto restY = [&](int32_t bone) {
        return bone >= 0 ? Skeleton::ModelSpaceTransform(skeleton, bone).position.y : 0.0f;
    };
    float footRest[2], ballRest[2];
    for (int l = 0; l < 2; ++l) footRest[l] = restY(legs[l]->foot), ballRest[l] = restY(legs[l]->ball);
    // The scratch array holds kMaxBones transforms, so larger bone indices are skipped below.
    const int32_t boneCount = static_cast<int32_t>(std::min(skeleton.boneCount, kMaxBones));

    for (size_t c = 0; c < database.clips.size(); ++c) {
        const AnimClip* clip = database.clips[c];
        if (!clip || !HasTag(*clip, "traversal") || clip->rootMotion.empty()) continue;
        const TraversalType type = TraversalTypeFromTags(*clip);
        // An infinite duration has to be refused here, because the sampling loop below would never
        // end.
        if (type == TraversalType::None || !(clip->duration >= 0.0f) || !std::isfinite(clip->duration)) continue;

        std::vector<Frame> frames;
        TraversalScratch& s = Scratch();
        for (int i = 0;; ++i) {
            const float t = static_cast<float>(i) * kFrame;
            // The tolerance keeps the last frame when rounding puts its time just past the
            // duration; the stored time is then clamped to the duration.
            if (!(t <= clip->duration + 0.0001f)) break;
            Frame f;
            f.time = std::min(t, clip->duration);
            CopyPose(s.pose, skeleton);
            clip->SamplePose(f.time, s.pose);
            LocalToModel(s.pose, skeleton, s.model);
            const RootMotionKey key = clip->rootMotion.Sample(f.time);
            BoneTransform root;
            root.position = key.position;
            root.rotation = detail::QuatY(key.yaw);
            f.root = key.position;
            for (int l = 0; l < 2; ++l) {
                f.clearance[l] = 1e9f;
                const int32_t bones[2] = {legs[l]->foot, legs[l]->ball};
                const float rests[2] = {footRest[l], ballRest[l]};
                for (int k = 0; k < 2; ++k) {
                    if (bones[k] < 0 || bones[k] >= boneCount) continue;
                    const glm::vec3 world = TransformPoint(root, s.model[bones[k]].position);
                    const float clearance = world.y - rests[k];
                    if (clearance < f.clearance[l]) {
                        f.clearance[l] = clearance;
                        f.contact[l] = world;
                    }
                }
            }
            frames.push_back(f);
        }
        const size_t n = frames.size();
        // Four frames need about 0.05 s of animation; shorter clips are dropped.
        if (n < 4) continue;
        // Takes the root's own height back out, leaving the leg's lift relative to the root: a
        // foot 0.5 above its rest height while the root is at 0.3 counts as 0.2.
        const auto v = [&](int leg, size_t i) { return frames[i].clearance[leg] - frames[i].root.y; };

        TraversalClipInfo info;
        info.clip = static_cast<uint32_t>(c);
        info.type = type;
        size_t crossFrame = 0;
        const float lastHeight = frames[n - 1].root.y;
        if (type == TraversalType::StepOver) {
            size_t p = 0;
            int lead = 0;
            float best = -1e30f;
            // The leg with the highest lift in the whole clip is the leading one; on a tie the
            // earlier frame wins, then the left leg.
            for (size_t i = 0; i < n; ++i)
                for (int l = 0; l < 2; ++l)
                    if (v(l, i) > best) best = v(l, i), p = i, lead = l;
            const int trail = 1 - lead;
            size_t q = p;
            float trailBest = -1e30f;
            // The trailing leg's peak is sought only within 0.8 s after the leading one, so that a
            // high step later in the clip is not mistaken for the crossing.
            for (size_t i = p; i < n && frames[i].time <= frames[p].time + 0.8f; ++i)
                if (v(trail, i) > trailBest) trailBest = v(trail, i), q = i;
            // Both legs must clear the obstacle, so the lower peak counts, less a 20 percent
            // margin: peaks of 0.55 and 0.5 give a height of 0.4.
            info.height = std::max(0.8f * std::min(v(lead, p), v(trail, q)), 0.1f);
            size_t takeoff = 0;
            // Walks back from the peak to the last frame with the leading foot down. The decrement
            // inside the condition visits index 0 and still stops without the unsigned counter
            // wrapping into the body. If the foot is never down, takeoff stays at frame 0.
            for (size_t i = p + 1; i-- > 0;)
                if (v(lead, i) <= kGround) {
                    takeoff = i;
                    break;
                }
            size_t land = n - 1;
            for (size_t i = q; i < n; ++i)
                if (v(trail, i) <= kGround) {
                    land = i;
                    break;
                }
            info.takeoff = frames[takeoff].time;
            info.cross = frames[p].time;
            info.land = frames[land].time;
            crossFrame = p;
        } else if (type == TraversalType::JumpOver) {
            // The lower leg decides, so the peak is the moment when both feet are clear together.
            // For takeoff and landing this means that one foot on the ground is enough.
            const auto m = [&](size_t i) { return std::min(v(0, i), v(1, i)); };
            size_t p = 0;
            for (size_t i = 1; i < n; ++i)
                if (m(i) > m(p)) p = i;
            info.height = std::max(m(p) - 0.05f, 0.1f);
            size_t takeoff = 0;
            for (size_t i = p + 1; i-- > 0;)
                if (m(i) <= kGround) {
                    takeoff = i;
                    break;
                }
            size_t land = n - 1;
            for (size_t i = p; i < n; ++i)
                if (m(i) <= kGround) {
                    land = i;
                    break;
                }
            info.takeoff = frames[takeoff].time;
            info.cross = frames[p].time;
            info.land = frames[land].time;
            crossFrame = p;
        } else if (type == TraversalType::ClimbUp) {
            // The final root height is taken as the climb, which relies on the root motion
            // starting at height 0.
            const float h = lastHeight;
            if (h < 0.1f) continue;
            info.height = h;
            size_t k90 = n - 1;
            for (size_t i = 0; i < n; ++i)
                if (frames[i].root.y >= 0.9f * h) {
                    k90 = i;
                    break;
                }
            size_t k10 = 0;
            // Searching back from the 90 percent frame finds the last low frame before the rise,
            // so a small bob earlier in the run-up is not taken for the takeoff. For h = 1 the
            // limits are 0.1 and 0.9.
            for (size_t i = k90 + 1; i-- > 0;)
                if (frames[i].root.y <= 0.1f * h) {
                    k10 = i;
                    break;
                }
            info.takeoff = frames[k10].time;
            info.cross = info.land = frames[k90].time;
            crossFrame = k90;
        } else {
            // Here h is negative, so the comparisons below run downwards: for h = -1 the drop
            // starts at the first frame at or below -0.1 and lands at the first one at or below
            // -0.9.
            const float h = lastHeight;
            if (h > -0.1f) continue;
            info.height = -h;
            size_t k10 = n - 1;
            for (size_t i = 0; i < n; ++i)
                if (frames[i].root.y <= 0.1f * h) {
                    k10 = i;
                    break;
                }
            size_t k90 = n - 1;
            for (size_t i = k10; i < n; ++i)
                if (frames[i].root.y <= 0.9f * h) {
                    k90 = i;
                    break;
                }
            info.takeoff = info.cross = frames[k10].time;
            info.land = frames[k90].time;
            crossFrame = k10;
        }

        // Distances are measured along the straight line from the first frame to the crossing. A
        // clip that hardly moves has no such direction and falls back to +Z.
        const glm::vec3 travel = Flat(frames[crossFrame].root - frames[0].root);
        const glm::vec3 d = glm::length(travel) > 0.001f ? glm::normalize(travel) : glm::vec3(0, 0, 1);
        const auto r = [&](size_t i) { return glm::dot(d, Flat(frames[i].root - frames[0].root)); };
        if (type == TraversalType::StepOver || type == TraversalType::JumpOver) {
            // The obstacle's middle is placed under the root at the crossing, which makes
            // crossOffset 0 for these two types.
            info.obstacleDistance = r(crossFrame);
        } else {
            // For a ledge the edge is derived from the foot with more clearance at the crossing. A
            // climb puts it 0.15 m before that contact and a drop 0.12 m beyond it: a contact at
            // 1.2 m gives 1.05 m or 1.32 m.
            const Frame& f = frames[crossFrame];
            const int higher = f.clearance[1] > f.clearance[0] ? 1 : 0;
            const float offset = type == TraversalType::ClimbUp ? -0.15f : 0.12f;
            info.obstacleDistance = glm::dot(d, Flat(f.contact[higher] - frames[0].root)) + offset;
        }
        info.crossOffset = r(crossFrame) - info.obstacleDistance;
        if (info.takeoff > 0.05f) {
            size_t k = n - 1;
            for (size_t i = 0; i < n; ++i)
                if (frames[i].time >= info.takeoff) {
                    k = i;
                    break;
                }
            // Average speed over the run-up: 1.5 m covered by a takeoff at 0.5 s gives 3 m/s.
            info.approachSpeed = r(k) / info.takeoff;
        }
        info.end = std::min(info.land + 0.35f, clip->duration);
        // ChooseTraversal needs a run-up to start in and a speed to compare, so clips without them
        // are left out.
        if (info.takeoff < 0.1f || info.approachSpeed < 0.3f) {
            LogAnimation.Info("Traversal clip '{}': no clear run-up before the {} - not used", clip->name,
                              TraversalTypeName(type));
            continue;
        }
        LogAnimation.Info("Traversal clip '{}': {} height {:.2f} m, takeoff {:.2f} cross {:.2f} land {:.2f} s, "
                          "obstacle at {:.2f} m, approach {:.2f} m/s",
                          clip->name, TraversalTypeName(type), info.height, info.takeoff, info.cross, info.land,
                          info.obstacleDistance, info.approachSpeed);
        out.push_back(info);
    }
    return out;
}

ObstacleProbe ProbeObstacle(const RayCast& cast, const glm::vec3& feet, float yaw, const TraversalProbeSettings& s) {
    ObstacleProbe probe;
    if (!cast) return probe;
    const glm::vec3 f(std::sin(yaw), 0.0f, std::cos(yaw));
    const glm::vec3 down(0.0f, -1.0f, 0.0f);
    // Rays start 3 m above the feet and reach 8 m, so they find surfaces from 3 m above to 5 m
    // below foot level.
    const auto castDown = [&](float along) { return cast(feet + f * along + glm::vec3(0, 3, 0), down, 8.0f); };

    RayHit face;
    float faceDistance = 0.0f;
    for (const float h : {0.15f, 0.35f, 0.6f, 0.9f}) {
        const RayHit hit = cast(feet + glm::vec3(0, h, 0), f, s.lookAhead);
        // Accepts only surfaces that face back towards the character. For a vertical wall the
        // limit of 0.5 means at most 60 degrees off head-on; ground and gentle slopes fail it.
        if (!hit.hit || -(hit.normal.x * f.x + hit.normal.z * f.z) < 0.5f) continue;
        const float horizontal = glm::length(Flat(hit.point - feet));
        // A higher ray replaces a lower one only when it hits more than 5 cm nearer, so a flat
        // wall keeps its lowest hit while an overhanging part takes over.
        if (!face.hit || horizontal < faceDistance - 0.05f) {
            face = hit;
            faceDistance = horizontal;
        }
    }
    if (face.hit) {
        const float distance = faceDistance;
        const RayHit top = castDown(distance + 0.05f);
        if (!top.hit) return probe;
        const float topY = top.point.y;
        float onTop = distance + 0.05f;
        bool farEdge = false;
        // Walks over the top in 5 cm steps until the surface falls more than 15 cm below its start
        // or a ray finds nothing. The small addition to the limit absorbs rounding from the
        // repeated additions.
        for (float along = distance + 0.1f; along <= distance + 2.0f + 1e-4f; along += 0.05f) {
            const RayHit h = castDown(along);
            if (!h.hit || h.point.y < topY - 0.15f) {
                farEdge = true;
                break;
            }
            onTop = along;
        }
        probe.height = topY - feet.y;
        if (farEdge) {
            // The edge lies between the last sample on top and the next one, and the far end of
            // that step is used: a face at 1.0 m with the last top sample at 1.35 m gives 0.40 m.
            probe.thickness = onTop - distance + 0.05f;
            const RayHit land = castDown(onTop + 0.35f);
            probe.landHeight = land.hit ? land.point.y - feet.y : probe.height;
        } else {
            probe.thickness = 2.0f;
            probe.landHeight = probe.height;
        }
        const bool climbable = s.climbMinHeight <= probe.height && probe.height <= s.climbMaxHeight;
        // A deep obstacle can only be climbed onto. A thin one is stepped or jumped over if the
        // ground behind is near foot level, and climbed only if the surface behind is about as
        // high as its top.
        if (probe.thickness > s.maxThickness) {
            probe.type = climbable ? TraversalType::ClimbUp : TraversalType::None;
        } else if (std::abs(probe.landHeight) <= s.landTolerance) {
            probe.type = probe.height <= s.stepMaxHeight   ? TraversalType::StepOver
                         : probe.height <= s.jumpMaxHeight ? TraversalType::JumpOver
                                                           : TraversalType::None;
        } else {
            probe.type = climbable && probe.landHeight > probe.height - 0.15f ? TraversalType::ClimbUp : TraversalType::None;
        }
        probe.point = glm::vec3(face.point.x, feet.y, face.point.z);
        const glm::vec3 n = Flat(face.normal);
        probe.normal = glm::length(n) > 0.0f ? glm::normalize(n) : -f;
        probe.distance = distance;
        return probe;
    }
    if (s.lookAhead > 0.3f) {
        for (float along = 0.3f; along < s.lookAhead; along += 0.05f) {
            const RayHit h = castDown(along);
            if (!h.hit) return probe;
            const float depth = feet.y - h.point.y;
            // The first sample at least 0.15 m below the feet settles the result: it is either a
            // drop within the limits or nothing, and the search goes no further.
            if (depth < 0.15f) continue;
            if (s.dropMinHeight <= depth && depth <= s.dropMaxHeight) {
                // The edge is placed one step back, at the last sample before the ground fell
                // away.
                const float u = along - 0.05f;
                probe.type = TraversalType::DropDown;
                probe.point = feet + f * u;
                probe.normal = -f;
                probe.distance = u;
                probe.height = depth;
                probe.thickness = 0.0f;
                probe.landHeight = -depth;
            }
            return probe;
        }
    }
    return probe;
}

// Each return of false comes before the first write, so a refused probe leaves both the state and
// the controller as they were.
bool ChooseTraversal(TraversalState& state, const ObstacleProbe& probe, MotionController& controller,
                     const glm::vec3& position, float speed) {
    if (state.active || probe.type == TraversalType::None || !controller.database ||
        controller.database->entries.empty())
        return false;
    const bool over = probe.type == TraversalType::StepOver || probe.type == TraversalType::JumpOver;
    // Measured to the same reference as the clip's obstacleDistance: the middle for step and jump,
    // the face or edge otherwise. A face at 1.0 m with thickness 0.4 gives 1.2 m.
    const float o = over ? probe.distance + 0.5f * probe.thickness : probe.distance;
    const TraversalClipInfo* best = nullptr;
    float bestCost = 0.0f;
    for (const TraversalClipInfo& info : state.clips) {
        if (info.type != probe.type) continue;
        // The divisors set the exchange rate: 1.5 m/s of speed error weighs as much as 0.3 m of
        // height error.
        const float cost = std::abs(info.approachSpeed - speed) / 1.5f + std::abs(info.height - probe.height) / 0.3f;
        if (!best || cost < bestCost) best = &info, bestCost = cost;
    }
    if (!best) return false;
    const MotionDatabase& db = *controller.database;
    if (best->clip >= db.clips.size() || !db.clips[best->clip]) return false;
    const AnimClip& clip = *db.clips[best->clip];
    // The part of the clip's run-up to skip. A clip with its obstacle at 2.0 m and a real one 1.2
    // m away must start where the root has already covered 0.8 m. A negative lead means the
    // character is still too far away.
    const float lead = best->obstacleDistance - o;
    if (lead < -0.05f) return false;

    const RootDelta toCross = clip.rootMotion.Delta(0.0f, best->cross);
    const glm::vec3 flat = Flat(toCross.position);
    const glm::vec3 d = glm::length(flat) >= 0.001f ? glm::normalize(flat) : glm::vec3(0, 0, 1);
    // Leaves at least 0.2 s before takeoff where the clip has that much. If the lead is not
    // reached by then, the last frame tried becomes the start.
    const float last = std::max(best->takeoff - 0.2f, 0.0f);
    float start = 0.0f;
    for (int i = 0;; ++i) {
        const float t = static_cast<float>(i) * kFrame;
        if (t > last) break;
        start = t;
        if (glm::dot(Flat(clip.rootMotion.Delta(0.0f, t).position), d) >= lead) break;
    }

    state.active = true;
    state.info = *best;
    state.probe = probe;
    state.startTime = start;
    state.weight = 1.0f;
    // The normal points back at the character, so its opposite is the heading into the obstacle.
    state.yaw = std::atan2(-probe.normal.x, -probe.normal.z);
    const bool scaled = probe.type == TraversalType::ClimbUp || probe.type == TraversalType::DropDown;
    // Climbs and drops scale the clip's height, so a 1.2 m ledge with a 1.0 m clip gives 1.2.
    // Steps and jumps only add lift: a 0.5 m obstacle with a 0.4 m clip gets 0.5 + 0.06 - 0.4 =
    // 0.16 m.
    state.heightScale = scaled ? probe.height / std::max(best->height, 0.05f) : 1.0f;
    state.extraLift = over ? std::max(probe.height + 0.06f - best->height, 0.0f) : 0.0f;
    state.contactTime = probe.type == TraversalType::ClimbUp    ? best->land
                        : probe.type == TraversalType::DropDown ? best->takeoff
                                                                : best->cross;
    // Where the root should be at the cross time. Subtracting along the normal moves past the
    // face, by crossOffset for ledges and to the obstacle's middle for step and jump.
    state.target = probe.point - probe.normal * (best->crossOffset + (over ? 0.5f * probe.thickness : 0.0f));
    state.target.y = position.y;

    controller.playbackRate = 1.0f;
    ++controller.transitionCount;
    // With search left on, the controller could switch to another clip in the middle of the move.
    controller.searchEnabled = false;
    controller.searchRequested = false;
    controller.Transition(best->clip, start);
    LogAnimation.Info("Traversal: {} {:.2f} m with '{}' from {:.2f} s (obstacle {:.2f} m ahead)",
                      TraversalTypeName(probe.type), probe.height, clip.name, start, o);
    return true;
}

} // namespace nyra::anim
