#include "rhi/private/renderer/lighting/ReflectionProbeMath.h"

#include <algorithm>

#include <glm/geometric.hpp>

namespace nyra::rhi {

const std::array<ProbeFace, 6>& ProbeFaces() {
    static const std::array<ProbeFace, 6> faces = {{
        {{1, 0, 0}, {0, -1, 0}},
        {{-1, 0, 0}, {0, -1, 0}},
        {{0, 1, 0}, {0, 0, 1}},
        {{0, -1, 0}, {0, 0, -1}},
        {{0, 0, 1}, {0, -1, 0}},
        {{0, 0, -1}, {0, -1, 0}},
    }};
    return faces;
}

glm::mat4 ProbeCaptureProjection() {
    constexpr float n = 0.1f, f = 500.0f;
    // NOTE: the face views' up vectors are those of a y-up image; Vulkan's framebuffer rows run
    // down, so the image is turned half a turn (X and Y mirrored) to land where cube sampling
    // looks. One axis flipped either way: the winding stays that of the scene's pipelines.
    glm::mat4 m(0.0f);
    m[0][0] = -1.0f;
    m[1][1] = 1.0f;
    m[2][2] = f / (f - n);
    m[2][3] = 1.0f;
    m[3][2] = -(f * n) / (f - n);
    return m;
}

glm::mat4 ProbeFaceView(uint32_t face, const glm::vec3& eye) {
    const ProbeFace& pf = ProbeFaces()[std::min<uint32_t>(face, 5)];
    const glm::vec3 forward = glm::normalize(pf.direction);
    const glm::vec3 side = glm::normalize(glm::cross(pf.up, forward));
    const glm::vec3 up = glm::cross(forward, side);
    glm::mat4 v(1.0f);
    for (int c = 0; c < 3; ++c) {
        v[c][0] = side[c];
        v[c][1] = up[c];
        v[c][2] = forward[c];
    }
    v[3][0] = -glm::dot(side, eye);
    v[3][1] = -glm::dot(up, eye);
    v[3][2] = -glm::dot(forward, eye);
    return v;
}

bool SyncProbeSet(const std::vector<glm::vec4>& found, ProbeSet& set, ProbeSyncCache& cache) {
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(found.size()), kMaxReflectionProbes);
    if (n == 0) {
        if (cache.count == 0) return false;
        cache = ProbeSyncCache{};
        return true;
    }
    for (uint32_t i = 0; i < n; ++i) {
        set.positions[i] = glm::vec3(found[i]);
        set.radii[i] = found[i].w;
    }
    set.count = n;
    bool changed = cache.count != n;
    for (uint32_t i = 0; i < n && !changed; ++i)
        for (int c = 0; c < 4; ++c)
            if (!(cache.probes[i][c] == found[i][c])) changed = true; // NaN never compares equal
    if (!changed) return false;
    cache = ProbeSyncCache{};
    for (uint32_t i = 0; i < n; ++i) cache.probes[i] = found[i];
    cache.count = n;
    return true;
}

} // namespace nyra::rhi
