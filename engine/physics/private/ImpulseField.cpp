/*
 * Works out the impulse a field gives to the released pieces of a collection, returning piece ids
 * and vectors without applying them. Strength falls linearly from the centre to the radius; the
 * mode sets only the direction.
 */
#include "physics/ImpulseField.h"

#include <random>

#include <glm/geometric.hpp>

#include "physics/DestructibleCollection.h"

namespace nyra::gameplay {
namespace {

glm::vec3 NormalizedOrZero(const glm::vec3& v) {
    const float length = glm::length(v);
    return length > 0.0f ? v / length : glm::vec3(0.0f);
}

// A direction of the piece's own that the same id and seed always give.
glm::vec3 RandomDirection(uint32_t id, uint64_t seed) {
    // Mixing the id into the seed gives each piece its own sequence, so the result does not depend
    // on which pieces were visited before.
    std::mt19937_64 generator(seed ^ (static_cast<uint64_t>(id) * 0x9E3779B97F4A7C15ull));
    std::uniform_real_distribution<float> spread(-1.0f, 1.0f);
    glm::vec3 v;
    v.z = spread(generator);
    v.y = spread(generator);
    v.x = spread(generator);
    return NormalizedOrZero(v);
}

} // namespace

std::vector<PieceImpulse> ComputeImpulses(const DestructibleCollection& collection, const ImpulseField& field) {
    std::vector<PieceImpulse> impulses;
    if (field.magnitude == 0.0f) return impulses;
    for (const DestructiblePiece& piece : collection.GetPiecesSorted()) {
        if (!piece.released) continue;
        const glm::vec3 d = piece.center - field.center;
        const float dist = glm::length(d);
        // With radius 4 and magnitude 10, a piece 1 away gets 0.75 * 10 = 7.5, and one at 4 or
        // beyond gets nothing. A radius of 0 or less means no limit and full strength everywhere.
        const float falloff = field.radius <= 0.0f ? 1.0f : dist >= field.radius ? 0.0f : 1.0f - dist / field.radius;
        if (falloff <= 0.0f) continue;
        glm::vec3 direction(0.0f);
        switch (field.mode) {
        case ImpulseFieldMode::Radial:
            direction = glm::dot(d, d) > 0.0f ? d / dist : glm::vec3(0.0f);
            // A piece on the centre has no "away": it goes along the field's direction.
            if (direction == glm::vec3(0.0f)) direction = NormalizedOrZero(field.direction);
            break;
        case ImpulseFieldMode::Directional: direction = NormalizedOrZero(field.direction); break;
        case ImpulseFieldMode::Random: direction = RandomDirection(piece.id, field.seed); break;
        default: break;
        }
        // A zero direction, as from a field direction of length 0, still adds an entry with a zero
        // impulse.
        impulses.push_back({piece.id, direction * (falloff * field.magnitude)});
    }
    return impulses;
}

} // namespace nyra::gameplay
