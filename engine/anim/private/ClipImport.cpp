/*
 * Readies imported clips for use by matching them by name against a clip library and writing the
 * library's settings into them. ImportClips sets the loop flag and tags, and where asked has
 * ExtractRootMotion split the hip's movement into a smoothed root track and a hip track relative
 * to that root. The extraction samples the whole clip on a fixed time grid before it writes to it,
 * so a refused clip keeps its tracks. Mirroring comes last for a clip, so the copy is made from
 * the finished result.
 */
#include "anim/ClipImport.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "AnimMath.h"
#include "anim/ClipSampling.h"
#include "anim/MirrorClip.h"
#include "anim/Pose.h"
#include "anim/RigBones.h"
#include "core/Log.h"

namespace nyra::anim {

namespace {

using detail::IsFinite;
using detail::QuatY;
using detail::RotateY;

struct ImportScratch {
    Pose pose;
    BoneTransform model[kMaxBones];
};

// Built on a thread's first call and reused by later ones, so the arrays still hold the previous
// sample until SampleModelSpace overwrites them. The reference belongs to the calling thread.
ImportScratch& Scratch() {
    thread_local std::unique_ptr<ImportScratch> scratch = std::make_unique<ImportScratch>();
    return *scratch;
}

// One root sample: ground position (y the ground height) and heading.
struct RootSample {
    glm::vec3 position{0.0f};
    float yaw = 0.0f;
};

bool Finite(const BoneTransform& t) { return IsFinite(t.position) && IsFinite(t.rotation) && IsFinite(t.scale); }

// The ground height under the feet per sample: the lowest foot's lift over its rest height where
// that foot is planted, interpolated between planted samples, relative to the first sample.
std::vector<float> GroundHeights(const std::vector<float>& lift, const std::vector<glm::vec3>& footPosition,
                                 float rate, float plantedSpeed) {
    const size_t n = lift.size();
    std::vector<uint8_t> planted(n, 0);
    for (size_t i = 0; i < n; ++i) {
        // Speed is a central difference over two grid steps, and over one step at the first and
        // last sample. With a single sample a equals b, and the speed is taken as 0 instead of
        // dividing by zero.
        const size_t a = std::min(i + 1, n - 1), b = i > 0 ? i - 1 : 0;
        const float speed =
            a == b ? 0.0f : glm::length(footPosition[a] - footPosition[b]) / (static_cast<float>(a - b) / rate);
        planted[i] = speed < plantedSpeed;
    }
    std::vector<float> ground(n, 0.0f);
    size_t previous = n; // the last planted sample so far; n: none yet
    for (size_t i = 0; i < n; ++i) {
        if (!planted[i]) continue;
        ground[i] = lift[i];
        if (previous == n) {
            // Samples before the first planted one have nothing to interpolate from, so they take
            // its height.
            for (size_t k = 0; k < i; ++k) ground[k] = lift[i];
        } else {
            for (size_t k = previous + 1; k < i; ++k) {
                // With planted samples 2 and 6 at lifts 0.1 and 0.3, sample 3 gets f = 0.25 and a
                // ground height of 0.15.
                const float f = static_cast<float>(k - previous) / static_cast<float>(i - previous);
                ground[k] = lift[previous] + (lift[i] - lift[previous]) * f;
            }
        }
        previous = i;
    }
    // The tail after the last planted sample holds its height. If no sample is planted, the ground
    // stays 0 throughout.
    if (previous != n)
        for (size_t k = previous + 1; k < n; ++k) ground[k] = lift[previous];
    const float first = n > 0 ? ground[0] : 0.0f;
    for (float& g : ground) g -= first;
    return ground;
}

} // namespace

// Works in three passes: sample the hip and root over the clip, smooth the root, then re-express
// the hip under the smoothed root. Both refusals happen during the sampling stage, before the clip
// is written. On success the hip track, the tracks of the hip's ancestors and the root motion keys
// are replaced together, since each is correct only with the others.
bool ExtractRootMotion(AnimClip& clip, const Skeleton& skeleton, const RootMotionSettings& s) {
    const int32_t boneCount = static_cast<int32_t>(std::min(skeleton.boneCount, kMaxBones));
    const int32_t hip = s.hipBone;
    const auto refuse = [&] {
        LogAnimation.Warn("ExtractRootMotion: '{}' has no valid hip bone or is empty", clip.name);
        return false;
    };
    // NOTE: a duration that is not finite would make the sample grid meaningless, and one
    // non-finite hip sample (checked below, before anything is written) would carry NaN into
    // every smoothed root sample near it.
    if (hip < 0 || hip >= boneCount || !(clip.duration > 0.0f) || !std::isfinite(clip.duration)) return refuse();

    // SampleTimes falls back to 60 under the same condition, so this rate matches the grid it
    // returns and can be used to turn index differences into seconds.
    const float rate = s.sampleRate > 1.0f ? s.sampleRate : 60.0f;
    const std::vector<float> times = SampleTimes(clip.duration, rate);
    const size_t n = times.size();
    std::vector<BoneTransform> hipModel(n);
    std::vector<RootSample> root(n);
    std::vector<float> lift(n, 0.0f);
    std::vector<glm::vec3> footPosition(n, glm::vec3(0.0f));
    std::vector<float> restY;
    // One entry per listed foot, in the same order, because the sampling loop below reads restY
    // with the index into s.feet.
    for (const int32_t foot : s.feet) restY.push_back(Skeleton::ModelSpaceTransform(skeleton, foot).position.y);

    ImportScratch& scratch = Scratch();
    for (size_t i = 0; i < n; ++i) {
        clip.SampleModelSpace(skeleton, times[i], scratch.pose, scratch.model);
        hipModel[i] = scratch.model[hip];
        if (!Finite(hipModel[i])) return refuse();
        const RootFrame frame = ComputeRootFrame(skeleton, hip, hipModel[i], s.forward);
        root[i].position = frame.position;
        // Without yaw extraction the root keeps heading 0, and the turning stays in the hip keys
        // computed below.
        root[i].yaw = s.extractYaw ? frame.yaw : 0.0f;
        // For example, after a heading of 3.1 a raw -3.1 differs by -6.2, so 2 pi is added and it
        // becomes about 3.18.
        if (i > 0) {
            // Unwrapped against the previous sample, so a turning walk's heading keeps growing.
            while (root[i].yaw - root[i - 1].yaw > detail::kPi) root[i].yaw -= detail::kTwoPi;
            while (root[i].yaw - root[i - 1].yaw < -detail::kPi) root[i].yaw += detail::kTwoPi;
        }
        if (!s.feet.empty()) {
            // The large start value doubles as a marker: if no listed foot is a valid bone, it
            // survives the loop and the lift becomes 0.
            float lowest = 1e9f;
            for (size_t j = 0; j < s.feet.size(); ++j) {
                const int32_t foot = s.feet[j];
                if (foot < 0 || foot >= boneCount) continue;
                const float l = scratch.model[foot].position.y - restY[j];
                if (l < lowest) {
                    lowest = l;
                    footPosition[i] = scratch.model[foot].position;
                }
            }
            lift[i] = lowest >= 1e8f ? 0.0f : lowest;
        }
    }
    if (!s.feet.empty()) {
        const std::vector<float> ground = GroundHeights(lift, footPosition, rate, s.plantedSpeed);
        // The height found from the feet replaces the one from the root frame. With no feet given,
        // the root frame's own height stands.
        for (size_t i = 0; i < n; ++i) root[i].position.y = ground[i];
    }

    // NOTE: a negative smoothing would give a negative window that indexes outside the samples,
    // and a huge one an lroundf beyond its range; the window is at most the sample count.
    const float halfWidth = std::min(std::max(0.0f, s.smoothing) * 0.5f * rate, static_cast<float>(n));
    const size_t window = static_cast<size_t>(std::lroundf(halfWidth));
    std::vector<RootSample> smoothed(n);
    for (size_t i = 0; i < n; ++i) {
        // The window shrinks near the ends so that it stays symmetric. The first and last samples
        // are left unsmoothed, which keeps the clip's total travel and turn; sample 2 averages at
        // most samples 0 to 4.
        const size_t w = std::min({window, i, n - 1 - i});
        RootSample sum;
        for (size_t k = i - w; k <= i + w; ++k) {
            sum.position += root[k].position;
            sum.yaw += root[k].yaw;
        }
        const float count = static_cast<float>(2 * w + 1);
        smoothed[i] = RootSample{sum.position / count, sum.yaw / count};
    }

    // The hip is expressed under its ancestors at rest and the smoothed root.
    const int32_t parent = skeleton.bones[hip].parent;
    const bool hasParent = parent >= 0 && parent < hip;
    const BoneTransform parentRest = hasParent ? Skeleton::ModelSpaceTransform(skeleton, parent) : BoneTransform{};
    const BoneTransform parentInverse = InverseTransform(parentRest);
    std::vector<TransformKey> hipKeys(n);
    for (size_t i = 0; i < n; ++i) {
        BoneTransform r;
        r.position = smoothed[i].position;
        r.rotation = QuatY(smoothed[i].yaw);
        // Solves root * parentRest * local = hipModel for local. Whatever the smoothing took out
        // of the root therefore ends up in the hip, and the combined motion still matches the
        // sampled one.
        const BoneTransform local = ComposeTransforms(parentInverse, ComposeTransforms(InverseTransform(r), hipModel[i]));
        hipKeys[i] = TransformKey{times[i], local.position, local.rotation, local.scale};
    }

    std::vector<uint8_t> ancestor(static_cast<size_t>(boneCount), 0);
    int32_t steps = 0;
    // The step count bounds the walk, so a parent chain that loops back on itself still ends.
    for (int32_t b = hasParent ? parent : -1; b >= 0 && b < boneCount && steps < boneCount; b = skeleton.bones[b].parent, ++steps)
        ancestor[static_cast<size_t>(b)] = 1;
    bool hipTrack = false;
    for (BoneTrack& track : clip.tracks) {
        if (track.bone == static_cast<uint32_t>(hip)) {
            track.keys = hipKeys;
            hipTrack = true;
        } else if (track.bone < static_cast<uint32_t>(boneCount) && ancestor[track.bone]) {
            const SkeletonBone& rest = skeleton.bones[track.bone];
            // The hip keys assume ancestors at rest, so any animation on them is replaced by a
            // single rest key. Left in place, it would be applied to the hip a second time.
            track.keys = {TransformKey{0.0f, rest.restPosition, rest.restRotation, rest.restScale}};
        }
    }
    if (!hipTrack) clip.tracks.push_back(BoneTrack{static_cast<uint32_t>(hip), std::move(hipKeys)});

    // Keys are relative to the first sample and turned into its heading, so the track starts at
    // position 0 and yaw 0 whatever way the clip faced.
    clip.rootMotion.keys.resize(n);
    for (size_t i = 0; i < n; ++i)
        clip.rootMotion.keys[i] = RootMotionKey{times[i], RotateY(-smoothed[0].yaw, smoothed[i].position - smoothed[0].position),
                                                smoothed[i].yaw - smoothed[0].yaw};
    return true;
}

// Clips without a library entry are left untouched, and library entries without a clip are
// reported as missing. A clip counts as configured even if its root motion is refused.
ClipImportReport ImportClips(std::vector<AnimClip>& clips, const Skeleton& skeleton, const ClipLibraryDesc& library) {
    ClipImportReport report;
    // An index of -1 makes ExtractRootMotion refuse, so a library without a hip bone still gets
    // its loop, tag and mirror settings applied.
    const int32_t hip = library.hip.empty() ? -1 : FindBoneIndex(skeleton, library.hip.c_str());
    std::vector<int32_t> feet;
    for (const std::string& name : library.feet) {
        const int32_t foot = FindBoneIndex(skeleton, name.c_str());
        if (foot < 0) LogAnimation.Warn("Clip library: foot bone '{}' not found", name);
        else feet.push_back(foot);
    }
    for (const ClipSettings& settings : library.clips)
        if (std::none_of(clips.begin(), clips.end(), [&](const AnimClip& c) { return c.name == settings.name; }))
            report.missing.push_back(settings.name);
    const std::vector<int32_t> mirrorMap = BuildMirrorMap(skeleton);

    // Mirrors are gathered here and appended after the loop, because growing clips inside it could
    // move the element that `clip` refers to.
    std::vector<AnimClip> mirrors;
    const size_t count = clips.size();
    for (size_t k = 0; k < count; ++k) {
        AnimClip& clip = clips[k];
        const auto it = std::find_if(library.clips.begin(), library.clips.end(),
                                     [&](const ClipSettings& s) { return s.name == clip.name; });
        if (it == library.clips.end()) continue;
        ++report.configured;
        clip.loop = it->loop;
        clip.tags = it->tags;
        if (it->rootMotion) {
            RootMotionSettings settings;
            settings.hipBone = hip;
            settings.forward = library.forward;
            settings.sampleRate = 60.0f;
            settings.extractYaw = true;
            settings.smoothing = library.smoothing;
            // The feet are passed on only for clips marked vertical; an empty list switches off
            // the ground height estimate.
            if (it->vertical) settings.feet = feet;
            settings.plantedSpeed = 0.6f;
            if (ExtractRootMotion(clip, skeleton, settings)) ++report.withRootMotion;
            else
                LogAnimation.Warn("Clip '{}': root motion requested but hip bone '{}' was not found", clip.name,
                                  library.hip);
        }
        if (it->mirror) {
            mirrors.push_back(MirrorClip(clip, skeleton, mirrorMap, 60.0f));
            ++report.mirrored;
        }
    }
    for (AnimClip& m : mirrors) clips.push_back(std::move(m));
    return report;
}

} // namespace nyra::anim
