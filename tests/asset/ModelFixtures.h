// Small models built by the asset tests themselves: random in-memory models for the cooked
// format, OBJ and glTF files written into a test folder, and a guard that makes a folder the
// working folder (content paths are relative to it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "asset/Model.h"
#include "rhi/MeshData.h"

namespace nyra::test {

// Makes `folder` the working folder until it goes out of scope.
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

// A model with every kind of content, sized by the seed: materials, meshes with random vertex
// bytes, a skeleton of `bones` bones (parents first) when skinned, clips with bone and float
// tracks.
inline asset::Model RandomModel(uint32_t seed, uint32_t bones = 5, bool skinned = true) {
    std::mt19937 rng(seed);
    auto f = [&] { return std::uniform_real_distribution<float>(-10.0f, 10.0f)(rng); };
    auto n = [&](uint32_t most) { return std::uniform_int_distribution<uint32_t>(0, most)(rng); };
    asset::Model model;
    model.name = "Models/Random" + std::to_string(seed) + ".gltf";
    model.skinned = skinned;
    for (uint32_t m = 0, count = 1 + n(3); m < count; ++m) {
        asset::ModelMaterial material;
        material.name = "Material" + std::to_string(m);
        for (float& c : material.baseColor) c = f();
        material.metallic = f();
        material.roughness = f();
        material.baseColorTexture = m % 2 ? "Textures/albedo" + std::to_string(m) + ".png" : "";
        material.normalTexture = "n" + std::to_string(m);
        model.materials.push_back(material);
    }
    for (uint32_t m = 0, count = 1 + n(3); m < count; ++m) {
        asset::ModelMesh mesh;
        mesh.name = "Mesh" + std::to_string(m);
        mesh.materialIndex = static_cast<int32_t>(n(6)) - 1;
        mesh.skinned = skinned && m % 2 == 0;
        for (uint32_t v = 0, vc = 3 + n(40); v < vc; ++v) {
            rhi::Vertex vertex;
            for (float& x : vertex.position) x = f();
            for (float& x : vertex.normal) x = f();
            vertex.boneIndices[0] = n(bones);
            vertex.boneWeights[0] = f();
            vertex.lightmapUV[1] = f();
            mesh.mesh.vertices.push_back(vertex);
        }
        for (uint32_t i = 0, ic = 3 * (1 + n(20)); i < ic; ++i) mesh.mesh.indices.push_back(n(40));
        model.meshes.push_back(mesh);
    }
    model.skeleton.boneCount = bones;
    for (uint32_t b = 0; b < bones; ++b) {
        anim::SkeletonBone& bone = model.skeleton.bones[b];
        const std::string name = "Bone" + std::to_string(b);
        std::copy(name.begin(), name.end(), bone.name);
        bone.parent = b == 0 ? -1 : static_cast<int32_t>(n(b - 1));
        bone.restPosition = {f(), f(), f()};
        bone.restRotation = glm::quat(f(), f(), f(), f());
        bone.restScale = {f(), f(), f()};
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) model.skeleton.inverseBind[b][c][r] = f();
    }
    for (uint32_t c = 0, count = n(3); c < count; ++c) {
        anim::AnimClip clip;
        clip.name = "Clip" + std::to_string(c);
        clip.duration = f();
        for (uint32_t t = 0, tc = n(4); t < tc; ++t) {
            anim::BoneTrack track;
            track.bone = n(bones);
            for (uint32_t k = 0, kc = n(6); k < kc; ++k)
                track.keys.push_back({f(), {f(), f(), f()}, glm::quat(f(), f(), f(), f()), {f(), f(), f()}});
            clip.tracks.push_back(track);
        }
        for (uint32_t t = 0, tc = n(2); t < tc; ++t) {
            anim::FloatTrack curve;
            curve.id = static_cast<int32_t>(n(100));
            for (uint32_t k = 0, kc = n(5); k < kc; ++k) curve.keys.push_back({f(), f()});
            clip.curves.push_back(curve);
        }
        model.clips.push_back(clip);
    }
    return model;
}

} // namespace nyra::test
