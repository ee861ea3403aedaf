// The push released pieces get after a detonation. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

namespace nyra::gameplay {

class DestructibleCollection;

enum class ImpulseFieldMode : uint8_t {
    Directional = 0, // every piece along `direction`
    Radial = 1,      // away from `center`; a piece on the centre along `direction`
    Random = 2,      // a direction of its own per piece, from the piece id and `seed`
};                   // other values: zero impulses

struct ImpulseField {
    ImpulseFieldMode mode = ImpulseFieldMode::Radial;
    glm::vec3 center{0.0f};
    glm::vec3 direction{0.0f, 1.0f, 0.0f};
    float magnitude = 0.0f; // at full strength
    float radius = 0.0f;    // linear falloff to 0 at this distance; 0 or less: no falloff
    uint64_t seed = 0;
};

struct PieceImpulse {
    uint32_t id = 0;
    glm::vec3 impulse{0.0f};
};

// One impulse per released piece within reach, parents first (zero vectors included); empty
// when the magnitude is exactly 0.
std::vector<PieceImpulse> ComputeImpulses(const DestructibleCollection& collection, const ImpulseField& field);

} // namespace nyra::gameplay
