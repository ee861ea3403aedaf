// CPU statement of the BRDF table's integration: Hammersley points, the GGX half-vector
// sample and the split-sum scale and bias at one (N.V, roughness).
#pragma once

#include <cmath>
#include <cstdint>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace nyra::rhi::reference {

// Estimates the BRDF table's scale and bias by sampling. ReverseBits mirrors an index's 32 bits,
// Hammersley turns that into an even 2D point, ImportanceSampleGGX bends the point into a half
// vector, and IntegrateBrdf averages the reflected directions' weights.
inline uint32_t ReverseBits(uint32_t v) {
    uint32_t r = 0;
    for (int b = 0; b < 32; ++b, v >>= 1) r = (r << 1) | (v & 1u);
    return r;
}

inline glm::vec2 Hammersley(uint32_t i, uint32_t n) {
    return {static_cast<float>(i) / static_cast<float>(n), static_cast<float>(ReverseBits(i)) * 2.3283064e-10f};
}

inline glm::vec3 ImportanceSampleGGX(glm::vec2 xi, glm::vec3 n, float roughness) {
    const float a = roughness * roughness;
    const float phi = 2.0f * 3.14159265358979f * xi.x;
    const float cosTheta = std::sqrt((1.0f - xi.y) / (1.0f + (a * a - 1.0f) * xi.y));
    const float sinTheta = std::sqrt(std::fmax(0.0f, 1.0f - cosTheta * cosTheta));
    // The helper axis must not be parallel to n, or the cross product vanishes and normalize
    // divides by zero. IntegrateBrdf's own normal (0, 0, 1) takes the second axis.
    const glm::vec3 up = std::fabs(n.z) < 0.999f ? glm::vec3(0, 0, 1) : glm::vec3(1, 0, 0);
    const glm::vec3 t = glm::normalize(glm::cross(up, n));
    const glm::vec3 b = glm::cross(n, t);
    return glm::normalize(t * std::cos(phi) * sinTheta + b * std::sin(phi) * sinTheta + n * cosTheta);
}

inline glm::vec2 IntegrateBrdf(float noV, float roughness, uint32_t samples = 1024) {
    const glm::vec3 v(std::sqrt(1.0f - noV * noV), 0.0f, noV);
    const float k = roughness * roughness / 2.0f;
    float a = 0.0f, b = 0.0f;
    for (uint32_t i = 0; i < samples; ++i) {
        const glm::vec3 h = ImportanceSampleGGX(Hammersley(i, samples), glm::vec3(0, 0, 1), roughness);
        const glm::vec3 l = glm::normalize(2.0f * glm::dot(v, h) * h - v);
        const float noL = std::fmax(l.z, 0.0f), noH = std::fmax(h.z, 0.0f), voH = std::fmax(glm::dot(v, h), 0.0f);
        // Directions below the surface add nothing but still count in the final division by
        // samples.
        if (noL <= 0.0f) continue;
        const float g = (noV / (noV * (1.0f - k) + k)) * (noL / (noL * (1.0f - k) + k));
        const float gVis = g * voH / std::fmax(noH * noV, 0.0001f);
        const float fc = std::pow(1.0f - voH, 5.0f);
        // Splitting by fc lets the base reflectance F0 be applied later, as F0 * a + b.
        a += (1.0f - fc) * gVis;
        b += fc * gVis;
    }
    return {a / static_cast<float>(samples), b / static_cast<float>(samples)};
}

} // namespace nyra::rhi::reference
