// A model in memory: its meshes, materials, skeleton and animation clips, as LoadModel builds it
// from a cooked ".nmesh" file or a source file. The cooked model format is this structure's byte
// image (CookedModel.h). Plain data; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "asset/AnimClip.h"
#include "asset/Skeleton.h"
#include "rhi/MeshData.h"

namespace nyra::asset {

struct ModelMaterial {
    std::string name;
    float baseColor[4] = {1.0f, 1.0f, 1.0f, 1.0f}; // RGBA factor
    float metallic = 0.0f;
    float roughness = 0.5f;
    // Content paths, "/"-separated and already joined onto the model's folder; empty when none.
    std::string baseColorTexture;
    std::string normalTexture;
    std::string metallicTexture;
};

struct ModelMesh {
    rhi::MeshData mesh;         // 100-byte vertices and a triangle list
    int32_t materialIndex = 0;  // into Model::materials; not checked against the list
    std::string name;
    bool skinned = false;       // the vertices' bone indices and weights refer to the skeleton
};

struct Model {
    std::vector<ModelMesh> meshes;       // in import order
    std::vector<ModelMaterial> materials;
    std::string name;                    // LoadModel stores the path it was given
    // True only for a model read or imported completely; callers test nothing else.
    bool loaded = false;
    anim::Skeleton skeleton;
    std::vector<anim::AnimClip> clips;
    bool skinned = false;                // the model has a skeleton
};

} // namespace nyra::asset
