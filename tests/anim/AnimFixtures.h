// Small skeletons and clips built by the animation tests themselves.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "anim/Pose.h"
#include "asset/AnimClip.h"
#include "asset/Skeleton.h"

namespace nyra::test {

// Makes `folder` the working folder until it goes out of scope (content paths are relative to it).
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& folder) : m_Saved(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(m_Saved); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path m_Saved;
};

// The sample project's rig: a column on Root, Spine (0.6 up) and Head (0.6 further), clips
// "Idle" and "Bend" (Spine and Head each turned 28 degrees about +Z at the start of Bend).
inline const std::string kSampleRig = std::string(NYRA_SOURCE_ROOT) + "/samples/Sample/Models/Rig.gltf";

inline void NameBone(anim::SkeletonBone& bone, const std::string& name) {
    std::memset(bone.name, 0, sizeof(bone.name));
    std::memcpy(bone.name, name.data(), std::min(name.size(), sizeof(bone.name) - 1));
}

// Root at the origin, Mid one unit above it and Tip one unit above Mid, each the child of the
// one before; the inverse binds undo the rest heights, so the rest pose skins to the identity.
inline anim::Skeleton ThreeBoneChain() {
    anim::Skeleton s;
    s.boneCount = 3;
    const char* names[] = {"Root", "Mid", "Tip"};
    for (int i = 0; i < 3; ++i) {
        NameBone(s.bones[i], names[i]);
        s.bones[i].parent = i - 1;
        s.bones[i].restPosition = glm::vec3(0.0f, i == 0 ? 0.0f : 1.0f, 0.0f);
        s.inverseBind[i] = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, -static_cast<float>(i), 0.0f));
    }
    return s;
}

inline anim::TransformKey Key(float time, glm::vec3 position, glm::quat rotation = glm::quat(1, 0, 0, 0)) {
    anim::TransformKey k;
    k.time = time;
    k.position = position;
    k.rotation = rotation;
    return k;
}

// A clip whose `bone` sits at x = t (plus `offset`) over `duration` seconds.
inline anim::AnimClip RampClip(const std::string& name, float duration, uint32_t bone = 0, float offset = 0.0f) {
    anim::AnimClip clip;
    clip.name = name;
    clip.duration = duration;
    anim::BoneTrack track;
    track.bone = bone;
    track.keys = {Key(0.0f, {offset, 0, 0}), Key(duration, {offset + duration, 0, 0})};
    clip.tracks.push_back(track);
    return clip;
}

// A clip that holds `bone` at a fixed position.
inline anim::AnimClip HoldClip(const std::string& name, glm::vec3 position, uint32_t bone = 0) {
    anim::AnimClip clip;
    clip.name = name;
    clip.duration = 1.0f;
    anim::BoneTrack track;
    track.bone = bone;
    track.keys = {Key(0.0f, position), Key(1.0f, position)};
    clip.tracks.push_back(track);
    return clip;
}

inline bool Near(const glm::vec3& a, const glm::vec3& b, float eps = 1e-5f) {
    return glm::all(glm::lessThanEqual(glm::abs(a - b), glm::vec3(eps)));
}

// The same rotation: q or -q, of whatever length (files store keys a little off unit length).
inline bool SameRotation(const glm::quat& a, const glm::quat& b, float eps = 1e-5f) {
    return std::abs(std::abs(glm::dot(glm::normalize(a), glm::normalize(b))) - 1.0f) < eps;
}

inline bool IsIdentity(const anim::BoneTransform& t) {
    return t.position == glm::vec3(0.0f) && t.rotation == glm::quat(1, 0, 0, 0) && t.scale == glm::vec3(1.0f);
}

inline float MaxDeviationFromIdentity(const glm::mat4& m) {
    float worst = 0.0f;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) worst = std::max(worst, std::abs(m[c][r] - (c == r ? 1.0f : 0.0f)));
    return worst;
}

} // namespace nyra::test
