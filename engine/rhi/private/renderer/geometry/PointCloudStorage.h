// The point sets of the face demo: CPU positions by id with a dirty list, their GPU vertex
// buffers, and the gathering of the entities that display them. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "rhi/PointCloud.h"
#include "rhi/RHI.h"
#include "world/EntityID.h"

namespace nyra::core {
class World;
}

namespace nyra::rhi {

class FaceMeshStorage {
public:
    struct Entry {
        uint32_t capacity = 0;
        std::vector<glm::vec3> points; // capacity points, zero until written
    };

    // A new id from the counter (the first is 1).
    uint32_t NextId() { return nextId++; }
    // Adds (or replaces) the point set of an id with `capacity` points at the origin.
    void Add(uint32_t id, uint32_t capacity);
    const Entry* Find(uint32_t id) const;

    // The writer of point sets: (id, points, count) copies min(count, capacity) points to the
    // start of the id's entry and marks it dirty once. Nothing for null points, a count of 0 or
    // an id without an entry. Holds the storage by reference: it must outlive the callable.
    PointSetSink MakeUploader();

    // Hands over the dirty ids in the order they were first marked and forgets them.
    std::vector<uint32_t> TakeDirty();
    size_t DirtyCount() const { return dirtyList.size(); }

private:
    std::unordered_map<uint32_t, Entry> entries;
    std::vector<uint32_t> dirtyList;
    std::unordered_set<uint32_t> dirtySet;
    uint32_t nextId = 1;
};

class PointCloudGpuState {
public:
    IRHIDevice* device = nullptr; // not owned
    std::unordered_map<uint32_t, std::unique_ptr<IRHIBuffer>> buffers;

    // The vertex buffer of an id, created with capacity x 12 bytes when missing; null without a
    // device or when it cannot be made.
    IRHIBuffer* EnsureBuffer(uint32_t id, uint32_t capacity);
    IRHIBuffer* Find(uint32_t id) const;
    // Uploads every dirty point set that has a buffer (whole capacity, offset 0); returns how
    // many. The dirty list is emptied even without a device (then 0).
    uint32_t SyncDirty(FaceMeshStorage& storage);
};

struct PointCloudDraw {
    EntityID entity;
    glm::mat4 model{1.0f};
    IRHIBuffer* buffer = nullptr; // not owned
    uint32_t pointCount = 0;
    uint32_t cloudId = 0;
};

// The renderer's side of the face demo: the point-cloud pipeline (null when it could not be
// made; the demo then does nothing), the storage and its GPU buffers.
struct PointCloudRenderer {
    std::unique_ptr<IRHIShader> vertexShader, fragmentShader;
    std::unique_ptr<IRHIPipeline> pipeline;
    FaceMeshStorage storage;
    PointCloudGpuState gpu;
    std::vector<PointCloudDraw> draws; // reused every frame
};

// One record per entity with Transform, VertexStreamSource and VertexStreamTarget whose point
// set has a GPU buffer, in world order; appended to `out`.
void GatherPointCloudDraws(core::World& world, const PointCloudGpuState& gpu, std::vector<PointCloudDraw>& out);

// The synthetic face: `count` points laid on an ellipsoid of radii 0.12, 0.15, 0.12 by the
// golden angle.
std::vector<glm::vec3> MakeSyntheticFacePoints(uint32_t count);

} // namespace nyra::rhi
