// One destructible object: a triangle mesh shared out to a hierarchy of pieces. The root (id 0)
// holds the whole mesh, its children each one part, possibly over several levels. Damage
// accumulates in pieces (DestructionDamage.h); a released piece gets a body through the
// collection's physics proxy. The mesh bounds, splits and shapes the pieces; it is never drawn.
// Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include <glm/vec3.hpp>

#include "physics/DestructiblePhysicsProxy.h"
#include "world/EntityID.h"

namespace nyra::gameplay {

inline constexpr uint32_t kNoPiece = 0xFFFFFFFFu;

struct DestructiblePiece {
    uint32_t id = 0;               // unique in its collection; the root is 0
    uint32_t parentId = kNoPiece;
    uint32_t level = 0;            // the root is 0, a child its parent's level + 1
    glm::vec3 center{0.0f};
    float mass = 0.0f;
    float radius = 0.0f;           // bounding sphere around `center`
    float damage = 0.0f;           // accumulated; only grows
    float damageThreshold = 1.0f;  // breaks when `damage` reaches it
    bool anchored = false;         // never breaks; holds its descendants in place
    bool released = false;         // once true, for good
    std::vector<uint32_t> children;
    std::vector<uint32_t> triangles; // triangle t is indices[3t .. 3t+2]
};

class DestructibleCollection {
public:
    DestructibleCollection() = default;
    // The physics proxy points back at its collection: neither is copied nor moved.
    DestructibleCollection(const DestructibleCollection&) = delete;
    DestructibleCollection& operator=(const DestructibleCollection&) = delete;

    // Adds the piece, or replaces the piece with the same id, and links it into its parent's
    // children (once) when the parent exists.
    void AddPiece(DestructiblePiece piece);
    // The live piece with this id, or null.
    DestructiblePiece* FindPiece(uint32_t id);
    const DestructiblePiece* FindPiece(uint32_t id) const;
    // A copy of every piece sorted by (level, id): parents before children. Each pass walks
    // this order and reads or writes the live piece with the same id.
    std::vector<DestructiblePiece> GetPiecesSorted() const;
    // Ascending ids of the pieces without children.
    std::vector<uint32_t> GetLeafIds() const;
    // The vertex numbers of the piece's triangles, each once, in first-use order; triangles
    // that run past `indices` and vertex numbers past `vertices` are skipped.
    std::vector<uint32_t> PieceVertices(const DestructiblePiece& piece) const;

    std::vector<glm::vec3> vertices; // world space
    std::vector<uint32_t> indices;   // three per triangle
    std::vector<DestructiblePiece> pieces;
    std::vector<uint32_t> pieceIndexById; // id -> position in `pieces`, kNoPiece where none
    DestructiblePhysicsProxy physicsProxy;
    glm::vec3 origin{0.0f};           // the point it was built around
    std::vector<uint32_t> leafIds;    // the pieces shown as entities and simulated once released
    std::map<uint32_t, EntityID> entityOfPiece;
};

} // namespace nyra::gameplay
