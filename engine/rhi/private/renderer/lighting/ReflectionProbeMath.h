// The CPU side of the reflection probes: the capture's face cameras and projection, and the
// comparison of the placed probes with the set the last capture saw.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace nyra::rhi {

inline constexpr uint32_t kMaxReflectionProbes = 4;
inline constexpr uint32_t kProbeFaceSize = 256;
inline constexpr uint32_t kProbeMips = 7;

// Face f (+X, -X, +Y, -Y, +Z, -Z) looks along `direction` with `up` as its up vector.
struct ProbeFace {
    glm::vec3 direction;
    glm::vec3 up;
};
const std::array<ProbeFace, 6>& ProbeFaces();

// Left-handed, depth 0..1, 90 degrees, square, near 0.1, far 500, X flipped: with the faces'
// views above, a direction lands on the texel of its face that cube sampling reads for it
// (row 0 of a side face is up; the face images are not turned over).
glm::mat4 ProbeCaptureProjection();
// Left-handed look-at from `eye` along the face's direction.
glm::mat4 ProbeFaceView(uint32_t face, const glm::vec3& eye);

// What the last sync saw: position and radius of each probe, and their count.
struct ProbeSyncCache {
    std::array<glm::vec4, kMaxReflectionProbes> probes{};
    uint32_t count = 0;
};

// The renderer's probe set: positions, radii and the active count.
struct ProbeSet {
    std::array<glm::vec3, kMaxReflectionProbes> positions{};
    std::array<float, kMaxReflectionProbes> radii{};
    uint32_t count = 1;
};

// Takes the first four of `found` (position, radius in xyz, w) into `set`; true when that
// differs from `cache` (NaN counts as different), which then holds the new set. With nothing
// found the set stays as it was, and a cache that held probes is emptied (true).
bool SyncProbeSet(const std::vector<glm::vec4>& found, ProbeSet& set, ProbeSyncCache& cache);

} // namespace nyra::rhi
