// Fracture: one call turns an axis-aligned box, an impact point and a settings record into a
// list of debris boxes (position, size, mass, initial velocity). The pieces are plain data; the
// caller decides what to make of them (r.fracture.test makes dynamic rigid bodies).
//
//   FractureManager fracture;                       // seed 1337
//   FractureSettings settings{FracturePattern::Scatter, 24, 1.0f, 4.0f};
//   FractureResult result = fracture.Fracture(settings, centre, {1, 1, 1}, centre, {0, 1, 0});
//
// The output depends only on the inputs and `seed`: every call reseeds the thread's generator,
// so the same call gives the same pieces, bit for bit, whatever ran before it on the thread.
// Draws are MT19937 outputs v turned into (v >> 8) * 2^-24; a vec3 is drawn z, then y, then x.
// Main thread (the generator is per thread).
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "world/Components.h"

namespace nyra::physics {

// The debris tag of the entity world: `lifetime` seconds (0 or less: never expires), `age`
// advanced by "FractureUpdate", a third word no code reads (spawners set it to 0).
using FractureDebris = ::nyra::FractureDebris;

enum class FracturePattern : uint8_t {
    Scatter = 0,   // random points in the box, pushed away from the impact point
    Grid = 1,      // a regular grid of cells over the box, pushed away from its centre
    Ring = 2,      // a ring of pieces around the impact point
    DenseGrid = 3, // the grid asked for twice the piece count
};                 // any other value: no pieces

struct FractureSettings {
    FracturePattern pattern = FracturePattern::Scatter;
    uint32_t pieceCount = 0;
    float pieceMass = 1.0f;
    float force = 0.0f; // speed scale of the initial velocities, m/s
};

struct FracturePiece {
    glm::vec3 position{0.0f}; // centre, relative to the box centre
    glm::vec3 halfExtents{0.0f};
    float mass = 1.0f;
    glm::vec3 velocity{0.0f};
};

struct FractureResult {
    std::vector<FracturePiece> pieces; // in generation order
    glm::vec3 impactPoint{0.0f};
    glm::vec3 impactDirection{0.0f}; // copied; the fracture does not use it
    float totalMass = 0.0f;          // pieceCount * pieceMass as asked for, whatever was produced
};

class FractureManager {
public:
    static constexpr uint32_t kDefaultSeed = 1337;

    // Never fails: a count of 0 or an unknown pattern gives no pieces.
    FractureResult Fracture(const FractureSettings& settings, const glm::vec3& boxCenter, const glm::vec3& boxHalfExtents,
                            const glm::vec3& impactPoint, const glm::vec3& impactDirection);

    // Lowered by "FractureUpdate" for each expired debris it destroys, never below 0; nothing
    // in the engine raises it.
    uint32_t liveDebrisCount = 0;
    // The seed of every fracture.
    uint32_t seed = kDefaultSeed;
};

} // namespace nyra::physics
