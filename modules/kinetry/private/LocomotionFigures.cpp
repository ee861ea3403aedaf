/*
 * Measures how well the played locomotion holds up, chiefly how far planted feet slide, in total
 * and for each leg of the tour. Sample is called after a step of the module and adds to running
 * sums; the getters divide those sums and return 0 when there is no data. RawClipFootSlide replays
 * a clip with nothing but its own root motion, and FootSlideRatio sets the live slide against that
 * baseline. Both sides use the same contact test and count drift only between consecutive planted
 * frames.
 */
#include "kinetry/LocomotionFigures.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

#include <glm/geometric.hpp>

#include "anim/ClipSampling.h"
#include "anim/FootContacts.h"
#include "anim/MotionDatabase.h"
#include "anim/Pose.h"
#include "anim/RigBones.h"
#include "kinetry/KinetryModule.h"
#include "kinetry/KinetryPlayback.h"

namespace nyra::kinetry {
namespace {

float Horizontal(const glm::vec3& v) { return std::sqrt(v.x * v.x + v.z * v.z); }

bool HasTag(const anim::AnimClip& clip, const char* tag) {
    return std::find(clip.tags.begin(), clip.tags.end(), tag) != clip.tags.end();
}

} // namespace

// Returns the mean ground drift in metres per frame. The first frame of a contact just sets the
// anchor, so a foot planted for five samples gives four measurements.
SlideFigure RawClipFootSlide(const anim::AnimClip& clip, const anim::Skeleton& skeleton, const int32_t feet[2],
                             const float restHeights[2], float dt, float seconds) {
    SlideFigure out;
    // A step of zero or less would keep the loop below from ending, and fmod needs a positive
    // duration.
    if (dt <= 0.0f || clip.duration <= 0.0f) return out;
    thread_local std::unique_ptr<anim::Pose> working = std::make_unique<anim::Pose>();
    thread_local std::unique_ptr<anim::BoneTransform[]> model(new anim::BoneTransform[anim::kMaxBones]);
    const float length = clip.loop ? seconds : std::min(seconds, clip.duration);
    glm::vec3 root(0.0f);
    float yaw = 0.0f;
    bool had[2] = {false, false};
    glm::vec3 last[2]{};
    // The small tolerance keeps rounding in the summed time from dropping the last frame.
    for (float played = 0.0f; played + dt <= length + 1e-5f; played += dt) {
        const float t = clip.loop ? std::fmod(played, clip.duration) : played;
        bool planted[2];
        anim::ClipFootContacts(clip, skeleton, feet, restHeights, t, dt, planted);
        clip.SampleModelSpace(skeleton, t, *working, model.get());
        for (int i = 0; i < 2; ++i) {
            if (!planted[i]) {
                // Forgetting the anchor keeps the swing to the next foothold from counting as
                // slide.
                had[i] = false;
                continue;
            }
            const glm::vec3 world = root + RotateYaw(yaw, model[feet[i]].position);
            if (had[i]) {
                out.drift += Horizontal(world - last[i]);
                ++out.frames;
            }
            had[i] = true;
            last[i] = world;
        }
        const anim::RootDelta d = clip.RootMotionDelta(t, dt);
        // The delta is expressed in the facing at time t, so the position has to be turned before
        // yaw takes in this step's turn.
        root += RotateYaw(yaw, d.position);
        yaw += d.yaw;
    }
    if (out.frames) out.drift /= out.frames;
    return out;
}

// Takes the controller's current counts as a baseline, so that switches and searches from before
// this object existed are left out.
LocomotionFigures::LocomotionFigures(const KinetryModule& module) : m_Module(module) {
    const anim::Skeleton& skeleton = module.CharacterSkeleton();
    m_Head = anim::FindBoneIndex(skeleton, "head");
    m_Hands[0] = anim::FindBoneIndex(skeleton, "hand_l");
    m_Hands[1] = anim::FindBoneIndex(skeleton, "hand_r");
    if (const anim::MotionLibrary* set = module.MotionSet()) {
        m_Feet[0] = set->rig.left.foot;
        m_Feet[1] = set->rig.right.foot;
    }
    for (int i = 0; i < 2; ++i) m_RestHeights[i] = module.Rig().feet[i].restHeight;
    m_LastPosition = module.Position();
    if (const anim::MotionController* c = module.Controller()) {
        m_FirstTransitions = c->transitionCount;
        m_LastSearchCount = c->searchCount;
    }
    for (size_t i = 0; i < kRouteLength; ++i) m_Legs[i].targetSpeed = RouteWaypoint(i).speed;
}

void LocomotionFigures::Sample(float dt) {
    const anim::MotionController* c = m_Module.Controller();
    // Without a playing clip nothing is counted, not even the time.
    if (!c || !c->database || c->clip >= c->database->clips.size() || !c->database->clips[c->clip]) return;
    m_Seconds += dt;
    // A changed count means a search ran since the last sample; its figures are added once, not
    // again on the frames between searches.
    if (c->searchCount != m_LastSearchCount) {
        m_LastSearchCount = c->searchCount;
        ++m_Searches;
        m_Searched += c->searched;
        // FLT_MAX means the search found nothing and the current clip had no cost either; one such
        // value would swamp the mean.
        if (c->bestCost < FLT_MAX) {
            m_BestCost += c->bestCost;
            ++m_CostSamples;
        }
    }
    const glm::vec3 position = m_Module.Position();
    const float step = Horizontal(position - m_LastPosition);
    // Updated before the traversal exit, so the first step afterwards doesn't include the distance
    // covered by the jump or climb.
    m_LastPosition = position;
    if (m_Module.Traversal().active) {
        // Traversal moves the feet on purpose, so old anchors must not be compared with footholds
        // after it.
        m_HadFoot[0] = m_HadFoot[1] = false;
        return;
    }
    const anim::Skeleton& skeleton = m_Module.CharacterSkeleton();
    const anim::AnimClip& clip = *c->database->clips[c->clip];
    thread_local std::unique_ptr<anim::BoneTransform[]> model(new anim::BoneTransform[anim::kMaxBones]);
    anim::LocalToModel(m_Module.OutputPose(), skeleton, model.get());
    ++m_LocomotionFrames;
    // If the head or a hand bone is missing, the frame still counts in the total, so the share
    // comes out as 0.
    if (m_Head >= 0 && m_Hands[0] >= 0 && m_Hands[1] >= 0 &&
        model[m_Hands[0]].position.y < model[m_Head].position.y && model[m_Hands[1]].position.y < model[m_Head].position.y)
        ++m_HandsBelow;

    const size_t w = static_cast<size_t>(m_Module.WaypointIndex() % kRouteLength);
    LegFigures& leg = m_Legs[w];
    const Waypoint& to = RouteWaypoint(w);
    // Adding kRouteLength before subtracting keeps the unsigned index from wrapping below zero;
    // leg 0 starts at the last waypoint.
    const glm::vec3 from = RouteWaypoint((w + kRouteLength - 1) % kRouteLength).target;
    // Steady means far enough from both ends of the leg that starting, turning and braking are
    // left out.
    const bool steady = to.speed > 0.0f && Horizontal(position - from) >= kSteadyMargin &&
                        Horizontal(to.target - position) >= kSteadyMargin;
    bool planted[2];
    anim::ClipFootContacts(clip, skeleton, m_Feet, m_RestHeights, c->time, dt, planted);
    for (int i = 0; i < 2; ++i) {
        if (m_Feet[i] < 0 || !planted[i]) {
            m_HadFoot[i] = false;
            continue;
        }
        const glm::vec3 world = position + RotateYaw(m_Module.Yaw(), model[m_Feet[i]].position);
        // Pull is how far the final foot lies from its animated place on the ground plane. Unlike
        // drift it needs no earlier frame, so the overall figure includes the first frame of a
        // contact.
        const double pull = Horizontal(world - m_Module.Rig().footStatus[i].animated);
        m_Pull += pull;
        m_PullMax = std::max(m_PullMax, pull);
        ++m_PullFrames;
        if (m_HadFoot[i]) {
            const float drift = Horizontal(world - m_LastFoot[i]);
            m_Drift += drift;
            ++m_PlantedFrames;
            // These counts become the weights in RawFootSlide.
            ++m_PlantedByClip[c->clip];
            leg.drift += drift;
            leg.pull += pull;
            ++leg.plantedFrames;
            if (steady) {
                leg.steadyDrift += drift;
                ++leg.steadyPlantedFrames;
            }
        }
        m_HadFoot[i] = true;
        m_LastFoot[i] = world;
    }

    // Standing waypoints still contribute foot figures above, but no speed or run figures.
    if (to.speed <= 0.0f) return;
    if (dt > 0.0f) leg.fastest = std::max(leg.fastest, static_cast<double>(step / dt));
    // The run share is kept twice: over the whole leg, and over its steady part together with
    // distance and time.
    const bool run = HasTag(clip, "run");
    ++leg.legFrames;
    leg.legRunFrames += run ? 1 : 0;
    if (!steady) return;
    ++leg.frames;
    leg.runFrames += run ? 1 : 0;
    leg.distance += step;
    leg.seconds += dt;
}

double LocomotionFigures::HandsBelowHeadShare() const {
    return m_LocomotionFrames ? static_cast<double>(m_HandsBelow) / m_LocomotionFrames : 0.0;
}

SlideFigure LocomotionFigures::FootSlide() const {
    return {m_PlantedFrames ? m_Drift / m_PlantedFrames : 0.0, m_PlantedFrames};
}

// Averages the baseline slide of the clips that were played, weighted by their live planted
// frames. With 300 frames of a clip sliding 2 mm and 100 of one sliding 6 mm, the result is 3 mm.
// Clips are replayed on each call.
double LocomotionFigures::RawFootSlide() const {
    const anim::MotionController* c = m_Module.Controller();
    if (!c || !c->database) return 0.0;
    double weighted = 0.0, weights = 0.0;
    for (const auto& [index, frames] : m_PlantedByClip) {
        const anim::AnimClip* clip = index < c->database->clips.size() ? c->database->clips[index] : nullptr;
        if (!clip) continue;
        // Two seconds of a loop (its seam included), a one-shot clip to its end.
        const SlideFigure raw = RawClipFootSlide(*clip, m_Module.CharacterSkeleton(), m_Feet, m_RestHeights,
                                                 1.0f / 60.0f, std::max(2.0f, clip->duration));
        // A clip without a measured contact is left out of both sums, so it doesn't pull the mean
        // towards zero.
        if (!raw.frames) continue;
        weighted += raw.drift * frames;
        weights += frames;
    }
    return weights > 0.0 ? weighted / weights : 0.0;
}

// A live slide of 1 mm against a raw 4 mm gives 0.25. Drift is per frame and the raw side steps at
// 1/60 s, so the two compare like with like when Sample is called at that rate.
double LocomotionFigures::FootSlideRatio() const {
    const double raw = RawFootSlide();
    const SlideFigure run = FootSlide();
    return raw > 0.0 && run.frames ? run.drift / raw : 0.0;
}

double LocomotionFigures::SwitchesPerSecond() const {
    const anim::MotionController* c = m_Module.Controller();
    return c && m_Seconds > 0.0 ? (c->transitionCount - m_FirstTransitions) / m_Seconds : 0.0;
}

double LocomotionFigures::MeanEntriesSearched() const { return m_Searches ? m_Searched / m_Searches : 0.0; }

double LocomotionFigures::MeanBestCost() const { return m_CostSamples ? m_BestCost / m_CostSamples : 0.0; }

} // namespace nyra::kinetry
