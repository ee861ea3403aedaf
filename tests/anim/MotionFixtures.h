// Skeletons, clips and motion capture for the motion-matching tests: a small synthetic biped
// with the rig names the locomotion code looks for, synthetic walks, idles and one-shots built
// in code, and the CMU captures of assimp-testmodels read through LoadModel and scaled to metres.
#pragma once

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "AnimFixtures.h"
#include "anim/ClipSampling.h"
#include "anim/Pose.h"
#include "asset/AnimClip.h"
#include "asset/ModelLoader.h"
#include "asset/Skeleton.h"

namespace nyra::test {

inline const std::string kAssimpModels = "/usr/share/assimp/models/";
inline const std::string kCmuWalk = kAssimpModels + "BVH/01_01.bvh";
inline const std::string kCmuTurns = kAssimpModels + "BVH/01_03.bvh";
// The CMU captures are in units of about 5.6 cm (a hip some 16 units above the feet).
inline constexpr float kCmuMetresPerUnit = 0.056f;

inline int32_t FindBone(const anim::Skeleton& skeleton, const std::string& name) {
    for (uint32_t b = 0; b < skeleton.boneCount; ++b)
        if (name == skeleton.bones[b].name) return static_cast<int32_t>(b);
    return -1;
}

inline glm::quat QuatY(float yaw) { return glm::angleAxis(yaw, glm::vec3(0.0f, 1.0f, 0.0f)); }

// Adds a bone under `parent` resting at `offset` from it; returns its index.
inline int32_t AddBone(anim::Skeleton& s, const std::string& name, int32_t parent, glm::vec3 offset) {
    const uint32_t i = s.boneCount++;
    NameBone(s.bones[i], name);
    s.bones[i].parent = parent;
    s.bones[i].restPosition = offset;
    return static_cast<int32_t>(i);
}

// Every bone's inverse bind from its rest, so the rest pose skins to the identity.
inline void BindAtRest(anim::Skeleton& s) {
    for (uint32_t b = 0; b < s.boneCount; ++b) {
        const anim::BoneTransform t = anim::Skeleton::ModelSpaceTransform(s, static_cast<int32_t>(b));
        glm::mat4 m = glm::mat4_cast(t.rotation);
        m[3] = glm::vec4(t.position, 1.0f);
        s.inverseBind[b] = glm::inverse(m);
    }
}

// A 30-bone biped facing +Z with the names the rig code finds: root, pelvis 1 m up, spine_01..03,
// neck_01, head, arms, and legs of thigh, calf (0.45 m down), foot (0.45 m down, 0.05 m above the
// ground) and ball (0.15 m ahead) with _l on +X and _r on -X.
inline anim::Skeleton Biped() {
    anim::Skeleton s;
    const int32_t root = AddBone(s, "root", -1, {0, 0, 0});
    const int32_t pelvis = AddBone(s, "pelvis", root, {0, 1.0f, 0});
    const int32_t s1 = AddBone(s, "spine_01", pelvis, {0, 0.1f, 0});
    const int32_t s2 = AddBone(s, "spine_02", s1, {0, 0.15f, 0});
    const int32_t s3 = AddBone(s, "spine_03", s2, {0, 0.15f, 0});
    const int32_t neck = AddBone(s, "neck_01", s3, {0, 0.15f, 0});
    AddBone(s, "head", neck, {0, 0.1f, 0});
    for (const char* side : {"_l", "_r"}) {
        const float x = side[1] == 'l' ? 1.0f : -1.0f;
        const int32_t clavicle = AddBone(s, std::string("clavicle") + side, s3, {0.05f * x, 0.1f, 0});
        const int32_t upper = AddBone(s, std::string("upperarm") + side, clavicle, {0.15f * x, 0, 0});
        const int32_t lower = AddBone(s, std::string("lowerarm") + side, upper, {0.28f * x, 0, 0});
        const int32_t hand = AddBone(s, std::string("hand") + side, lower, {0.25f * x, 0, 0});
        AddBone(s, std::string("index_01") + side, hand, {0.08f * x, 0, 0.02f});
        AddBone(s, std::string("thumb_01") + side, hand, {0.03f * x, 0, 0.04f});
    }
    for (const char* side : {"_l", "_r"}) {
        const float x = side[1] == 'l' ? 1.0f : -1.0f;
        const int32_t thigh = AddBone(s, std::string("thigh") + side, pelvis, {0.1f * x, -0.05f, 0});
        const int32_t calf = AddBone(s, std::string("calf") + side, thigh, {0, -0.45f, 0});
        const int32_t foot = AddBone(s, std::string("foot") + side, calf, {0, -0.45f, 0});
        AddBone(s, std::string("ball") + side, foot, {0, -0.03f, 0.15f});
    }
    const int32_t ikRoot = AddBone(s, "ik_foot_root", root, {0, 0, 0});
    AddBone(s, "ik_foot_l", ikRoot, {0.1f, 0.05f, 0});
    AddBone(s, "ik_foot_r", ikRoot, {-0.1f, 0.05f, 0});
    AddBone(s, "ik_hand_root", root, {0, 0, 0});
    BindAtRest(s);
    return s;
}

inline anim::TransformKey KeyAt(float time, glm::vec3 position, glm::quat rotation = glm::quat(1, 0, 0, 0)) {
    return Key(time, position, rotation);
}

// A biped walk keyed at 30 Hz: the pelvis travels +Z at `speed` m/s while its heading turns at
// `turnRate` rad/s, and the thighs swing by 0.4 rad out of phase once a second.
inline anim::AnimClip BipedWalk(const anim::Skeleton& s, const std::string& name, float duration, float speed,
                                float turnRate, bool loop = true) {
    anim::AnimClip clip;
    clip.name = name;
    clip.duration = duration;
    clip.loop = loop;
    anim::BoneTrack pelvis{static_cast<uint32_t>(FindBone(s, "pelvis")), {}};
    anim::BoneTrack left{static_cast<uint32_t>(FindBone(s, "thigh_l")), {}};
    anim::BoneTrack right{static_cast<uint32_t>(FindBone(s, "thigh_r")), {}};
    const glm::vec3 pelvisRest = s.bones[pelvis.bone].restPosition;
    for (float t : anim::SampleTimes(duration, 30.0f)) {
        // Integrated heading: a turning walk moves along an arc.
        const float yaw = turnRate * t;
        glm::vec3 p(0.0f);
        if (std::abs(turnRate) > 1e-6f) p = speed / turnRate * glm::vec3(1.0f - std::cos(yaw), 0.0f, std::sin(yaw));
        else p = glm::vec3(0.0f, 0.0f, speed * t);
        pelvis.keys.push_back(KeyAt(t, pelvisRest + p, QuatY(yaw)));
        const float swing = 0.4f * std::sin(glm::two_pi<float>() * t);
        left.keys.push_back(KeyAt(t, s.bones[left.bone].restPosition, glm::angleAxis(swing, glm::vec3(1, 0, 0))));
        right.keys.push_back(KeyAt(t, s.bones[right.bone].restPosition, glm::angleAxis(-swing, glm::vec3(1, 0, 0))));
    }
    clip.tracks = {pelvis, left, right};
    return clip;
}

// A one-second one-shot clip of the biped: the left foot keyed from its rest place along +Z at
// `footSpeed` (model space) and lifted by `lift`, the right foot at rest, the root moving along
// +Z at `rootSpeed`.
inline anim::AnimClip BipedSlidingFoot(const anim::Skeleton& s, float footSpeed, float lift, float rootSpeed) {
    anim::AnimClip clip;
    clip.name = "slide";
    clip.duration = 1.0f;
    clip.loop = false;
    const int32_t foot = FindBone(s, "foot_l");
    anim::BoneTrack track{static_cast<uint32_t>(foot), {}};
    const glm::vec3 rest = s.bones[foot].restPosition;
    for (float t : anim::SampleTimes(1.0f, 30.0f)) track.keys.push_back(KeyAt(t, rest + glm::vec3(0.0f, lift, footSpeed * t)));
    clip.tracks = {track};
    for (float t : anim::SampleTimes(1.0f, 60.0f)) clip.rootMotion.keys.push_back({t, glm::vec3(0.0f, 0.0f, rootSpeed * t), 0.0f});
    return clip;
}

// The biped standing still (a slight sway of the pelvis), looping.
inline anim::AnimClip BipedIdle(const anim::Skeleton& s, const std::string& name, float duration) {
    anim::AnimClip clip;
    clip.name = name;
    clip.duration = duration;
    anim::BoneTrack pelvis{static_cast<uint32_t>(FindBone(s, "pelvis")), {}};
    for (float t : anim::SampleTimes(duration, 30.0f))
        pelvis.keys.push_back(
            KeyAt(t, s.bones[pelvis.bone].restPosition + glm::vec3(0.01f * std::sin(t * 3.0f), 0, 0)));
    clip.tracks = {pelvis};
    return clip;
}

// The CMU capture at `path` through LoadModel, scaled to metres (rest offsets, inverse binds and
// keyed positions). Not loaded when assimp-testmodels is missing.
inline asset::Model LoadCmu(const std::string& path) {
    if (!std::filesystem::exists(path)) return {};
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(path).parent_path());
    asset::Model model = asset::LoadModel(std::filesystem::path(path).filename().string());
    std::filesystem::current_path(saved);
    anim::Skeleton& s = model.skeleton;
    for (uint32_t b = 0; b < s.boneCount; ++b) s.bones[b].restPosition *= kCmuMetresPerUnit;
    BindAtRest(s);
    for (anim::AnimClip& clip : model.clips)
        for (anim::BoneTrack& track : clip.tracks)
            for (anim::TransformKey& key : track.keys) key.position *= kCmuMetresPerUnit;
    return model;
}

} // namespace nyra::test
