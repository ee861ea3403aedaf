#include "anim/Springs.h"

#include <cmath>

#include "AnimMath.h"

namespace nyra::anim {

float SpringRate(float halflife) {
    // NOTE: a negative half-life (from a file or a script) would make the spring grow without
    // bound, and one of -1e-5 divide by zero; below 0 counts as 0 (NaN too).
    const float h = halflife > 0.0f ? halflife : 0.0f;
    return 2.7725887f / (h + 1e-5f) * 0.5f;
}

float WrapAngle(float angle) {
    float d = std::fmod(angle + detail::kPi, detail::kTwoPi);
    if (d < 0.0f) d += detail::kTwoPi;
    return d - detail::kPi;
}

void DecaySpringDamper(glm::vec3& x, glm::vec3& v, float halflife, float dt) {
    const float y = SpringRate(halflife);
    const float e = std::exp(-y * dt);
    for (int c = 0; c < 3; ++c) {
        const float j1 = v[c] + x[c] * y;
        x[c] = e * (x[c] + j1 * dt);
        v[c] = e * (v[c] - j1 * y * dt);
    }
}

void SpringDamperExact(glm::vec3& x, glm::vec3& v, glm::vec3& a, const glm::vec3& goal, float halflife, float dt) {
    const float y = SpringRate(halflife);
    const float e = std::exp(-y * dt);
    for (int c = 0; c < 3; ++c) {
        const float j0 = v[c] - goal[c];
        const float j1 = a[c] + j0 * y;
        // x + g dt + j0/y + j1/y^2 + e ((-j0 - j1 dt)/y - j1/y^2), gathered so that a step of 0
        // leaves x exactly as it was.
        x[c] = x[c] + goal[c] * dt + (1.0f - e) * (j0 / y + j1 / (y * y)) - e * j1 * dt / y;
        v[c] = goal[c] + e * (j0 + j1 * dt);
        a[c] = e * (a[c] - j1 * y * dt);
    }
}

void SpringDamper(float& x, float& v, float goal, float halflife, float dt) {
    const float y = SpringRate(halflife);
    const float j1 = v + (x - goal) * y;
    const float e = std::exp(-y * dt);
    x = e * ((x - goal) + j1 * dt) + goal;
    v = e * (v - j1 * y * dt);
}

void SpringAngle(float& x, float& v, float goal, float halflife, float dt) {
    const float d = WrapAngle(x - goal);
    const float y = SpringRate(halflife);
    const float j1 = v + d * y;
    const float e = std::exp(-y * dt);
    x = e * (d + j1 * dt) + goal;
    v = e * (v - j1 * y * dt);
}

} // namespace nyra::anim
