/*
 * Decides which pieces of a destructible come loose, in two passes that both set the pieces'
 * released flag. ApplyDamage adds damage that fades with distance and releases pieces that reach
 * their threshold. ReleaseDisconnected then follows parent links upwards and releases whatever no
 * longer reaches an anchored piece, so it has to run after the damage. Each returns just the ids
 * it released itself.
 */
#include "physics/DestructionDamage.h"

#include <unordered_map>
#include <unordered_set>

#include <glm/geometric.hpp>

#include "physics/DestructibleCollection.h"

namespace nyra::gameplay {
namespace {

// One memo and one set of ids under evaluation serve a whole ReleaseDisconnected pass.
struct Connectivity {
    DestructibleCollection& collection;
    std::unordered_map<uint32_t, bool> memo;
    std::unordered_set<uint32_t> evaluating;

    // Climbs from parent to parent until an anchored piece, a released or absent parent, or a
    // known answer ends the search.
    bool ConnectedToAnchor(uint32_t id) {
        if (const auto it = memo.find(id); it != memo.end()) return it->second;
        // A cycle of parents reaches no anchor.
        if (evaluating.count(id)) return memo[id] = false;
        evaluating.insert(id);
        bool connected = false;
        if (const DestructiblePiece* piece = collection.FindPiece(id)) {
            if (piece->anchored) {
                connected = true;
            } else {
                const uint32_t parentId = piece->parentId;
                const DestructiblePiece* parent = collection.FindPiece(parentId);
                connected = parent && !parent->released && ConnectedToAnchor(parentId);
            }
        }
        evaluating.erase(id);
        memo[id] = connected;
        return connected;
    }
};

} // namespace

std::vector<uint32_t> ApplyDamage(DestructibleCollection& collection, const DamageRequest& request) {
    std::vector<uint32_t> broken;
    if (request.radius <= 0.0f || request.damage <= 0.0f) return broken;
    for (const DestructiblePiece& copy : collection.GetPiecesSorted()) {
        // The sorted list holds copies, so changes must go to the stored piece.
        DestructiblePiece* piece = collection.FindPiece(copy.id);
        if (!piece || piece->released) continue;
        const float dist = glm::length(piece->center - request.center);
        // With radius 4 and damage 100, a centre 1 away gets a falloff of 0.75 and takes 75; at 4
        // or beyond it takes nothing.
        const float falloff = dist <= 0.0f ? 1.0f : dist >= request.radius ? 0.0f : 1.0f - dist / request.radius;
        if (falloff <= 0.0f) continue;
        piece->damage += falloff * request.damage;
        // Damage adds up over calls, so weak hits can break a piece in the end. An anchored piece
        // collects damage but is not released here.
        if (!piece->anchored && piece->damage >= piece->damageThreshold) {
            piece->released = true;
            broken.push_back(piece->id);
        }
    }
    return broken;
}

std::vector<uint32_t> ReleaseDisconnected(DestructibleCollection& collection) {
    std::vector<uint32_t> released;
    Connectivity connectivity{collection, {}, {}};
    // Parents come first: a piece released here fails the test for all its descendants.
    for (const DestructiblePiece& copy : collection.GetPiecesSorted()) {
        DestructiblePiece* piece = collection.FindPiece(copy.id);
        if (!piece || piece->released || connectivity.ConnectedToAnchor(copy.id)) continue;
        piece->released = true;
        released.push_back(copy.id);
    }
    return released;
}

} // namespace nyra::gameplay
