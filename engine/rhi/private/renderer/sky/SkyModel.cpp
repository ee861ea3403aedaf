/*
 * Computes stars, clouds and the earth's shadow from positions and directions alone, with no
 * stored state. Hashes of grid cells feed both the star field and the cloud noise; the noise is
 * summed in octaves and shaped into a density by height and coverage. Clouds marches that density
 * along a view ray and takes short steps towards the sun at each sample, while CloudShadow marches
 * it from a point to the sun. The constants are shared with the sky shader, so a change here needs
 * the same change there.
 */
#include "rhi/private/renderer/sky/SkyModel.h"

#include <algorithm>
#include <cmath>

namespace nyra::rhi::sky {

namespace {

// Rounds down, so negative input also lands in 0..1: -0.25 gives 0.75.
float Fract(float x) { return x - std::floor(x); }
glm::vec3 Fract(const glm::vec3& v) { return {Fract(v.x), Fract(v.y), Fract(v.z)}; }
// With e0 above e1 the curve falls instead of rising, which CloudDensity uses for the layer's top.
float Smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}
float Mix(float a, float b, float t) { return a * (1.0f - t) + b * t; }

} // namespace

float Hash3(glm::vec3 p) {
    p = Fract(p * 0.3183099f + glm::vec3(0.1f, 0.2f, 0.3f));
    p = 17.0f * p;
    return Fract(p.x * p.y * p.z * (p.x + p.y + p.z));
}

glm::vec3 Stars(const glm::vec3& dir) {
    const glm::vec3 cell(std::floor(dir.x * 512.0f), std::floor(dir.y * 512.0f), std::floor(dir.z * 512.0f));
    if (Hash3(cell) < 0.995f) return glm::vec3(0.0f);
    // The offsets draw new hash values from the same cell, so brightness (0.6 to 1) and tint do
    // not follow from the star test.
    const float brightness = 0.6f + 0.4f * Hash3(cell + glm::vec3(7.13f, 11.07f, 13.37f));
    const float tint = Hash3(cell + glm::vec3(23.0f, 29.0f, 31.0f));
    const glm::vec3 warm(1.0f, 0.85f, 0.75f), cool(0.85f, 0.9f, 1.0f);
    return (warm * (1.0f - tint) + cool * tint) * brightness;
}

float CloudHash(glm::vec3 p) {
    p = Fract(p * 0.1031f);
    p = p + (p.x * (p.y + 33.33f) + p.y * (p.z + 33.33f) + p.z * (p.x + 33.33f));
    return Fract((p.x + p.y) * p.z);
}

float CloudNoise(const glm::vec3& p) {
    const glm::vec3 i(std::floor(p.x), std::floor(p.y), std::floor(p.z));
    const glm::vec3 f = p - i;
    // These weights have zero slope at the cell borders, which hides the grid.
    const glm::vec3 w = f * f * (3.0f - 2.0f * f);
    auto h = [&](float x, float y, float z) { return CloudHash(i + glm::vec3(x, y, z)); };
    const float x00 = Mix(h(0, 0, 0), h(1, 0, 0), w.x), x10 = Mix(h(0, 1, 0), h(1, 1, 0), w.x);
    const float x01 = Mix(h(0, 0, 1), h(1, 0, 1), w.x), x11 = Mix(h(0, 1, 1), h(1, 1, 1), w.x);
    return Mix(Mix(x00, x10, w.y), Mix(x01, x11, w.y), w.z);
}

float CloudFbm(glm::vec3 p) {
    float sum = 0.0f, amplitude = 0.5f, total = 0.0f;
    for (int octave = 0; octave < 3; ++octave) {
        sum += amplitude * CloudNoise(p);
        total += amplitude;
        amplitude *= 0.5f;
        p = p * 2.07f;
    }
    // The amplitudes sum to 0.875; dividing by that restores the range 0..1.
    return sum / total;
}

float CloudDensity(const glm::vec3& p, float coverage) {
    const float base = CloudFbm(p * 0.045f);
    // Height within the layer, 0 at 18 and 1 at 40. The profile is full from about 24.2 to 30.1
    // and fades to zero at both faces.
    const float h = (p.y - 18.0f) / 22.0f;
    const float profile = Smoothstep(0.0f, 0.28f, h) * Smoothstep(1.0f, 0.55f, h);
    // Coverage sets the noise threshold: at 0.4 only noise above 0.6 makes cloud.
    return std::clamp((base - (1.0f - coverage)) * profile * 4.6f, 0.0f, 1.0f);
}

float CloudShadow(const glm::vec3& p, const glm::vec3& sun, float coverage) {
    // A sun this low would make the divisions by sun.y blow up, so the light counts as unshadowed.
    if (coverage <= 0.0f || sun.y <= 0.01f) return 1.0f;
    const float t0 = std::max((18.0f - p.y) / sun.y, 0.0f);
    const float t1 = (40.0f - p.y) / sun.y;
    if (t1 <= t0) return 1.0f;
    const float dt = (t1 - t0) / 8.0f;
    float depth = 0.0f;
    for (int k = 0; k < 8; ++k) depth += CloudDensity(p + sun * (t0 + (static_cast<float>(k) + 0.5f) * dt), coverage);
    return std::exp(-1.9f * depth * dt);
}

float EarthShadow(const glm::vec3& dir, const glm::vec3& sun) {
    if (sun.y >= 0.0f) return 1.0f;
    if (std::asin(std::clamp(dir.y, -1.0f, 1.0f)) < -0.05f) return 0.0f;
    // Largest opposite the sun: with sun.y at -0.2, that point keeps 0.8.
    const float facing = std::clamp(-(dir.x * sun.x + dir.y * sun.y + dir.z * sun.z), 0.0f, 1.0f);
    return std::clamp(1.0f - std::clamp(-sun.y, 0.0f, 1.0f) * facing, 0.0f, 1.0f);
}

glm::vec3 CloudAmbient(const glm::vec3& sky, float coverage, float earthShadow) {
    return sky * (1.0f - 0.95f * std::clamp(coverage, 0.0f, 1.0f)) * std::clamp(earthShadow, 0.0f, 1.0f);
}

glm::vec4 Clouds(const glm::vec3& origin, const glm::vec3& dir, const glm::vec3& sun, float coverage,
                 const glm::vec3& sky, float earthShadow) {
    if (dir.y < 0.03f) return glm::vec4(0.0f);
    float t0 = (18.0f - origin.y) / dir.y;
    const float t1 = (40.0f - origin.y) / dir.y;
    if (t1 <= 0.0f) return glm::vec4(0.0f);
    // From inside the layer the march starts at the viewer.
    t0 = std::max(t0, 0.0f);
    const float dt = (t1 - t0) / 24.0f;
    float transmittance = 1.0f;
    glm::vec3 scattered(0.0f);
    const glm::vec3 ambient = CloudAmbient(sky, coverage, earthShadow);
    for (int k = 0; k < 24; ++k) {
        const glm::vec3 p = origin + dir * (t0 + (static_cast<float>(k) + 0.5f) * dt);
        const float d = CloudDensity(p, coverage);
        if (d > 0.001f) {
            float lightDepth = 0.0f;
            for (int j = 1; j <= 4; ++j) lightDepth += CloudDensity(p + sun * (2.2f * static_cast<float>(j)), coverage);
            const glm::vec3 lum = glm::vec3(1.0f, 0.95f, 0.86f) * std::exp(-1.5f * lightDepth) * 1.7f * earthShadow + ambient;
            const float s = std::exp(-1.9f * d * dt);
            // Front to back: each step adds the light it scatters, dimmed by the cloud before it.
            scattered += lum * transmittance * (1.0f - s);
            transmittance *= s;
            if (transmittance < 0.02f) break;
        }
    }
    return glm::vec4(scattered, 1.0f - transmittance);
}

} // namespace nyra::rhi::sky
