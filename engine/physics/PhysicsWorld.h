// The engine's one physics world: rigid bodies made from body descriptions, static height
// fields, registered hull and mesh shapes, and one simulation step per fixed step.
//
//   PhysicsWorld physics;
//   physics.Init(PhysicsSettings{});
//   BodyDesc box; box.shapeType = 1;
//   BodyId id = physics.AddBody(box, {0, 5, 0}, glm::quat(1, 0, 0, 0));
//   physics.Step(1.0f / 60.0f);
//   physics.GetBodyTransform(id, position, rotation);
//
// Main thread only. Every call before Init or after Shutdown does nothing (bodies: kNoBody,
// shape ids: -1) without a log line. Failures return kNoBody or -1 with one Physics line.
// Non-finite input (positions, rotations, sizes, velocities, impulses, forces, gravity) is
// refused with one Physics warning and never reaches the simulation; so are lengths
// (positions, offsets, sizes, hull and mesh points, rays, gravity) beyond 1e8 m.
//
// Shapes are built at 1000 kg/m3; a dynamic body's mass override (mass > 0) scales the
// computed inertia. A body's position is its origin: a shape offset, or the centre of mass of
// a hull that is not centred on the origin, sits inside the body as its description says.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "physics/PhysicsTypes.h"

namespace nyra::physics {

class PhysicsSystem;
struct BulletWorld;

class PhysicsWorld {
public:
    PhysicsWorld();
    ~PhysicsWorld(); // shuts down first
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

    // Builds the simulation with copies of the settings and logs "Physics world initialized
    // (max bodies: {})". True, also when already initialised (the new settings are not taken).
    bool Init(const PhysicsSettings& settings);
    // Destroys every body and shape and logs "Physics world shut down"; nothing when not
    // initialised. Ids from before mean nothing after a later Init.
    void Shutdown();
    bool IsInitialized() const { return m_Initialized; }
    // The settings Init took; SetGravity keeps `gravity` current.
    const PhysicsSettings& GetSettings() const { return m_Settings; }

    // Gravity for every dynamic body (times its gravity factor). Ignored before Init.
    void SetGravity(const glm::vec3& gravity);
    glm::vec3 GetGravity() const { return m_Settings.gravity; }

    // Object layers: eight masks, bit b of mask a set when layers a and b collide; layers 8
    // and above collide with everything. Starts as FF FF FF FF EF FF FF FF (layer 4 does not
    // collide with itself). Pairs the new table forbids stop at once; pairs it allows start
    // touching at the next step. Ignored before Init.
    void SetLayerPair(uint8_t layerA, uint8_t layerB, bool collide);
    // A project's collision matrix: for each row a and each b >= a, the pair (a, b) collides
    // exactly when bit b of row a is set (written into both masks); bits below the diagonal
    // are not read.
    void SetCollisionMatrix(const std::array<uint8_t, 8>& rows);
    // The current masks; all FF before Init.
    std::array<uint8_t, 8> GetLayerMasks() const;

    // Creates and adds a body at `position` with `rotation` (normalised; length 0 is the
    // identity). `bodyId` and `initialVelocity` of the description are not read. kNoBody on
    // failure: an unregistered hull or mesh id, a dynamic triangle mesh, a hull that cannot be
    // built, a size that is not finite and above 0, non-finite or out-of-range input, a mass or
    // inertia too small to invert, or a full world (no line).
    BodyId AddBody(const BodyDesc& desc, const glm::vec3& position, const glm::quat& rotation);
    // A static body of `sampleCount` x `sampleCount` heights (row by row: sample [z][x] sits at
    // offset + scale * (x, height, z)) on layer 5. A sample equal to the largest finite float,
    // NaN or infinite (or placed out of range) is a hole: the triangles touching it have no
    // collision. kNoBody when `samples` is null, the count is below 2 or odd, or every triangle
    // touches a hole.
    BodyId AddHeightField(const float* samples, uint32_t sampleCount, const glm::vec3& offset, const glm::vec3& scale);
    // Continuous collision for a dynamic body that is thin or fast: in a step that carries it
    // further than half its thinnest size, a sphere of most of that size swept along its path
    // stops it at the first surface it meets, so that it cannot pass through a thin wall or
    // floor between two steps. Off for every body until asked for; static and kinematic bodies
    // and stale ids are ignored.
    void SetContinuousCollision(BodyId id, bool enabled);
    bool HasContinuousCollision(BodyId id) const;
    // Takes the body out of the simulation and destroys it; stale ids are ignored.
    void RemoveBody(BodyId id);
    // The body's origin and rotation; outputs untouched for a stale id or before Init.
    void GetBodyTransform(BodyId id, glm::vec3& position, glm::quat& rotation) const;
    // A dynamic body's linear velocity (clamped to 500 m/s; wakes the body unless near zero).
    // Static and kinematic bodies ignore it: a kinematic body moves only where it is placed.
    void SetLinearVelocity(BodyId id, const glm::vec3& velocity);

    // Stores at least 4 points as a hull for shapeType 3; the hull itself is computed by each
    // AddBody that uses it. -1 with an Error line for fewer than 4 points (also before Init)
    // or a point that is not finite or out of range.
    int32_t RegisterConvexHull(const std::vector<glm::vec3>& points);
    // Builds an exact triangle mesh for shapeType 4 from copies of the lists. Indices are taken
    // three at a time (a last incomplete triple is ignored); a triangle naming an index at or
    // past the vertex count is dropped. -1 when nothing is left (no line), or with an Error
    // line for a vertex that is not finite or out of range.
    int32_t RegisterTriangleMesh(const std::vector<glm::vec3>& vertices, const std::vector<uint32_t>& indices);

    // One simulation step of dt seconds (the physics systems' "PhysicsStep"). dt NaN, infinite,
    // 0 or below skips the step; above 0.25 s it is clamped (one warning per Init). A body whose
    // pose or velocity stops being finite is removed with a warning.
    void Step(float dt);

    // The body calls scripts, destruction and visual scripts make; null before Init. Valid
    // until Shutdown.
    PhysicsSystem* GetPhysicsSystem();

    // The entity (or other tag) a body reports in contact events; 0 by default.
    void SetBodyUserData(BodyId id, uint64_t userData);
    uint64_t GetBodyUserData(BodyId id) const;
    bool HasBody(BodyId id) const;
    uint32_t GetBodyCount() const;
    std::optional<BodyProperties> GetBodyProperties(BodyId id) const;

private:
    std::unique_ptr<BulletWorld> m_Impl;
    PhysicsSettings m_Settings;
    bool m_Initialized = false;
};

} // namespace nyra::physics
