// The animated-mesh runtime: animates every entity of the world that has both an AnimGraph
// and a MeshAsset component. For each it loads the model as a rigged model (skeleton, clips and
// one merged skinned mesh) and the anim graph, takes a runtime mesh slot, and then once per
// rendered frame writes the anim graph's "Speed" parameter from the entity's movement, evaluates
// the anim graph into a pose and hands the skinned result to the renderer: bone matrices when the
// renderer skins on the GPU, otherwise a mesh skinned on the CPU and re-uploaded. An entity that
// cannot be animated is handed back to the mesh-asset importer as a static mesh. Scripts read
// bone matrices and state names and write parameters through it.
//
//   AnimatedMeshRuntime runtime;                      // owned by the engine
//   each rendered frame, after MeshAssetSystem::Update and before Renderer::BeginFrame:
//       runtime.Update(world, renderer, paused ? 0.0f : std::min(frameDt, 0.25f));
//
// Warnings go to the Rendering category. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "asset/AnimClip.h"
#include "asset/Skeleton.h"
#include "rhi/MeshData.h"
#include "world/EntityID.h"

namespace nyra::core {
class World;
}

namespace nyra::anim {
struct AnimGraphAsset;
}

namespace nyra::rhi {

class Renderer;

inline constexpr uint32_t kNoMeshSlot = 0xFFFFFFFFu;

// What the runtime asks of a renderer. RendererMeshTarget puts the engine's Renderer behind it;
// tests record the calls.
class AnimatedMeshRenderer {
public:
    virtual ~AnimatedMeshRenderer() = default;
    // Tells this renderer from every other the runtime has been given (an address may be reused).
    virtual uint64_t GetInstanceId() const = 0;
    // True when the renderer skins meshes on the GPU (its skinning pipeline exists).
    virtual bool HasGpuSkinning() const = 0;
    // The next free runtime mesh slot filled with the mesh, or kNoMeshSlot.
    virtual uint32_t AllocateRuntimeMesh(const MeshData& mesh, uint8_t tag) = 0;
    // Re-uploads a runtime slot (warns and does nothing for a slot outside the runtime range).
    virtual void UpdateRuntimeMesh(uint32_t meshId, const MeshData& mesh) = 0;
    // A runtime slot for a GPU-skinned mesh with its bone buffers, or kNoMeshSlot.
    virtual uint32_t RegisterSkinnedMesh(const MeshData& mesh, uint32_t boneCount) = 0;
    // Copies min(count, the mesh's bone count) matrices and marks the mesh for re-skinning.
    virtual void UpdateSkinnedMeshBones(uint32_t meshId, const glm::mat4* bones, uint32_t count) = 0;
    // The texture id of a file, 0 (the white fallback) on failure.
    virtual uint32_t LoadTexture(const std::string& path, bool srgb) = 0;
};

// The engine's Renderer as the runtime sees it: GPU skinning whenever the renderer's skinning
// pipeline is online, else the CPU path.
class RendererMeshTarget final : public AnimatedMeshRenderer {
public:
    explicit RendererMeshTarget(Renderer& renderer) : m_Renderer(renderer) {}

    uint64_t GetInstanceId() const override;
    bool HasGpuSkinning() const override;
    uint32_t AllocateRuntimeMesh(const MeshData& mesh, uint8_t tag) override;
    void UpdateRuntimeMesh(uint32_t meshId, const MeshData& mesh) override;
    uint32_t RegisterSkinnedMesh(const MeshData& mesh, uint32_t boneCount) override;
    void UpdateSkinnedMeshBones(uint32_t meshId, const glm::mat4* bones, uint32_t count) override;
    uint32_t LoadTexture(const std::string& path, bool srgb) override;

private:
    Renderer& m_Renderer;
};

// A model loaded for animation, once per path and shared by every entity that names it.
struct RiggedModel {
    anim::Skeleton skeleton;
    std::vector<anim::AnimClip> clips;
    // The vertices of every skinned mesh of the model in mesh order, indices offset to match.
    MeshData mesh;
    // The first existing texture path of the materials, in material order; empty when none.
    std::string albedoPath;
    // Mesh slots given back by this model's entities, reused last given back first.
    std::vector<uint32_t> freeMeshIds;
    bool hasGeometry = false; // mesh has at least one vertex
    // The renderer texture of albedoPath, loaded for the first entity that needs it.
    uint32_t albedoTexture = 0;
    bool albedoLoaded = false;
};

// The CPU skinning of the runtime: `out` becomes a copy of `source` (its storage reused) whose
// positions and normals are moved by the weighted sum of the matrices of each vertex's
// influences that have weight and name one of the first `boneCount` bones. Weights are used as
// they are; a vertex without such an influence keeps its place. Any thread.
void SkinMeshOnCpu(const MeshData& source, MeshData& out, const glm::mat4* matrices, uint32_t boneCount);

class AnimatedMeshRuntime {
public:
    AnimatedMeshRuntime();
    ~AnimatedMeshRuntime();
    AnimatedMeshRuntime(const AnimatedMeshRuntime&) = delete;
    AnimatedMeshRuntime& operator=(const AnimatedMeshRuntime&) = delete;

    // Binds new entities and those whose paths changed, animates every bound entity that is
    // alive and has a Transform, and drops the records of dead entities and of those that lost
    // their AnimGraph. dt in seconds; 0 still evaluates and uploads (clips stand still).
    // A renderer other than the last one empties the entity records and the model cache first.
    void Update(core::World& world, AnimatedMeshRenderer& renderer, float dt);
    void Update(core::World& world, Renderer& renderer, float dt);

    // The cached rigged model of a path, loaded on first use; never null (test hasGeometry).
    // A model that is not skinned or has no bones warns once per path.
    RiggedModel* LoadRiggedModel(const std::string& path);
    // The cached anim graph of a path, or null. A path that failed (not found, not an animation
    // graph) warns once and is never read again.
    const anim::AnimGraphAsset* LoadAnimGraph(const std::string& path);
    // A clip an anim graph names: "<model path>#<clip name>" from another model (loaded once per
    // path; warns once when missing), otherwise the model's own clip of that exact name, else
    // of that name in another ASCII case. Null when none.
    const anim::AnimClip* ResolveClip(RiggedModel& model, const std::string& path);

    // The model-space matrix of a bone (exact, case-sensitive name) in the entity's last
    // evaluated pose; false when the entity is not animated or has no such bone.
    bool GetBoneMatrix(EntityID entity, const std::string& bone, glm::mat4& out) const;
    // The current state of the entity's anim graph; empty when the entity is not animated.
    std::string GetStateName(EntityID entity) const;
    // Writes an anim graph parameter of kind 0 float, 1 bool (value != 0), 2 int (truncated toward
    // zero; NaN and infinities store 0) or any other kind as float, creating the name; it takes
    // effect at the next Update. False when the entity is not animated.
    bool SetParameter(EntityID entity, const std::string& name, float value, int32_t kind);

private:
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

} // namespace nyra::rhi
