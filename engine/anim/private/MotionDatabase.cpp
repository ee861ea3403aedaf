/*
 * Cuts animation clips into entries at a fixed time step and describes each by numbers that a
 * motion search can compare: foot and hip movement plus the path ahead. Build stores the skeleton
 * and bone choices first, because BuildEntries calls ComputeEntry, which reads them. It then
 * flattens the entries with Features, gathers mean and deviation, and lets NormalizeFeatures
 * produce the scaled rows and their bounding boxes. Arrays about entries share one index, and rows
 * are kFeatureCount floats apart. EntryIndex leads from a clip and time back to that index.
 */
#include "anim/MotionDatabase.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

#include "AnimMath.h"
#include "core/Log.h"

namespace nyra::anim {

namespace {

using detail::RotateY;

// The pose sampled for an entry and its model-space transforms: about 20 KB, kept with the
// thread instead of on its stack.
struct EntryScratch {
    Pose pose;
    BoneTransform model[kMaxBones];
};

EntryScratch& Scratch() {
    thread_local std::unique_ptr<EntryScratch> scratch = std::make_unique<EntryScratch>();
    return *scratch;
}

bool ValidClip(const AnimClip* clip) {
    // NOTE: a duration that is not finite would cut the clip into entries without end.
    return clip && clip->duration > 0.0f && std::isfinite(clip->duration);
}

bool AllFinite(const MotionEntryData& data) {
    using detail::IsFinite;
    bool finite = IsFinite(data.leftFootPosition) && IsFinite(data.rightFootPosition) &&
                  IsFinite(data.leftFootVelocity) && IsFinite(data.rightFootVelocity) && IsFinite(data.hipVelocity) &&
                  std::isfinite(data.hipSpeed);
    for (int k = 0; k < 3; ++k)
        finite = finite && IsFinite(data.trajectoryPositions[k]) && IsFinite(data.trajectoryDirections[k]);
    return finite;
}

// Group numbers follow the order in which Features writes its values: both foot positions, both
// foot velocities, hip velocity, trajectory positions, then directions. Changing one order means
// changing the other.
float GroupWeight(const MotionWeights& w, uint32_t group) {
    switch (group) {
    case 0:
    case 1: return w.footPosition;
    case 2:
    case 3: return w.footVelocity;
    case 4: return w.hipVelocity;
    case 5: return w.trajectory;
    default: return w.facing;
    }
}

// The three measured bones of one sampled moment, in model space.
struct Bones {
    BoneTransform left, right, hip;
};

} // namespace

void MotionDatabase::Build(const std::vector<const AnimClip*>& clipList, const Skeleton& skeletonCopy, int32_t leftFoot,
                           int32_t rightFoot, int32_t hip, const glm::vec3& forwardAxis,
                           const MotionWeights& featureWeights, float endGuard) {
    weights = featureWeights;
    // The database keeps its own copy, so later changes to the caller's skeleton do not reach it.
    skeleton = std::make_shared<const Skeleton>(skeletonCopy);
    forward = forwardAxis;
    leftFootBone = leftFoot;
    rightFootBone = rightFoot;
    hipBone = hip;
    BuildEntries(clipList);

    const size_t n = entries.size();
    rawFeatures.assign(n * kFeatureCount, 0.0f);
    // Entries barred from the search keep their place in the arrays; removing them would break the
    // index arithmetic of EntryIndex.
    searchable.assign(n, 1);
    std::vector<uint32_t> badPerClip(clips.size(), 0);
    std::vector<uint8_t> finite(n, 1);
    for (size_t i = 0; i < n; ++i) {
        const MotionEntry& entry = entries[i];
        Features(entry.data, rawFeatures.data() + i * kFeatureCount);
        const AnimClip* clip = clips[entry.clip];
        // The end of a clip that does not loop has little motion left to play. With a guard of 0.5
        // s, a 3 s clip loses its entries after 2.5 s, while a 0.9 s clip keeps all of them
        // because it is not longer than twice the guard.
        if (ValidClip(clip) && !clip->loop && clip->duration > 2.0f * endGuard && entry.time > clip->duration - endGuard)
            searchable[i] = 0;
        // One bad key would otherwise turn the mean of its feature group into NaN, and no search
        // could ever answer again.
        if (!AllFinite(entry.data)) {
            finite[i] = 0;
            searchable[i] = 0;
            ++badPerClip[entry.clip];
        }
    }
    for (size_t c = 0; c < clips.size(); ++c)
        if (badPerClip[c] > 0)
            LogAnimation.Warn("Motion database: clip '{}' has {} entries whose pose is not finite; they are not "
                              "searchable",
                              clips[c]->name, badPerClip[c]);

    // Sums are kept in double because adding many squares in float would lose the small
    // differences the variance is made of.
    double sum[kFeatureCount] = {}, squares[kFeatureCount] = {};
    size_t counted = 0;
    for (size_t i = 0; i < n; ++i) {
        // Entries near a clip's end still count here; only those that are not finite are left out.
        if (!finite[i]) continue;
        ++counted;
        const float* row = rawFeatures.data() + i * kFeatureCount;
        for (uint32_t d = 0; d < kFeatureCount; ++d) {
            sum[d] += row[d];
            squares[d] += static_cast<double>(row[d]) * row[d];
        }
    }
    for (uint32_t d = 0; d < kFeatureCount; ++d) {
        if (counted == 0) {
            featureMean[d] = featureStd[d] = 0.0f;
            continue;
        }
        const double mean = sum[d] / static_cast<double>(counted);
        featureMean[d] = static_cast<float>(mean);
        // Variance is the mean of the squares minus the square of the mean. For a constant feature
        // rounding can push it slightly below zero, and the root would then be NaN, hence the
        // lower limit.
        featureStd[d] = static_cast<float>(std::sqrt(std::max(0.0, squares[d] / static_cast<double>(counted) - mean * mean)));
    }
    NormalizeFeatures();

    const size_t searchableCount = static_cast<size_t>(std::count(searchable.begin(), searchable.end(), uint8_t{1}));
    LogAnimation.Info("Motion database: {} entries ({} searchable) from {} clips, {} boxes", n, searchableCount,
                      clips.size(), boxMin16.size() / kFeatureCount);
}

void MotionDatabase::BuildEntries(const std::vector<const AnimClip*>& clipList) {
    entries.clear();
    // Null and unusable clips keep their slot with a count of zero, so clip indices agree with the
    // caller's list.
    clips = clipList;
    clipFirstEntry.assign(clips.size(), 0);
    clipEntryCount.assign(clips.size(), 0);

    size_t valid = 0, withRootMotion = 0;
    for (const AnimClip* clip : clips) {
        if (!ValidClip(clip)) continue;
        ++valid;
        if (!clip->rootMotion.empty()) ++withRootMotion;
    }
    // True only if there is at least one usable clip and all usable clips carry root motion; one
    // in-place clip is enough to clear it.
    allRootMotion = valid > 0 && withRootMotion == valid;
    if (withRootMotion > 0 && withRootMotion < valid)
        LogAnimation.Warn("Motion database mixes {} root-motion clips with {} in-place clips; pose queries use the "
                          "in-place (hip) frame",
                          withRootMotion, valid - withRootMotion);

    for (size_t j = 0; j < clips.size(); ++j) {
        clipFirstEntry[j] = static_cast<uint32_t>(entries.size());
        const AnimClip* clip = clips[j];
        if (ValidClip(clip)) {
            // Times accumulate by float addition: entry k lies near, not at, k * 0.033.
            float t = 0.0f;
            // The body runs before the test, so a clip shorter than one step still gets its entry
            // at time 0. A 0.1 s clip gets four, near 0, 0.033, 0.066 and 0.099.
            do {
                entries.push_back(MotionEntry{static_cast<uint32_t>(j), t, ComputeEntry(static_cast<uint32_t>(j), t)});
                t += kMotionEntryStep;
            } while (clip->duration > t);
        }
        clipEntryCount[j] = static_cast<int32_t>(entries.size() - clipFirstEntry[j]);
    }
    PackEntryKeys();
    LogAnimation.Info("Motion database built: {} entries from {} clips{}", entries.size(), clips.size(),
                      allRootMotion ? " (root motion)" : "");
}

// Copies clip and time into a compact array parallel to entries. It has to run again whenever
// entries change.
void MotionDatabase::PackEntryKeys() {
    entryKeys.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) entryKeys[i] = MotionEntryKey{entries[i].clip, entries[i].time};
}

// Measures clip j at time t in the character's own ground frame, so that the same stride gives the
// same numbers wherever in the clip's world it happens. A bad clip index, a null clip or a missing
// skeleton yields default data.
MotionEntryData MotionDatabase::ComputeEntry(uint32_t j, float t) const {
    MotionEntryData data;
    if (j >= clips.size() || !clips[j] || !skeleton) return data;
    const AnimClip& clip = *clips[j];
    const Skeleton& skel = *skeleton;
    const bool rootMotion = !clip.rootMotion.empty();
    const float duration = clip.duration;
    const glm::vec3 flat(forward.x, 0.0f, forward.z);
    // A forward axis that points straight up or down has no ground direction, and normalizing it
    // would divide by zero; +z stands in.
    const glm::vec3 fwd = glm::length(flat) > 1e-6f ? glm::normalize(flat) : glm::vec3(0.0f, 0.0f, 1.0f);

    const auto measured = [&](int32_t bone) { return bone >= 0 && bone < static_cast<int32_t>(skel.boneCount); };
    const auto sample = [&](float u) {
        EntryScratch& s = Scratch();
        CopyPose(s.pose, skel);
        clip.SamplePose(u, s.pose);
        LocalToModel(s.pose, skel, s.model);
        const auto pick = [&](int32_t bone) { return measured(bone) ? s.model[bone] : BoneTransform{}; };
        // Returns copies, because the next sample on this thread overwrites the scratch buffers.
        return Bones{pick(leftFootBone), pick(rightFootBone), pick(hipBone)};
    };

    const Bones now = sample(t);
    RootFrame root; // a root-motion clip's hip is already relative to its root
    if (!rootMotion) root = ComputeRootFrame(skel, hipBone, now.hip, forward);
    const auto local = [&](int32_t bone, const BoneTransform& at) {
        // Moves into the root's frame: subtract its position first, then undo its yaw. A bone
        // index outside the skeleton gives zero, so that feature is the same for all entries.
        return measured(bone) ? RotateY(-root.yaw, at.position - root.position) : glm::vec3(0.0f);
    };
    data.leftFootPosition = local(leftFootBone, now.left);
    data.rightFootPosition = local(rightFootBone, now.right);
    const glm::vec3 hipNow = local(hipBone, now.hip);

    struct Future {
        glm::vec3 left, right, hip, root;
        float turn = 0.0f;
        float step = 0.0f; // the time the sample really lies ahead
    };
    // Measures the moment dt ahead in the root frame of time t, so that it can be subtracted from
    // the current values directly.
    const auto future = [&](float dt) {
        float ts = 0.0f;
        // Only a looping root-motion clip wraps: in a 1 s clip, 0.9 s plus 0.2 s samples 0.1 s,
        // and the root delta supplies the distance travelled. For an in-place clip the path is
        // read from the hip itself, so wrapping would show a jump back to the start; time stops at
        // the clip's end instead.
        if (duration > 0.0f) ts = clip.loop && rootMotion ? std::fmod(t + dt, duration) : std::min(duration, t + dt);
        const Bones b = sample(ts);
        Future f;
        if (rootMotion) {
            const RootDelta d = clip.RootMotionDelta(t, dt);
            const auto moved = [&](int32_t bone, const BoneTransform& at) {
                // The sampled bone is relative to the root of the later moment; turning it by the
                // root's yaw and adding the root's travel brings it into the frame of time t.
                return measured(bone) ? RotateY(d.yaw, at.position) + d.position : glm::vec3(0.0f);
            };
            f.left = moved(leftFootBone, b.left);
            f.right = moved(rightFootBone, b.right);
            f.hip = moved(hipBone, b.hip);
            f.root = glm::vec3(d.position.x, 0.0f, d.position.z);
            f.turn = d.yaw;
            f.step = clip.loop ? dt : std::max(0.0f, std::min(duration, t + dt) - t);
        } else {
            f.left = local(leftFootBone, b.left);
            f.right = local(rightFootBone, b.right);
            f.hip = local(hipBone, b.hip);
            const RootFrame r = ComputeRootFrame(skel, hipBone, b.hip, forward);
            f.root = RotateY(-root.yaw, r.position - root.position);
            f.root.y = 0.0f;
            // The difference is not wrapped to half a turn. That does no harm, as it is only used
            // as an angle for RotateY: going from 3.1 to -3.1 gives -6.2, which rotates like
            // 0.083.
            f.turn = r.yaw - root.yaw;
            f.step = ts - t;
        }
        return f;
    };

    const Future next = future(kMotionEntryStep);
    // Dividing by the time really covered keeps speeds right near the end: at 0.99 s of a 1 s clip
    // that does not loop, the step is 0.01 s, not a full one. With no time left the velocities
    // keep their defaults.
    if (next.step > 1e-5f) {
        data.leftFootVelocity = (next.left - data.leftFootPosition) / next.step;
        data.rightFootVelocity = (next.right - data.rightFootPosition) / next.step;
        if (measured(hipBone)) data.hipVelocity = (next.hip - hipNow) / next.step;
        else if (rootMotion) data.hipVelocity = next.root / next.step;
        data.hipSpeed = glm::length(data.hipVelocity);
    }
    const float horizons[3] = {0.2f, 0.5f, 1.0f};
    for (int k = 0; k < 3; ++k) {
        const Future f = future(horizons[k]);
        data.trajectoryPositions[k] = f.root;
        data.trajectoryDirections[k] = RotateY(f.turn, fwd);
    }
    return data;
}

// Works from the stored raw rows, mean, deviation and weights alone, so changed weights need this
// step again but no new sampling. Scales have to be ready before the rows, and the rows before the
// boxes.
void MotionDatabase::NormalizeFeatures() {
    for (uint32_t g = 0; g < kFeatureGroups; ++g) {
        const uint32_t a = kFeatureGroupBounds[g], b = kFeatureGroupBounds[g + 1];
        float deviation = 0.0f;
        for (uint32_t d = a; d < b; ++d) deviation += featureStd[d];
        deviation /= static_cast<float>(b - a);
        // One scale per group keeps the proportions between its axes: deviations of 0.1, 0.2 and
        // 0.3 average 0.2, so weight 1 gives scale 5 to all three. The floor prevents a division
        // by zero when a group does not vary.
        const float scale = GroupWeight(weights, g) / std::max(1e-4f, deviation);
        for (uint32_t d = a; d < b; ++d) featureScale[d] = scale;
    }
    const size_t n = entries.size();
    features.resize(n * kFeatureCount);
    for (size_t i = 0; i < n; ++i) Normalize(rawFeatures.data() + i * kFeatureCount, features.data() + i * kFeatureCount);
    BuildBoxes(16, boxMin16, boxMax16);
    BuildBoxes(64, boxMin64, boxMax64);
}

// Stores the smallest and largest value of each feature over runs of consecutive entries, which
// lets a search rule out a whole run by one distance test. Runs ignore clip borders.
void MotionDatabase::BuildBoxes(uint32_t run, std::vector<float>& boxMin, std::vector<float>& boxMax) const {
    const size_t n = std::min(entries.size(), features.size() / kFeatureCount);
    // Rounds up so that a partial last run gets a box: 100 entries in runs of 16 need 7, the last
    // holding 4.
    const size_t boxes = (n + run - 1) / run;
    boxMin.assign(boxes * kFeatureCount, FLT_MAX);
    boxMax.assign(boxes * kFeatureCount, -FLT_MAX);
    for (size_t i = 0; i < n; ++i) {
        const float* row = features.data() + i * kFeatureCount;
        // An infinite value would stretch its box without limit. A run with no finite row keeps
        // its minimum above its maximum.
        if (!std::all_of(row, row + kFeatureCount, [](float v) { return std::isfinite(v); })) continue;
        float* lo = boxMin.data() + (i / run) * kFeatureCount;
        float* hi = boxMax.data() + (i / run) * kFeatureCount;
        for (uint32_t d = 0; d < kFeatureCount; ++d) {
            lo[d] = std::min(lo[d], row[d]);
            hi[d] = std::max(hi[d], row[d]);
        }
    }
}

// Finds the entry nearest in time: 0.05 s is 1.5 steps of 0.033 and rounds to entry 2. Times
// outside the clip land on its first or last entry; a clip without entries gives kNoEntry.
uint32_t MotionDatabase::EntryIndex(uint32_t clip, float time) const {
    if (clip >= clipEntryCount.size() || clipEntryCount[clip] <= 0) return kNoEntry;
    const uint32_t first = clip < clipFirstEntry.size() ? clipFirstEntry[clip] : 0;
    const int32_t last = clipEntryCount[clip] - 1;
    // NOTE: clamped before rounding so that no time (NaN included) reaches lroundf out of range.
    float k = time / kMotionEntryStep;
    if (!(k > 0.0f)) k = 0.0f;
    if (k > static_cast<float>(last)) k = static_cast<float>(last);
    return first + static_cast<uint32_t>(std::clamp<long>(std::lroundf(k), 0, last));
}

// Combines the stored feet and hip of an entry with a trajectory from the caller, which has to
// supply 18 floats: three positions, then three directions. The trajectory is used even when the
// clip has no entry.
MotionEntryData MotionDatabase::EntryData(uint32_t clip, float time, const float* trajectory) const {
    MotionEntryData data;
    const uint32_t index = EntryIndex(clip, time);
    if (index != kNoEntry && index < entries.size()) data = entries[index].data;
    for (int k = 0; k < 3; ++k) {
        data.trajectoryPositions[k] = glm::vec3(trajectory[3 * k], trajectory[3 * k + 1], trajectory[3 * k + 2]);
        data.trajectoryDirections[k] = glm::vec3(trajectory[9 + 3 * k], trajectory[10 + 3 * k], trajectory[11 + 3 * k]);
    }
    return data;
}

void MotionDatabase::Features(const MotionEntryData& data, float* out) {
    const auto put = [&](uint32_t at, const glm::vec3& v) {
        out[at] = v.x;
        out[at + 1] = v.y;
        out[at + 2] = v.z;
    };
    put(0, data.leftFootPosition);
    put(3, data.rightFootPosition);
    put(6, data.leftFootVelocity);
    put(9, data.rightFootVelocity);
    put(12, data.hipVelocity);
    // Heights are dropped, leaving x and z: positions fill 15 to 20 and directions 21 to 26, so
    // out needs room for 27 floats.
    for (int k = 0; k < 3; ++k) {
        out[15 + 2 * k] = data.trajectoryPositions[k].x;
        out[16 + 2 * k] = data.trajectoryPositions[k].z;
        out[21 + 2 * k] = data.trajectoryDirections[k].x;
        out[22 + 2 * k] = data.trajectoryDirections[k].z;
    }
}

// A row that is to be compared with the stored features has to pass through this same mapping,
// with the current mean and scale. A value equal to the mean becomes 0.
void MotionDatabase::Normalize(const float* raw, float* out) const {
    for (uint32_t d = 0; d < kFeatureCount; ++d) out[d] = (raw[d] - featureMean[d]) * featureScale[d];
}

} // namespace nyra::anim
