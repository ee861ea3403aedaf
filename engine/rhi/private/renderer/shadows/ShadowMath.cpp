/*
 * Turns lights and camera data into the matrices, slots and keys that the shadow passes work with.
 * For the sun, the distances from ComputeCascadeSplits must be in the CascadeSet before
 * ComputeCascadeViewProj unprojects a slice's corners and fits a box around them in light space.
 * For spot and point lights the same validity test guards both slot assignment and projection, so
 * a light that holds a slot also gets a real projection. Nothing is kept between calls; the
 * caller's CascadeSet is the one object written to.
 */
#include "rhi/private/renderer/shadows/ShadowMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <glm/matrix.hpp>
#include <glm/trigonometric.hpp>

namespace nyra::rhi {

namespace {

bool Finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A perspective matrix with depth 0..1 (w taken from view depth); yScale carries the sign.
glm::mat4 Perspective(float xScale, float yScale, float nearDistance, float farDistance) {
    glm::mat4 m(0.0f);
    m[0][0] = xScale;
    m[1][1] = yScale;
    // With w equal to view depth, z = near gives 0, and z = far gives far / far = 1. Near and far
    // must differ.
    m[2][2] = farDistance / (farDistance - nearDistance);
    m[2][3] = 1.0f;
    m[3][2] = -farDistance * nearDistance / (farDistance - nearDistance);
    return m;
}

uint32_t Bits(float f) {
    uint32_t u = 0;
    // Copies the bits instead of converting the value, so 0.0 and -0.0 differ; for a tile key that
    // costs one redraw at most.
    std::memcpy(&u, &f, sizeof u);
    return u;
}

} // namespace

std::array<float, 6> ComputeCascadeSplits(float nearDistance, float farDistance, uint32_t count, float lambda) {
    std::array<float, 6> splits{};
    // A count of 0 skips the loop and leaves all six entries 0.
    const uint32_t n = std::min<uint32_t>(count, 6);
    for (uint32_t i = 1; i <= n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        const float logarithmic = nearDistance * std::pow(farDistance / nearDistance, t);
        const float uniform = nearDistance + (farDistance - nearDistance) * t;
        // For 0.1 to 1000 with four cascades and lambda 0.5, the first split has logarithmic 1 and
        // uniform 250.075, giving about 125.5; the last is 1000 in both.
        splits[i - 1] = lambda * logarithmic + (1.0f - lambda) * uniform;
    }
    return splits;
}

std::array<glm::vec4, 8> ComputeFrustumCorners(const glm::mat4& viewProjection) {
    static constexpr float kXY[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    const glm::mat4 inverse = glm::inverse(viewProjection);
    std::array<glm::vec4, 8> corners;
    for (int depth = 0; depth < 2; ++depth)
        for (int i = 0; i < 4; ++i) {
            const glm::vec4 p = inverse * glm::vec4(kXY[i][0], kXY[i][1], static_cast<float>(depth), 1.0f);
            // Dividing by w undoes the perspective and gives points with w = 1.
            corners[depth * 4 + i] = p / p.w;
        }
    return corners;
}

glm::mat4 ComputeCascadeViewProj(CascadeSet& set, const glm::vec3& sunDirection, uint32_t index,
                                 const CascadeCamera& camera) {
    if (index >= set.count || index >= set.matrices.size()) return glm::mat4(1.0f);
    // Each slice starts where the previous one ends, so farDistances must be filled up to this
    // index.
    const float sliceNear = index == 0 ? camera.nearDistance : set.farDistances[index - 1];
    const float sliceFar = set.farDistances[index];
    const float t = std::tan(glm::radians(camera.fovYDegrees) * 0.5f);
    const glm::mat4 slice = Perspective(1.0f / (t * camera.aspect), 1.0f / t, sliceNear, sliceFar);
    const std::array<glm::vec4, 8> corners = ComputeFrustumCorners(slice * camera.view);

    glm::vec3 centre(0.0f);
    for (const glm::vec4& c : corners) centre += glm::vec3(c);
    centre /= 8.0f;
    const glm::vec3 L = SunDirectionOrUp(sunDirection);
    // A look-at needs an up vector that is not parallel to the view direction, so a nearly
    // vertical sun switches from Y to Z.
    const glm::vec3 up = std::fabs(L.y) > 0.99f ? glm::vec3(0, 0, 1) : glm::vec3(0, 1, 0);
    // The distance of 100 does not limit the shadows: the box below is measured from the corners,
    // wherever they fall.
    const glm::mat4 lightView = glm::lookAtLH(centre + 100.0f * L, centre, up);

    glm::vec3 lo(std::numeric_limits<float>::max()), hi(-std::numeric_limits<float>::max());
    for (const glm::vec4& c : corners) {
        const glm::vec3 p(lightView * c);
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    // Casters between the slice and the sun still throw their shadows into it.
    const float zNear = lo.z - 2.0f * (hi.z - lo.z);
    // Scale and offset map lo to -1 and hi to 1 in x and y, and zNear to 0 and hi.z to 1 in z.
    glm::mat4 ortho(1.0f);
    ortho[0][0] = 2.0f / (hi.x - lo.x);
    ortho[1][1] = 2.0f / (hi.y - lo.y);
    ortho[2][2] = 1.0f / (hi.z - zNear);
    ortho[3][0] = -(lo.x + hi.x) / (hi.x - lo.x);
    ortho[3][1] = -(lo.y + hi.y) / (hi.y - lo.y);
    ortho[3][2] = -zNear / (hi.z - zNear);
    set.matrices[index] = ortho * lightView;
    return set.matrices[index];
}

bool HasValidSpotShadow(const SpotLight& light) {
    // A NaN or infinite component makes the length non-finite, so this one value covers the whole
    // direction.
    const float length = glm::length(light.direction);
    return Finite(light.position) && std::isfinite(length) && length > 1e-6f && std::isfinite(light.innerConeAngle) &&
           std::isfinite(light.outerConeAngle) && light.outerConeAngle > 0.0f && light.outerConeAngle < 90.0f &&
           std::isfinite(light.range) && light.range > kShadowNearPlane;
}

bool HasValidPointShadow(const PointLight& light) {
    return Finite(light.position) && std::isfinite(light.radius) && light.radius > kShadowNearPlane;
}

glm::mat4 ComputeSpotShadowViewProj(const SpotLight& light) {
    if (!HasValidSpotShadow(light)) return glm::mat4(1.0f);
    // NOTE: the up vector is chosen from the normalised direction: a short straight-down
    // direction such as (0, -0.5, 0) would otherwise pair with +Y and give a NaN view.
    const glm::vec3 dir = glm::normalize(light.direction);
    const glm::vec3 up = std::fabs(dir.y) > 0.99f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
    const glm::mat4 view = glm::lookAtLH(light.position, light.position + dir, up);
    // The outer angle is already half the cone, so it is not halved again: 45 degrees gives t = 1.
    const float t = std::tan(glm::radians(light.outerConeAngle));
    return Perspective(1.0f / t, -1.0f / t, kShadowNearPlane, light.range) * view;
}

std::array<glm::mat4, 6> ComputePointShadowViewProj(const PointLight& light) {
    std::array<glm::mat4, 6> faces;
    faces.fill(glm::mat4(1.0f));
    if (!HasValidPointShadow(light)) return faces;
    static const glm::vec3 kDir[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // The two Y faces look along the usual up axis and need a Z axis as up instead.
    static const glm::vec3 kUp[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}};
    // A scale of 1 is 1 / tan(45 degrees), so the six faces meet without gaps.
    const glm::mat4 projection = Perspective(1.0f, -1.0f, kShadowNearPlane, light.radius);
    for (int f = 0; f < 6; ++f) faces[f] = projection * glm::lookAtLH(light.position, light.position + kDir[f], kUp[f]);
    return faces;
}

std::vector<int32_t> AssignSpotShadowSlots(const std::vector<SpotLight>& lights) {
    std::vector<int32_t> slots(lights.size(), -1);
    int32_t next = 0;
    // The validity test comes before next++, so an unusable light leaves no hole; once all slots
    // are taken, later lights stay at -1.
    for (size_t i = 0; i < lights.size(); ++i)
        if (lights[i].castShadows && next < static_cast<int32_t>(kMaxSpotShadows) && HasValidSpotShadow(lights[i]))
            slots[i] = next++;
    return slots;
}

std::vector<int32_t> AssignPointShadowSlots(const std::vector<PointLight>& lights) {
    std::vector<int32_t> slots(lights.size(), -1);
    int32_t next = 0;
    for (size_t i = 0; i < lights.size(); ++i)
        if (lights[i].castShadows && next < static_cast<int32_t>(kMaxPointShadows) && HasValidPointShadow(lights[i]))
            slots[i] = next++;
    return slots;
}

uint64_t HashLightShadowKey(const SpotLight& light) {
    const float values[9] = {light.position.x,  light.position.y,  light.position.z,
                             light.direction.x, light.direction.y, light.direction.z,
                             light.range,       light.innerConeAngle, light.outerConeAngle};
    uint64_t h = 0xcbf29ce484222325ull;
    for (float v : values) {
        // Each value is mixed with the hash so far, so the order counts: swapping two different
        // values normally changes the key.
        uint64_t z = (h ^ static_cast<uint64_t>(Bits(v))) + 0x9e3779b97f4a7c15ull;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        h = z ^ (z >> 31);
    }
    // Setting the lowest bit keeps the key from being 0, the value that marks an empty cache
    // entry.
    return h | 1u;
}

} // namespace nyra::rhi
