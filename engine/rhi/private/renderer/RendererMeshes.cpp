// Mesh slots: each slot's own buffers, its copy in the shared mega-buffers, CPU copies and
// bounds.
#include "rhi/Renderer.h"

#include <algorithm>

#include "core/Log.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/vulkan/VulkanBuffer.h"
#include "rhi/private/vulkan/VulkanDevice.h"

namespace nyra::rhi {

// Keeps each mesh slot's geometry in up to three places: CPU arrays with bounds, the slot's own
// GPU buffers, and a range in the shared mega-buffers. UploadMesh does all the writing;
// AllocateRuntimeMesh hands it the next free slot and UpdateRuntimeMesh an already allocated one.
// The slot's tag steers both sides: tag 1 marks a dynamic mesh, which may be rewritten in place,
// gets no BLAS and reports widened bounds. Old GPU resources are replaced only after the device is
// idle.
VkBuffer NativeBufferOf(const IRHIBuffer* buffer) {
    return buffer ? static_cast<const vulkan::VulkanBuffer*>(buffer)->buffer : VK_NULL_HANDLE;
}

// Returns true for an empty mesh too; false means a bad slot, no device or a failed buffer
// creation. The CPU copy and counts are replaced before any buffer is created, so after a failed
// creation they already describe the new mesh.
bool Renderer::UploadMesh(uint32_t slot, const MeshData& mesh) {
    if (slot >= kMeshSlotCount || !gpu || !gpu->device) return false;
    vulkan::VulkanDevice& d = *gpu->device;
    MeshSlotGpu& s = gpu->meshSlots[slot];
    const uint32_t V = static_cast<uint32_t>(mesh.vertices.size());
    const uint32_t I = static_cast<uint32_t>(mesh.indices.size());
    // Compares with the counts of the previous upload, so it must run before they are overwritten
    // below. An equal vertex and index count guarantees that the new data fits the slot's existing
    // mega-buffer range exactly.
    const bool inPlace = gpu->meshSlotTags[slot] == 1 && s.inMegaBuffer && V == s.vertexCount && I == s.indexCount;
    // Frames in flight may still read the slot's old buffers or its mega-buffer range.
    // NOTE: in-place updates of dynamic meshes wait too, so that the range both frames read is
    // never rewritten under a frame still on the GPU.
    if (s.vertexBuffer || inPlace || gpu->rt.meshBLAS[slot].accelerationStructure) d.WaitIdle();
    if (!inPlace) DestroyMeshBLAS(slot);
    const bool traced = DeviceTracesRays();

    s.vertexCount = V;
    s.indexCount = I;
    s.positions.clear();
    s.positions.reserve(V);
    s.texCoords.clear();
    s.texCoords.reserve(V);
    s.hasVertices = V > 0;
    // Seeded from the first vertex, not from zero, so the origin is not pulled into the box:
    // vertices at x = 5 and 7 give 5..7, not 0..7.
    s.boundsMin = s.boundsMax = V > 0 ? glm::vec3(mesh.vertices[0].position[0], mesh.vertices[0].position[1], mesh.vertices[0].position[2])
                                      : glm::vec3(0.0f);
    for (const Vertex& v : mesh.vertices) {
        const glm::vec3 p(v.position[0], v.position[1], v.position[2]);
        s.positions.push_back(p);
        s.texCoords.emplace_back(v.texCoord[0], v.texCoord[1]);
        s.boundsMin = glm::min(s.boundsMin, p);
        s.boundsMax = glm::max(s.boundsMax, p);
    }
    s.indices = mesh.indices;

    if (!inPlace) {
        // Empty meshes keep no buffers: a zero-sized buffer is not a valid Vulkan object.
        s.vertexBuffer.reset();
        s.indexBuffer.reset();
        // One missing stream is enough to count as empty. The slot also gives up its mega-buffer
        // range here, and with ray tracing its hit geometry is rewritten from the cleared streams.
        if (V == 0 || I == 0) {
            s.inMegaBuffer = false;
            s.megaVertexOffset = 0;
            s.megaFirstIndex = 0;
            if (traced) {
                gpu->rt.meshStreams[slot] = RTMeshStreams{};
                if (gpu->rt.hitGeometrySet) {
                    d.WaitIdle();
                    WriteRTHitGeometry(slot, 1);
                }
            }
            return true;
        }
        // With ray tracing the BLAS build reads both buffers and the closest hits the indices.
        const uint32_t vertexUsage = BufferUsage::Vertex | BufferUsage::DeviceLocal |
                                     (traced ? BufferUsage::AccelerationStructureInput : 0u);
        const uint32_t indexUsage = BufferUsage::Index | BufferUsage::DeviceLocal |
                                    (traced ? BufferUsage::Storage | BufferUsage::AccelerationStructureInput : 0u);
        s.vertexBuffer = d.CreateBuffer(vertexUsage, static_cast<uint64_t>(V) * sizeof(Vertex), mesh.vertices.data());
        if (!s.vertexBuffer) {
            LogRendering.Error("Failed to create vertex buffer for mesh {}", slot);
            return false;
        }
        s.indexBuffer = d.CreateBuffer(indexUsage, static_cast<uint64_t>(I) * 4, mesh.indices.data());
        if (!s.indexBuffer) {
            LogRendering.Error("Failed to create index buffer for mesh {}", slot);
            return false;
        }
    }
    // The cursors only move forward here, so a mesh whose counts change takes a fresh range at the
    // end and its former range is not reused. The sums are made in 64 bits so that they cannot
    // wrap: with the vertex cursor at 786400, a mesh of 100 vertices needs 786500, above the
    // capacity of 786432, and stays in its own buffers.
    if (gpu->vertexMegaBuffer && gpu->indexMegaBuffer) {
        if (inPlace) {
            gpu->vertexMegaBuffer->UpdateData(mesh.vertices.data(), static_cast<uint64_t>(V) * sizeof(Vertex),
                                              static_cast<uint64_t>(s.megaVertexOffset) * sizeof(Vertex));
            gpu->indexMegaBuffer->UpdateData(mesh.indices.data(), static_cast<uint64_t>(I) * 4, static_cast<uint64_t>(s.megaFirstIndex) * 4);
        } else if (static_cast<uint64_t>(gpu->megaVertexCursor) + V > kMegaVertexCapacity ||
                   static_cast<uint64_t>(gpu->megaIndexCursor) + I > kMegaIndexCapacity) {
            s.megaVertexOffset = 0;
            s.megaFirstIndex = 0;
            s.inMegaBuffer = false;
            LogRendering.Warn("Megabuffer overflow on mesh {} — using legacy path", slot);
        } else {
            // Offsets are kept in elements and turned into bytes only for the copy. The indices
            // are stored unchanged, still counted from the mesh's own first vertex, so a draw from
            // the mega-buffers has to add this vertex offset.
            s.megaVertexOffset = static_cast<int32_t>(gpu->megaVertexCursor);
            s.megaFirstIndex = gpu->megaIndexCursor;
            s.inMegaBuffer = true;
            gpu->vertexMegaBuffer->UpdateData(mesh.vertices.data(), static_cast<uint64_t>(V) * sizeof(Vertex),
                                              static_cast<uint64_t>(gpu->megaVertexCursor) * sizeof(Vertex));
            gpu->indexMegaBuffer->UpdateData(mesh.indices.data(), static_cast<uint64_t>(I) * 4,
                                             static_cast<uint64_t>(gpu->megaIndexCursor) * 4);
            gpu->megaVertexCursor += V;
            gpu->megaIndexCursor += I;
        }
    } else {
        s.megaVertexOffset = 0;
        s.megaFirstIndex = 0;
        s.inMegaBuffer = false;
    }
    if (traced && !inPlace) {
        CreateRTMeshStreams(slot, mesh);
        // Dynamic meshes are rewritten too often to trace.
        if (gpu->meshSlotTags[slot] != 1) BuildMeshBLAS(slot);
        // The closest hits fetch this slot's triangles by its index: its elements must show the
        // new buffers. Frames in flight may still read the set, so wait for them first.
        if (gpu->rt.hitGeometrySet) {
            d.WaitIdle();
            WriteRTHitGeometry(slot, 1);
        }
    }
    return true;
}

uint32_t Renderer::AllocateRuntimeMesh(const MeshData& mesh, uint8_t tag) {
    if (nextRuntimeMeshSlot >= kMeshSlotCount) {
        LogRendering.Warn("AllocateRuntimeMesh: runtime mesh range exhausted ({} slots used)", kMeshSlotCount - kFirstRuntimeSlot);
        return kNoMesh;
    }
    const uint32_t slot = nextRuntimeMeshSlot;
    // Set before the upload because UploadMesh reads the tag to choose between in-place and full
    // upload and to decide on a BLAS.
    if (gpu) gpu->meshSlotTags[slot] = tag;
    if (!UploadMesh(slot, mesh)) {
        LogRendering.Error("AllocateRuntimeMesh: UploadMesh({}) failed", slot);
        return kNoMesh;
    }
    // Advanced only on success, so a slot whose upload failed is handed out again by the next
    // call.
    ++nextRuntimeMeshSlot;
    return slot;
}

// Accepts only slots already handed out; the upper bound is exclusive. The slot keeps the tag it
// was allocated with, and a mesh of a different size is accepted through the full upload.
void Renderer::UpdateRuntimeMesh(uint32_t meshId, const MeshData& mesh) {
    if (meshId < kFirstRuntimeSlot || meshId >= nextRuntimeMeshSlot) {
        LogRendering.Warn("UpdateRuntimeMesh: meshID {} not in runtime range [{},{})", meshId, kFirstRuntimeSlot, nextRuntimeMeshSlot);
        return;
    }
    UploadMesh(meshId, mesh);
}

void Renderer::GetMeshLocalBounds(uint32_t slot, glm::vec3& outMin, glm::vec3& outMax) const {
    if (slot < kFirstRuntimeSlot) {
        const Aabb box = BuiltInMeshLocalBounds(slot);
        outMin = box.min;
        outMax = box.max;
        return;
    }
    if (slot < kMeshSlotCount && gpu && gpu->meshSlots[slot].hasVertices) {
        const MeshSlotGpu& s = gpu->meshSlots[slot];
        outMin = s.boundsMin;
        outMax = s.boundsMax;
        if (gpu->meshSlotTags[slot] == 1) {
            // Grows each side by half the extent plus 0.5, so a flat axis gains thickness too:
            // 0..2 gives e = 1.5 and becomes -1.5..3.5.
            const glm::vec3 e = (outMax - outMin) * 0.5f + 0.5f;
            outMin -= e;
            outMax += e;
        }
        return;
    }
    // Reached by slots out of range or without vertices, whose stored bounds would be a single
    // point at the origin.
    outMin = glm::vec3(-50.0f);
    outMax = glm::vec3(50.0f);
}

} // namespace nyra::rhi
