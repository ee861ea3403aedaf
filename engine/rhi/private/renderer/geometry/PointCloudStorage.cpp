/*
 * Moves point positions from CPU writers to GPU vertex buffers and lists the entities to draw with
 * them. A writer from MakeUploader fills an entry and marks its id dirty; SyncDirty later takes
 * the dirty ids and uploads those that have a buffer. Both sides are keyed by the same id, so a
 * set needs Add before writes and EnsureBuffer before the sync. GatherPointCloudDraws then looks
 * up each entity's buffer by its target's mesh id.
 */
#include "rhi/private/renderer/geometry/PointCloudStorage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "world/Components.h"
#include "world/World.h"

namespace nyra::rhi {

// Does not mark the id dirty, so the zeroed points reach the GPU only after a later write.
void FaceMeshStorage::Add(uint32_t id, uint32_t capacity) {
    Entry& e = entries[id];
    e.capacity = capacity;
    e.points.assign(capacity, glm::vec3(0.0f));
}

const FaceMeshStorage::Entry* FaceMeshStorage::Find(uint32_t id) const {
    const auto it = entries.find(id);
    return it == entries.end() ? nullptr : &it->second;
}

PointSetSink FaceMeshStorage::MakeUploader() {
    return [this](uint32_t id, const glm::vec3* points, uint32_t count) {
        if (!points || count == 0) return;
        const auto it = entries.find(id);
        if (it == entries.end()) return;
        Entry& e = it->second;
        const uint32_t n = std::min(count, e.capacity);
        if (e.points.size() < e.capacity) e.points.resize(e.capacity);
        // Points past n keep what an earlier, longer write left there.
        std::copy(points, points + n, e.points.begin());
        if (dirtySet.insert(id).second) dirtyList.push_back(id);
    };
}

std::vector<uint32_t> FaceMeshStorage::TakeDirty() {
    std::vector<uint32_t> ids;
    // The list and the set must be emptied together; an id left in the set would never be listed
    // again.
    ids.swap(dirtyList);
    dirtySet.clear();
    return ids;
}

IRHIBuffer* PointCloudGpuState::EnsureBuffer(uint32_t id, uint32_t capacity) {
    // An existing buffer is returned whatever capacity is asked for; it is not resized.
    if (IRHIBuffer* existing = Find(id)) return existing;
    if (!device || capacity == 0) return nullptr;
    std::unique_ptr<IRHIBuffer> buffer =
        device->CreateBuffer(BufferUsage::Vertex, static_cast<uint64_t>(capacity) * sizeof(glm::vec3), nullptr);
    if (!buffer) return nullptr;
    IRHIBuffer* raw = buffer.get();
    buffers[id] = std::move(buffer);
    return raw;
}

IRHIBuffer* PointCloudGpuState::Find(uint32_t id) const {
    const auto it = buffers.find(id);
    return it == buffers.end() ? nullptr : it->second.get();
}

uint32_t PointCloudGpuState::SyncDirty(FaceMeshStorage& storage) {
    // Taken before the device check, so the marks are gone either way. An id without a buffer is
    // not retried until it is written again.
    const std::vector<uint32_t> ids = storage.TakeDirty();
    if (!device) return 0;
    uint32_t uploads = 0;
    for (uint32_t id : ids) {
        IRHIBuffer* buffer = Find(id);
        const FaceMeshStorage::Entry* entry = storage.Find(id);
        if (!buffer || !entry || entry->capacity == 0 || entry->points.empty()) continue;
        // The entry may have been replaced with another capacity since the buffer was made, so the
        // copy is cut to the buffer's size.
        const uint64_t bytes = std::min<uint64_t>(static_cast<uint64_t>(entry->capacity) * sizeof(glm::vec3), buffer->GetSize());
        buffer->UpdateData(entry->points.data(), bytes, 0);
        ++uploads;
    }
    return uploads;
}

void GatherPointCloudDraws(core::World& world, const PointCloudGpuState& gpu, std::vector<PointCloudDraw>& out) {
    world.Each<Transform, VertexStreamSource, VertexStreamTarget>(
        [&](EntityID id, Transform& transform, VertexStreamSource&, VertexStreamTarget& target) {
            IRHIBuffer* buffer = gpu.Find(target.meshId);
            if (!buffer) return;
            out.push_back({id, transform.ToMatrix(), buffer, target.vertexCount, target.meshId});
        });
}

std::vector<glm::vec3> MakeSyntheticFacePoints(uint32_t count) {
    std::vector<glm::vec3> points(count);
    for (uint32_t i = 0; i < count; ++i) {
        // The half step keeps samples off the poles: a count of 2 gives y = 0.5 and -0.5.
        const float y = 1.0f - 2.0f * (static_cast<float>(i) + 0.5f) / static_cast<float>(count);
        // Rounding can push 1 - y * y just below zero, hence the clamp before the root.
        const float r = std::sqrt(std::max(1.0f - y * y, 0.0f));
        const float angle = 2.399963f * static_cast<float>(i);
        points[i] = {0.12f * r * std::cos(angle), 0.15f * y, 0.12f * r * std::sin(angle)};
    }
    return points;
}

} // namespace nyra::rhi
