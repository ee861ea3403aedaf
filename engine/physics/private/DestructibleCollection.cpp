/*
 * Stores the pieces of a destructible in one array, with a table from piece id to array position,
 * so ids may be sparse and lookups take constant time. AddPiece keeps the table and the parents'
 * child lists in step, and the queries read from them. Sorted results make the order independent
 * of insertion.
 */
#include "physics/DestructibleCollection.h"

#include <algorithm>

namespace nyra::gameplay {

void DestructibleCollection::AddPiece(DestructiblePiece piece) {
    // Adding id 5 to an empty table makes six entries, and the unused ones hold kNoPiece.
    if (pieceIndexById.size() <= piece.id) pieceIndexById.resize(static_cast<size_t>(piece.id) + 1, kNoPiece);
    const uint32_t id = piece.id;
    const uint32_t parentId = piece.parentId;
    if (pieceIndexById[id] == kNoPiece) {
        pieceIndexById[id] = static_cast<uint32_t>(pieces.size());
        pieces.push_back(std::move(piece));
    } else {
        // A known id keeps its array position, but its child list becomes that of the new piece.
        pieces[pieceIndexById[id]] = std::move(piece);
    }
    // The link is made when the parent is already stored, so add parents before children. The
    // lookup follows push_back because growth moves the pieces.
    if (DestructiblePiece* parent = FindPiece(parentId)) {
        if (std::find(parent->children.begin(), parent->children.end(), id) == parent->children.end())
            parent->children.push_back(id);
    }
}

DestructiblePiece* DestructibleCollection::FindPiece(uint32_t id) {
    if (id >= pieceIndexById.size() || pieceIndexById[id] == kNoPiece) return nullptr;
    return &pieces[pieceIndexById[id]];
}

const DestructiblePiece* DestructibleCollection::FindPiece(uint32_t id) const {
    return const_cast<DestructibleCollection*>(this)->FindPiece(id);
}

std::vector<DestructiblePiece> DestructibleCollection::GetPiecesSorted() const {
    std::vector<DestructiblePiece> sorted = pieces;
    std::sort(sorted.begin(), sorted.end(), [](const DestructiblePiece& a, const DestructiblePiece& b) {
        return a.level != b.level ? a.level < b.level : a.id < b.id;
    });
    return sorted;
}

std::vector<uint32_t> DestructibleCollection::GetLeafIds() const {
    std::vector<uint32_t> ids;
    for (const DestructiblePiece& piece : pieces) {
        if (piece.children.empty()) ids.push_back(piece.id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<uint32_t> DestructibleCollection::PieceVertices(const DestructiblePiece& piece) const {
    std::vector<uint32_t> out;
    std::vector<bool> seen(vertices.size(), false);
    for (uint32_t t : piece.triangles) {
        const size_t first = static_cast<size_t>(t) * 3;
        // Triangle 1 needs indices 3 to 5, so a list of five skips it.
        if (first + 2 >= indices.size()) continue;
        for (size_t corner = 0; corner < 3; ++corner) {
            const uint32_t v = indices[first + corner];
            if (v >= vertices.size() || seen[v]) continue;
            // Marking vertices as seen returns a shared corner once, in order of first use.
            seen[v] = true;
            out.push_back(v);
        }
    }
    return out;
}

} // namespace nyra::gameplay
