// Shadow projection maths: the sun's cascade fit, the spot and point light projections, which
// lights get a shadow slot, and the key that lets a spot light keep its atlas tile between
// frames. Pure CPU functions, any thread.
//
// Matrices are column-major and multiply column vectors; views are left-handed look-ats and
// projections map depth to 0..1. The spot and point projections negate the Y scale, the
// cascade projections do not.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "rhi/private/renderer/lighting/SunDirection.h"
#include "world/Components.h"

namespace nyra::rhi {

inline constexpr uint32_t kMaxCascades = 4;
inline constexpr uint32_t kMaxSpotShadows = 16;
inline constexpr uint32_t kMaxPointShadows = 4;
inline constexpr float kShadowNearPlane = 0.1f;

// What the sun pass fills each frame: the active cascade count (1..4 in use), the far
// distance of each cascade (entries past the count are 0) and one light matrix per cascade.
struct CascadeSet {
    uint32_t count = 0;
    std::array<float, 6> farDistances{};
    std::array<glm::mat4, 6> matrices{};
};

// The camera the cascades are fitted to.
struct CascadeCamera {
    glm::mat4 view{1.0f};
    float nearDistance = kShadowNearPlane;
    float fovYDegrees = 60.0f;
    float aspect = 1.0f; // width / height
};

// Six entries: for i < min(count, 6) a blend of the logarithmic and the uniform split at
// i + 1 of n, weighted by lambda; 0 past them.
std::array<float, 6> ComputeCascadeSplits(float nearDistance, float farDistance, uint32_t count, float lambda);

// The eight world corners of a view-projection's frustum (w = 1): near (depth 0) then far
// (depth 1), each in the order (-1,-1), (1,-1), (1,1), (-1,1).
std::array<glm::vec4, 8> ComputeFrustumCorners(const glm::mat4& viewProjection);

// The orthographic light matrix that holds the camera slice of cascade `index`, stored in
// `set` and returned. The identity (and nothing stored) for an index at or past set.count.
glm::mat4 ComputeCascadeViewProj(CascadeSet& set, const glm::vec3& sunDirection, uint32_t index,
                                 const CascadeCamera& camera);

// False for a light whose shadow projection would not be a real matrix: a position that is
// not finite, a zero or non-finite direction, cone angles that are not finite or an outer
// cone outside 0..90 degrees (exclusive), a range that is not finite or not beyond the
// 0.1 m near plane. Such a light gets no shadow tile.
bool HasValidSpotShadow(const SpotLight& light);
// False for a light whose position is not finite or whose radius is not finite or not beyond
// the 0.1 m near plane. Such a light gets no cube.
bool HasValidPointShadow(const PointLight& light);

// The spot light's shadow matrix (field of view twice the outer cone, near 0.1 m, far the
// range); the identity for a light without a valid shadow.
glm::mat4 ComputeSpotShadowViewProj(const SpotLight& light);
// One matrix per cube face in the order +X, -X, +Y, -Y, +Z, -Z (90 degrees, near 0.1 m, far
// the radius); identities for a light without a valid shadow.
std::array<glm::mat4, 6> ComputePointShadowViewProj(const PointLight& light);

// Slots 0..15 (spot) and 0..3 (point) to the shadow-casting lights with valid shadows, in
// list order; -1 for every other light. A light without a slot never uses one up.
std::vector<int32_t> AssignSpotShadowSlots(const std::vector<SpotLight>& lights);
std::vector<int32_t> AssignPointShadowSlots(const std::vector<PointLight>& lights);

// The tile key of a spot light over the bit patterns of its position, direction, range and
// cone angles (colour and intensity do not take part). Never 0.
uint64_t HashLightShadowKey(const SpotLight& light);

} // namespace nyra::rhi
