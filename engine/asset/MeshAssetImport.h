// Models shown by scene entities: a model's meshes merged into one static mesh, uploaded once
// into a runtime mesh slot of the renderer with one texture and its levels of detail, and shared
// by every entity that names the same path. Lines go to the Rendering category.
#pragma once

#include <cstdint>
#include <string>

#include <glm/vec3.hpp>

#include "rhi/LODGroup.h"
#include "rhi/MeshData.h"

namespace nyra::rhi {

class Renderer;

struct ImportedModelMesh {
    int32_t meshId = -1;     // runtime mesh slot of the merged mesh
    uint32_t textureId = 0;  // renderer texture of the chosen texture; 0 for none
    bool loaded = false;     // the import succeeded and meshId is valid
    glm::vec3 boundsMin{0.0f}; // of the merged positions, after the import scale
    glm::vec3 boundsMax{0.0f};
    LODGroup lodGroup;       // one level unless the model's settings ask for more
};

// The imported mesh of a model path, made on the first call for that path (failures included)
// and answered from a cache afterwards, until a renderer of another instance id is given: then
// both caches (imports and textures) start empty. Main thread only.
ImportedModelMesh ImportModelMesh(Renderer& renderer, const std::string& path);

} // namespace nyra::rhi

namespace nyra::asset {

// The static mesh of a model: every mesh of LoadModel's result appended in order (indices
// offset), positions scaled by the settings' importScale, vertex colours tinted by each mesh's
// material colour when no texture was chosen. The texture is the base-colour texture of the first
// material whose texture exists in some variant. `mesh` is emptied first; false (with one Warn)
// when the model does not exist or does not load. The triangle source of collision shapes.
// Any thread.
bool LoadMeshAssetModel(const std::string& path, rhi::MeshData& mesh, std::string* texturePath = nullptr,
                        int32_t* meshCount = nullptr);

// True when the path, or the path with ".dds", ".astc.ktx2" or ".etc2.ktx2" appended, exists in
// the virtual file system (asked in that order).
bool TextureVariantExists(const std::string& path);

// Appends a copy of every vertex with its normal negated and, for every triangle (a, b, c), the
// triangle (a + n, c + n, b + n): n vertices and t triangles become 2n and 2t.
void MakeDoubleSided(rhi::MeshData& mesh);

} // namespace nyra::asset
