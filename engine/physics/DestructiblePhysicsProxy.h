// The link between one destructible and the physics world: a body per released piece, kept by
// piece id. Bodies are dynamic, on layer 8 (meets every layer), placed at the piece's centre,
// with continuous collision (thin pieces cannot tunnel through thin ground).
// Every body call is made only while the physics world is initialised. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "physics/PhysicsTypes.h"

namespace nyra::physics {
class PhysicsWorld;
}

namespace nyra::gameplay {

class DestructibleCollection;

struct DestructiblePhysicsProxy {
    physics::PhysicsWorld* physics = nullptr;        // not owned
    DestructibleCollection* collection = nullptr;    // the owner, once bound
    // Piece id -> body, physics::kNoBody where there is none. Grows on demand.
    std::vector<physics::BodyId> bodyOfPiece;

    // A body for every released piece that has none, except pure clusters (no triangles but
    // children): a box over the piece's vertices (at least 0.06 half extent per axis), or a
    // sphere (radius at least 0.01) when it has fewer than 4 vertices or the box is refused.
    // Returns how many were made; 0 without a physics world or a collection.
    uint32_t CreateBodies();
    // Removes every recorded body (while the physics world is initialised) and forgets them all.
    void RemoveBodies();
    // The piece's body, or physics::kNoBody.
    physics::BodyId BodyOf(uint32_t pieceId) const {
        return pieceId < bodyOfPiece.size() ? bodyOfPiece[pieceId] : physics::kNoBody;
    }
};

} // namespace nyra::gameplay
