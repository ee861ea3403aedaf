/*
 * Holds the state with which a character plays clips from a motion database, and the registry of
 * such characters. Start binds a controller to a library, copies its settings and picks a first
 * entry; Transition then moves playback to another clip and time. At that moment it records how
 * far the shown pose and its velocity differ from the target, as offsets from which a blend can
 * start without a jump. Rotation offsets are rotation vectors, produced by QuatLog and turned back
 * into quaternions by QuatExp.
 */
#include "anim/MotionController.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "AnimMath.h"
#include "anim/MotionDatabase.h"
#include "anim/MotionLibrary.h"

namespace nyra::anim {

namespace {

struct TransitionScratch {
    Pose now;
    Pose before;
};

TransitionScratch& Scratch() {
    thread_local std::unique_ptr<TransitionScratch> scratch = std::make_unique<TransitionScratch>();
    return *scratch;
}

} // namespace

// Returns axis times angle in radians. A quarter turn about y has w = y = 0.7071, so atan2 gives
// 0.7854 and the result is (0, 1.5708, 0).
glm::vec3 QuatLog(const glm::quat& rotation) {
    glm::quat q = rotation;
    // q and -q are the same rotation; choosing w >= 0 keeps the angle within half a turn, so an
    // offset takes the short way round.
    if (q.w < 0.0f) q = glm::quat(-q.w, -q.x, -q.y, -q.z);
    const glm::vec3 v(q.x, q.y, q.z);
    const float length = glm::length(v);
    // Near zero the sine equals its angle, and dividing by the length would be unstable.
    if (length < 1e-8f) return 2.0f * v;
    return (v / length) * (2.0f * std::atan2(length, q.w));
}

// Inverse of QuatLog. The small-angle branch avoids dividing by a zero length.
glm::quat QuatExp(const glm::vec3& v) {
    const float angle = glm::length(v);
    if (angle < 1e-8f) return glm::normalize(glm::quat(1.0f, 0.5f * v.x, 0.5f * v.y, 0.5f * v.z));
    const glm::vec3 axis = v / angle * std::sin(0.5f * angle);
    return glm::quat(std::cos(0.5f * angle), axis.x, axis.y, axis.z);
}

MotionController::MotionController() {
    skeleton.ResetBones();
    std::fill(std::begin(skeleton.inverseBind), std::end(skeleton.inverseBind), glm::mat4(0.0f));
    skeleton.boneCount = 0;
    pose.Reset();
    previousPose.Reset();
}

// The database is kept by pointer while the skeleton and settings are copied, so the library has
// to outlive its use by this controller.
void MotionController::Start(const MotionLibrary& library) {
    const MotionDatabase& db = library.database;
    uint32_t start = 0;
    for (size_t i = 0; i < db.clips.size(); ++i) {
        const AnimClip* c = db.clips[i];
        if (!c || std::find(c->tags.begin(), c->tags.end(), "idle") == c->tags.end() ||
            !library.desc.filter.Accepts(*c))
            continue;
        // Starts in the middle of the first accepted idle clip, but at most one second in: a 1.2 s
        // clip starts near 0.6 s, a 5 s clip near 1 s. Without such a clip, entry 0 is used.
        const uint32_t entry = db.EntryIndex(static_cast<uint32_t>(i), std::min(0.5f * c->duration, 1.0f));
        start = entry == kNoEntry ? 0 : entry;
        break;
    }
    searchInterval = library.desc.searchInterval;
    transitionHalflife = library.desc.transitionHalflife;
    ignoreAround = library.desc.ignoreAround;
    switchCostRatio = library.desc.switchCostRatio;
    filter = library.desc.filter;
    database = &db;
    skeleton = library.skeleton;

    shownTime = currentCost = bestCost = 0.0f;
    searched = 0;
    searchCount = transitionCount = 0;
    blending = false;
    rootDelta = RootDelta{};
    // With no pose shown yet there is nothing to blend from, so Transition skips the offsets until
    // this is set.
    hasPose = false;
    searchRequested = true;
    searchTimer = 0.0f;
    std::fill(std::begin(positionOffset), std::end(positionOffset), glm::vec3(0.0f));
    std::fill(std::begin(velocityOffset), std::end(velocityOffset), glm::vec3(0.0f));
    std::fill(std::begin(rotationOffset), std::end(rotationOffset), glm::vec3(0.0f));
    std::fill(std::begin(angularVelocityOffset), std::end(angularVelocityOffset), glm::vec3(0.0f));

    if (!db.entries.empty()) {
        const MotionEntry& entry = db.entries[std::min<size_t>(start, db.entries.size() - 1)];
        clip = entry.clip;
        time = entry.time;
    }
}

// Needs pose and previousPose to lie stepTime apart, since velocities are their difference over
// that time. New offsets replace the old ones instead of adding to them.
void MotionController::Transition(uint32_t clipIndex, float clipTime) {
    if (hasPose) {
        TransitionScratch& s = Scratch();
        CopyPose(s.now, skeleton);
        CopyPose(s.before, skeleton);
        const AnimClip* target = database && clipIndex < database->clips.size() ? database->clips[clipIndex] : nullptr;
        if (target) {
            target->SamplePose(clipTime, s.now);
            // At clipTime 0 both samples coincide, so the target's velocity counts as zero.
            target->SamplePose(std::max(clipTime - stepTime, 0.0f), s.before);
        }
        const uint32_t n = std::min({pose.boneCount, s.now.boneCount, kMaxBones});
        const float r = 1.0f / std::max(stepTime, 0.0001f);
        for (uint32_t i = 0; i < n; ++i) {
            const BoneTransform& c = pose.bones[i];
            const BoneTransform& b = previousPose.bones[i];
            const BoneTransform& nw = s.now.bones[i];
            const BoneTransform& p = s.before.bones[i];
            positionOffset[i] = c.position - nw.position;
            velocityOffset[i] = (c.position - b.position) * r - (nw.position - p.position) * r;
            // The offset stands on the left: QuatExp(offset) * target gives the shown rotation.
            // Code that applies it has to keep that order.
            rotationOffset[i] = QuatLog(c.rotation * detail::Inverse(nw.rotation));
            angularVelocityOffset[i] =
                QuatLog(c.rotation * detail::Inverse(b.rotation)) * r - QuatLog(nw.rotation * detail::Inverse(p.rotation)) * r;
        }
    }
    clip = clipIndex;
    time = clipTime;
}

MotionCharacterRegistry& MotionCharacterRegistry::Instance() {
    static MotionCharacterRegistry registry;
    return registry;
}

uint32_t MotionCharacterRegistry::Register(MotionCharacter character) {
    // Overwrites whatever id the caller set. Remove does not hand ids back to the counter.
    character.id = static_cast<uint32_t>(nextId++);
    entries.push_back(std::move(character));
    ++version;
    return entries.back().id;
}

bool MotionCharacterRegistry::Remove(uint32_t id) {
    const size_t before = entries.size();
    entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const MotionCharacter& c) { return c.id == id; }),
                  entries.end());
    // version moves only when an entry really went away, so an unknown id does not look like a
    // change.
    if (entries.size() == before) return false;
    ++version;
    return true;
}

} // namespace nyra::anim
