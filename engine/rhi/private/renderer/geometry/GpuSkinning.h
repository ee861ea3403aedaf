// GPU skinning state of the renderer: the compute pipeline, the registered skinned meshes with
// their bind-pose, bone and layout buffers, and the async-compute objects. The CPU reference of
// the skinning shader lives here too. Private to the renderer's sources; main thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <vulkan/vulkan.h>

#include "rhi/MeshData.h"
#include "rhi/RHI.h"

namespace nyra::rhi {

inline constexpr uint32_t kMaxSkinnedMeshes = 576;
inline constexpr uint32_t kSkinningGroupSize = 64;

// The skinning shader's uniform record, nine words.
struct SkinningLayout {
    uint32_t vertexCount = 0;
    uint32_t bonesPerVertex = 4;
    uint32_t vertexStrideBytes = 100;
    uint32_t positionOffsetBytes = 0;
    uint32_t normalOffsetBytes = 12;
    uint32_t boneIndexOffsetBytes = 60;
    uint32_t boneWeightOffsetBytes = 76;
    uint32_t boneCount = 0;
    uint32_t destBaseDwords = 0; // first word of the mesh's range in the vertex mega-buffer
};
static_assert(sizeof(SkinningLayout) == 36);

struct SkinnedMesh {
    uint32_t meshSlot = 0; // also the skinned id
    uint32_t vertexCount = 0;
    uint32_t groupCount = 0;
    uint32_t boneCount = 0;
    std::unique_ptr<IRHIBuffer> sourceVertices;
    // One region of boneCount matrices per frame in flight: a frame's dispatch reads only the
    // region its slot wrote, never the one the other frame's dispatch may still be reading.
    std::unique_ptr<IRHIBuffer> boneMatrices;
    std::unique_ptr<IRHIBuffer> layoutBuffer;
    VkDescriptorSet set0 = VK_NULL_HANDLE;
    VkDescriptorSet set1 = VK_NULL_HANDLE;
    bool dirty = false;
    std::vector<glm::mat4> bones; // the latest matrices, copied to the frame's region at dispatch
};

struct SkinningGpu {
    std::unique_ptr<IRHIPipeline> pipeline; // null when GPU skinning is unavailable
    VkDescriptorSetLayout set0Layout = VK_NULL_HANDLE;
    VkDescriptorSetLayout set1Layout = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    std::vector<SkinnedMesh> meshes;
    VkCommandPool asyncCommandPool = VK_NULL_HANDLE;
    std::array<VkCommandBuffer, 2> asyncCommandBuffers{};
    std::array<VkSemaphore, 2> asyncSemaphores{};
    bool asyncPending = false;
    // The cube of the skinning self-tests, registered once and reused.
    uint32_t testCubeSlot = 0xFFFFFFFFu;
    SkinnedMesh* Find(uint32_t slot);
};

// What the skinning shader writes for one vertex: the weighted sum of the influences that name
// one of the first boneCount bones and have a non-zero weight (nothing else: no influence gives
// the origin and a zero normal). Neither the weights nor the normal are renormalised.
void SkinVertexReference(const Vertex& v, const glm::mat4* bones, uint32_t boneCount, glm::vec3& position,
                         glm::vec3& normal);

// The self-tests' cube: MeshData::CreateCube(1) with every vertex bound to bone 0 at weight 1.
MeshData MakeSkinningTestCube();

} // namespace nyra::rhi
