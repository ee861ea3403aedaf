/*
 * Turns released pieces into rigid bodies and remembers each body under its piece id. CreateBodies
 * can run after every round of damage, since it passes over pieces that already have a body and
 * adds the missing ones. A piece becomes a box around its vertices, or a sphere when it has too
 * few of them or the box is refused. RemoveBodies undoes this and forgets the ids.
 */
#include "physics/DestructiblePhysicsProxy.h"

#include <algorithm>
#include <limits>

#include <glm/gtc/quaternion.hpp>

#include "physics/DestructibleCollection.h"
#include "physics/PhysicsWorld.h"

namespace nyra::gameplay {
namespace {

physics::BodyDesc PieceBody() {
    physics::BodyDesc desc;
    desc.motionType = 2;
    desc.layer = 8;     // meets every layer
    desc.mass = 0.0f;   // the mass follows from the shape
    return desc;
}

} // namespace

uint32_t DestructiblePhysicsProxy::CreateBodies() {
    if (!physics || !collection) return 0;
    uint32_t created = 0;
    const glm::quat identity(1.0f, 0.0f, 0.0f, 0.0f);
    for (const DestructiblePiece& piece : collection->GetPiecesSorted()) {
        if (!piece.released) continue;
        if (bodyOfPiece.size() <= piece.id) bodyOfPiece.resize(static_cast<size_t>(piece.id) + 1, physics::kNoBody);
        if (bodyOfPiece[piece.id] != physics::kNoBody) continue;
        if (piece.triangles.empty() && !piece.children.empty()) continue; // a pure cluster has no shape
        if (!physics->IsInitialized()) continue;

        physics::BodyDesc sphere = PieceBody();
        sphere.shapeType = 0;
        // The floor of 1 cm keeps a piece with zero radius from asking for an empty sphere.
        sphere.radius = std::max(0.01f, piece.radius);
        physics::BodyDesc shape = sphere;
        const std::vector<uint32_t> verts = collection->PieceVertices(piece);
        if (verts.size() >= 4) {
            glm::vec3 lo(std::numeric_limits<float>::max()), hi(std::numeric_limits<float>::lowest());
            for (uint32_t v : verts) {
                // Measured from the piece's centre, which is where the body is placed.
                const glm::vec3 p = collection->vertices[v] - piece.center;
                lo = glm::min(lo, p);
                hi = glm::max(hi, p);
            }
            shape = PieceBody();
            shape.shapeType = 1;
            // A flat piece still gets 12 cm of thickness.
            shape.halfExtents = glm::max(glm::vec3(0.06f), (hi - lo) * 0.5f);
        }
        physics::BodyId body = physics->AddBody(shape, piece.center, identity);
        // A piece that started as a sphere is not tried twice.
        if (body == physics::kNoBody && shape.shapeType == 1) body = physics->AddBody(sphere, piece.center, identity);
        // The entry stays kNoBody, so the next call tries this piece again.
        if (body == physics::kNoBody) continue;
        // A cell can be a few centimetres thin and leaves fast: swept, it cannot pass through
        // the ground between two steps.
        physics->SetContinuousCollision(body, true);
        bodyOfPiece[piece.id] = body;
        ++created;
    }
    return created;
}

void DestructiblePhysicsProxy::RemoveBodies() {
    if (physics && physics->IsInitialized()) {
        for (physics::BodyId body : bodyOfPiece) {
            if (body != physics::kNoBody) physics->RemoveBody(body);
        }
    }
    // Cleared even when the physics world is already down, so no stale id survives to block a
    // later CreateBodies.
    bodyOfPiece.clear();
}

} // namespace nyra::gameplay
