/*
 * Turns an animation clip into its left-right mirror image by reflecting sampled poses across the
 * x = 0 plane. BuildMirrorMap pairs bones by name, trying the spellings from
 * MirrorBoneNameCandidates, and MirrorClip takes the finished map as an argument. MirrorClip
 * resamples the source at the given rate, reflects in model space, where one plane serves the
 * whole skeleton, and converts the result back to parent-relative keys. The working buffers belong
 * to the calling thread and still hold values from earlier calls, so they have to be filled before
 * they are read.
 */
#include "anim/MirrorClip.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "anim/ClipSampling.h"
#include "anim/Pose.h"

namespace nyra::anim {

namespace {

struct NamePair {
    const char* a;
    const char* b;
};
constexpr NamePair kSuffixes[] = {{"_l", "_r"}, {".l", ".r"}, {"_L", "_R"}, {".L", ".R"}};
constexpr NamePair kPrefixes[] = {{"l_", "r_"}, {"L_", "R_"}};
constexpr NamePair kSubstrings[] = {{"Left", "Right"}, {"left", "right"}, {"LEFT", "RIGHT"}};

// The source pose, its model space and the mirrored model space: about 30 KB, kept with the
// thread instead of on its stack.
struct MirrorScratch {
    Pose pose;
    BoneTransform model[kMaxBones];
    BoneTransform mirrored[kMaxBones];
    BoneTransform restModel[kMaxBones];
};

MirrorScratch& Scratch() {
    thread_local std::unique_ptr<MirrorScratch> scratch = std::make_unique<MirrorScratch>();
    return *scratch;
}

// Mirroring x turns a rotation axis (x, y, z) into (x, -y, -z) at the same angle: a turn about x
// stays as it is, one about y or z runs the other way.
glm::quat Reflect(const glm::quat& q) { return glm::quat(q.w, q.x, -q.y, -q.z); }

} // namespace

// Candidates come in order of preference: suffixes, prefixes, then words inside the name.
// "LeftArm_L" gives "LeftArm_R" before "RightArm_L"; a name without a side marker gives an empty
// list.
std::vector<std::string> MirrorBoneNameCandidates(const std::string& name) {
    std::vector<std::string> out;
    const auto swapEnd = [&](const std::string& from, const std::string& to) {
        if (name.size() > from.size() && name.compare(name.size() - from.size(), from.size(), from) == 0)
            out.push_back(name.substr(0, name.size() - from.size()) + to);
    };
    const auto swapStart = [&](const std::string& from, const std::string& to) {
        if (name.size() > from.size() && name.compare(0, from.size(), from) == 0)
            out.push_back(to + name.substr(from.size()));
    };
    const auto swapFirst = [&](const std::string& from, const std::string& to) {
        const size_t at = name.find(from);
        if (at != std::string::npos) out.push_back(name.substr(0, at) + to + name.substr(at + from.size()));
    };
    for (const NamePair& p : kSuffixes) {
        swapEnd(p.a, p.b);
        swapEnd(p.b, p.a);
    }
    for (const NamePair& p : kPrefixes) {
        swapStart(p.a, p.b);
        swapStart(p.b, p.a);
    }
    for (const NamePair& p : kSubstrings) {
        swapFirst(p.a, p.b);
        swapFirst(p.b, p.a);
    }
    return out;
}

std::vector<int32_t> BuildMirrorMap(const Skeleton& skeleton) {
    const uint32_t n = std::min(skeleton.boneCount, kMaxBones);
    std::vector<int32_t> map(n);
    for (uint32_t i = 0; i < n; ++i) map[i] = static_cast<int32_t>(i);
    const auto nameOf = [&](uint32_t i) {
        const char* s = skeleton.bones[i].name;
        // The length is bounded by the field size, so a name that fills the field without a
        // terminator is not read past its end.
        return std::string(s, strnlen(s, sizeof(skeleton.bones[i].name)));
    };
    for (uint32_t i = 0; i < n; ++i) {
        for (const std::string& candidate : MirrorBoneNameCandidates(nameOf(i))) {
            uint32_t j = 0;
            while (j < n && nameOf(j) != candidate) ++j;
            // A candidate that no bone carries does not end the search; the next spelling is
            // tried. A bone with no match keeps the identity entry set above.
            if (j == n || j == i) continue;
            map[i] = static_cast<int32_t>(j);
            break;
        }
    }
    // Keeps mutual pairs alone: if a names b but b names c, a falls back to itself. Applying the
    // map twice then leads back to the start, so no two bones share a partner.
    for (uint32_t i = 0; i < n; ++i)
        if (map[map[i]] != static_cast<int32_t>(i)) map[i] = static_cast<int32_t>(i);
    return map;
}

AnimClip MirrorClip(const AnimClip& source, const Skeleton& skeleton, const std::vector<int32_t>& map, float rate) {
    AnimClip out;
    out.name = source.name + "_mirror";
    out.duration = source.duration;
    out.loop = source.loop;
    out.curves = source.curves;
    for (const std::string& tag : source.tags) out.tags.push_back(tag == "left" ? "right" : tag == "right" ? "left" : tag);
    // Reflection flips the sideways travel and the turning direction; height, forward travel and
    // key times stay.
    for (const RootMotionKey& k : source.rootMotion.keys)
        out.rootMotion.keys.push_back(RootMotionKey{k.time, glm::vec3(-k.position.x, k.position.y, k.position.z), -k.yaw});

    const uint32_t n = std::min(skeleton.boneCount, kMaxBones);
    const auto partner = [&](uint32_t i) {
        // NOTE: a map from another skeleton may name bones this one lacks; those keep to themselves.
        const int32_t p = i < map.size() ? map[i] : -1;
        return p >= 0 && static_cast<uint32_t>(p) < n ? static_cast<uint32_t>(p) : i;
    };
    std::vector<uint8_t> animated(n, 0);
    for (const BoneTrack& track : source.tracks)
        if (track.bone < n && !track.keys.empty()) {
            animated[track.bone] = 1;
            // The partner needs a track too. If the source moves just the left arm, the right arm
            // receives that motion and the left arm receives the right arm's resting pose.
            animated[partner(track.bone)] = 1;
        }

    MirrorScratch& s = Scratch();
    for (uint32_t i = 0; i < n; ++i) s.restModel[i] = Skeleton::ModelSpaceTransform(skeleton, static_cast<int32_t>(i));
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < n; ++i)
        if (animated[i]) {
            order.push_back(i);
            out.tracks.push_back(BoneTrack{i, {}});
        }
    const std::vector<float> times = SampleTimes(source.duration, rate);
    for (BoneTrack& track : out.tracks) track.keys.reserve(times.size());

    for (const float t : times) {
        CopyPose(s.pose, skeleton);
        source.SamplePose(t, s.pose);
        LocalToModel(s.pose, skeleton, s.model);
        // Bones without tracks are mirrored as well, because the second loop reads their
        // transforms as parents. Bone i writes slot o, so the slots are completely filled only by
        // a one-to-one map such as BuildMirrorMap returns.
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t o = partner(i);
            const BoneTransform& m = s.model[i];
            BoneTransform& r = s.mirrored[o];
            r.position = glm::vec3(-m.position.x, m.position.y, m.position.z);
            // Reflects the turn away from the rest pose, not the rotation itself, and applies it
            // to the partner's rest rotation. A bone at rest has an identity turn, so its partner
            // lands exactly on its own rest rotation even when the two sides have different bone
            // axes.
            const glm::quat q = Reflect(m.rotation * glm::inverse(s.restModel[i].rotation)) * s.restModel[o].rotation;
            // GLM's normalize gives the identity for a quaternion of length 0.
            r.rotation = glm::normalize(q);
            r.scale = m.scale;
        }
        for (size_t k = 0; k < order.size(); ++k) {
            const uint32_t i = order[k];
            const int32_t p = skeleton.bones[i].parent;
            // A parent at or above the bone's own index is taken as a root, as LocalToModel does.
            const BoneTransform local = p >= 0 && p < static_cast<int32_t>(i)
                                            ? ComposeTransforms(InverseTransform(s.mirrored[p]), s.mirrored[i])
                                            : s.mirrored[i];
            // order and out.tracks were filled together, so index k means the same bone in both.
            out.tracks[k].keys.push_back(TransformKey{t, local.position, local.rotation, s.pose.bones[i].scale});
        }
    }
    return out;
}

} // namespace nyra::anim
