// The world's table of bodies behind BodyId handles: slot in the low 16 bits, the slot's
// generation in the high 16 bits. A removed body's slot is reused last of all (first freed,
// first reused) and with a new generation, so an old id stays stale for as long as possible.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <BulletCollision/CollisionShapes/btCollisionShape.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "physics/PhysicsTypes.h"
#include "physics/private/TriangleMeshShape.h"

namespace nyra::physics {

// The highest slot count a 16-bit slot field can name.
inline constexpr uint32_t kMaxBodySlots = 0xFFFFu;

struct BodySlot {
    // The library's body, its shape when the body owns one (sphere, box, capsule, hull) and a
    // height field's mesh. Registered triangle meshes belong to the world's mesh table.
    std::unique_ptr<btRigidBody> body;
    std::unique_ptr<btCollisionShape> ownShape;
    std::unique_ptr<TriangleMeshShape> ownMesh;
    // Where the simulated frame (centre of mass, principal axes) sits in the body's own frame:
    // simulated = origin * frame. Identity unless the shape is offset or a hull is off-centre.
    glm::vec3 frameOffset{0.0f};
    glm::quat frameRotation{1.0f, 0.0f, 0.0f, 0.0f};
    bool hasFrame = false;
    uint64_t userData = 0;
    float gravityFactor = 1.0f;
    uint8_t motionType = 0; // 0 static, 1 kinematic, 2 dynamic
    uint8_t layer = 0;
    uint16_t generation = 0;
    bool live = false;
};

class BodyTable {
public:
    // Empties the table; at most `capacity` bodies (clamped to kMaxBodySlots) live at once.
    void Reset(uint32_t capacity);
    // A free slot, marked live with a new generation; none when the table is full.
    std::optional<uint32_t> Acquire();
    // Frees a live slot (its body must already be out of the simulation).
    void Release(uint32_t slot);

    BodySlot* Find(BodyId id);
    const BodySlot* Find(BodyId id) const;
    BodySlot& At(uint32_t slot) { return m_Slots[slot]; }
    BodyId IdOf(uint32_t slot) const { return (static_cast<uint32_t>(m_Slots[slot].generation) << 16) | slot; }
    uint32_t SlotCount() const { return static_cast<uint32_t>(m_Slots.size()); }
    uint32_t LiveCount() const { return m_LiveCount; }
    bool IsFull() const { return m_LiveCount >= m_Capacity; }

private:
    std::vector<BodySlot> m_Slots;
    std::deque<uint32_t> m_Free;
    uint32_t m_Capacity = 0;
    uint32_t m_LiveCount = 0;
};

} // namespace nyra::physics
