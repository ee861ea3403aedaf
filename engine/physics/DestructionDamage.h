// Damage and release of the pieces of a destructible. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

namespace nyra::gameplay {

class DestructibleCollection;

struct DamageRequest {
    glm::vec3 center{0.0f};
    float damage = 0.0f;
    float radius = 0.0f;
};

// Adds damage * (1 - distance / radius) to every intact piece within the radius (full damage at
// the centre; anchored pieces accumulate too). A piece that is not anchored breaks (is released)
// once its damage reaches its threshold. Returns the ids that broke, parents first; empty for a
// radius or damage of 0 or less.
std::vector<uint32_t> ApplyDamage(DestructibleCollection& collection, const DamageRequest& request);

// Releases every intact piece whose chain of parents no longer reaches an anchored piece
// through intact pieces (a released cluster takes its descendants with it). Returns their ids.
std::vector<uint32_t> ReleaseDisconnected(DestructibleCollection& collection);

} // namespace nyra::gameplay
