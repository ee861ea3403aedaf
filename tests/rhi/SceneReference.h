// CPU statements of what the renderer draws, for the GPU tests to hold frames against: ray
// hits on the test shapes, the scene shading (sun, point and spot lights with their
// shadows given as visibilities, the sky ambient and the sky-view specular), bilinear reads of
// read-back tables, and the composite's default display encoding.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/trigonometric.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "MeshEntity.h"
#include "rhi/SceneLighting.h"
#include "rhi/private/renderer/SceneUniforms.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::rhi::reference {

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    glm::ivec4 At(int x, int y) const {
        const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

inline std::optional<Image> LoadPng(const std::string& path) {
    Image img;
    int n = 0;
    stbi_uc* data = stbi_load(path.c_str(), &img.w, &img.h, &n, 4);
    if (!data) return std::nullopt;
    img.px.assign(data, data + static_cast<size_t>(img.w) * img.h * 4);
    stbi_image_free(data);
    return img;
}

struct Hit {
    float t = 1e30f;
    glm::vec3 n{0.0f};
    bool hit = false;
};

// The built-in plane (mesh 1) scaled to 2 halfSize square at height y.
inline void HitPlane(glm::vec3 o, glm::vec3 d, float halfSize, Hit& h, float y = 0.0f) {
    if (std::fabs(d.y) < 1e-6f) return;
    const float t = (y - o.y) / d.y;
    const glm::vec3 p = o + d * t;
    if (t > 0 && t < h.t && std::fabs(p.x) <= halfSize && std::fabs(p.z) <= halfSize) h = {t, {0, 1, 0}, true};
}

// An axis-aligned box (the built-in cube, mesh 0, scaled to twice `half`).
inline void HitBox(glm::vec3 o, glm::vec3 d, glm::vec3 c, glm::vec3 half, Hit& h) {
    float tmin = -1e30f, tmax = 1e30f;
    int axis = 0;
    float sign = 1;
    for (int a = 0; a < 3; ++a) {
        if (std::fabs(d[a]) < 1e-9f) {
            if (o[a] < c[a] - half[a] || o[a] > c[a] + half[a]) return;
            continue;
        }
        float t0 = (c[a] - half[a] - o[a]) / d[a], t1 = (c[a] + half[a] - o[a]) / d[a];
        float s = -1;
        if (t0 > t1) std::swap(t0, t1), s = 1;
        if (t0 > tmin) tmin = t0, axis = a, sign = s;
        tmax = std::min(tmax, t1);
    }
    if (tmin > tmax || tmin <= 0 || tmin >= h.t) return;
    glm::vec3 n(0.0f);
    n[axis] = sign;
    h = {tmin, n, true};
}
inline void HitBox(glm::vec3 o, glm::vec3 d, glm::vec3 c, float half, Hit& h) { HitBox(o, d, c, glm::vec3(half), h); }

inline void HitSphere(glm::vec3 o, glm::vec3 d, glm::vec3 c, float r, Hit& h) {
    const glm::vec3 oc = o - c;
    const float b = glm::dot(oc, d), cc = glm::dot(oc, oc) - r * r, disc = b * b - cc;
    if (disc < 0) return;
    const float t = -b - std::sqrt(disc);
    if (t > 0 && t < h.t) h = {t, glm::normalize(o + d * t - c), true};
}

// True when the segment from `from` to `to` passes through the box.
inline bool SegmentHitsBox(glm::vec3 from, glm::vec3 to, glm::vec3 c, glm::vec3 half) {
    const glm::vec3 d = to - from;
    float tmin = 0.0f, tmax = 1.0f;
    for (int a = 0; a < 3; ++a) {
        if (std::fabs(d[a]) < 1e-9f) {
            if (from[a] < c[a] - half[a] || from[a] > c[a] + half[a]) return false;
            continue;
        }
        float t0 = (c[a] - half[a] - from[a]) / d[a], t1 = (c[a] + half[a] - from[a]) / d[a];
        if (t0 > t1) std::swap(t0, t1);
        tmin = std::max(tmin, t0);
        tmax = std::min(tmax, t1);
    }
    return tmin <= tmax;
}

inline glm::vec3 Brdf(glm::vec3 N, glm::vec3 V, glm::vec3 L, glm::vec3 albedo, float metallic, float roughness) {
    const glm::vec3 F0 = glm::mix(glm::vec3(0.04f), albedo, metallic);
    const glm::vec3 H = glm::normalize(V + L);
    const float a = roughness * roughness, a2 = a * a;
    const float NdotH = std::max(glm::dot(N, H), 0.0f);
    const float dd = NdotH * NdotH * (a2 - 1) + 1;
    const float D = a2 / (3.14159265f * dd * dd);
    const float k = (roughness + 1) * (roughness + 1) / 8;
    const float NdotV = std::max(glm::dot(N, V), 0.0f), NdotL = std::max(glm::dot(N, L), 0.0f);
    const float G = (NdotV / (NdotV * (1 - k) + k)) * (NdotL / (NdotL * (1 - k) + k));
    const float HdotV = std::clamp(std::max(glm::dot(H, V), 0.0f), 0.0f, 1.0f);
    const glm::vec3 F = F0 + (1.0f - F0) * std::pow(1 - HdotV, 5.0f);
    const glm::vec3 specular = F * D * G / (4 * NdotV * NdotL + 0.0001f);
    const glm::vec3 kD = (1.0f - F) * (1 - metallic);
    return (kD * albedo / 3.14159265f + specular) * NdotL;
}

inline float Attenuation(float dist, float radius) {
    float a = 1.0f / (dist * dist + 1.0f);
    if (radius > 0) {
        const float f = std::clamp(1 - dist / radius, 0.0f, 1.0f);
        a *= f * f;
    }
    return a;
}

// A read-back RGBA table (Renderer::ReadAtmosphereTable) with the sampler's bilinear read.
struct Table {
    uint32_t w = 0, h = 0, d = 1;
    std::vector<float> rgba;
    glm::vec4 Texel(int x, int y, int z = 0) const {
        x = std::clamp(x, 0, static_cast<int>(w) - 1);
        y = std::clamp(y, 0, static_cast<int>(h) - 1);
        const size_t i = ((static_cast<size_t>(z) * h + y) * w + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
    // Linear filtering with clamp-to-edge, in double (the GPU's own weights are close to it).
    glm::dvec4 Bilinear(double u, double v) const {
        const double x = u * w - 0.5, y = v * h - 0.5;
        const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        const double fx = x - x0, fy = y - y0;
        const glm::dvec4 a = Texel(x0, y0), b = Texel(x0 + 1, y0), c = Texel(x0, y0 + 1), e = Texel(x0 + 1, y0 + 1);
        return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + e * fx) * fy;
    }
};

// The sky-view table in a direction, as the sky and the scene shaders look it up.
inline glm::vec3 SkyViewAt(const Table& skyView, glm::vec3 dir) {
    double lon = std::atan2(dir.z, dir.x);
    if (lon < 0.0) lon += 2.0 * 3.14159265358979;
    const double lat = std::asin(std::clamp(static_cast<double>(dir.y), -1.0, 1.0));
    return glm::vec3(skyView.Bilinear(lon / (2.0 * 3.14159265358979), (lat + 3.14159265358979 / 2.0) / 3.14159265358979));
}

// How much of each light reaches a point (1 lit, 0 shadowed), in light-list order.
struct Visibility {
    float sun = 1.0f;
    std::vector<float> points, spots;
};

// The full scene shader for a white, non-metallic surface of roughness 0.5 without a lightmap
// or probes; the environment's specular from the sky-view table when one is given.
inline glm::vec3 Shade(const SceneLighting& L, glm::vec3 P, glm::vec3 N, glm::vec3 camera, const Table* skyView = nullptr,
                       const Visibility* visibility = nullptr) {
    const glm::vec3 albedo(1.0f);
    const float metallic = 0.0f, roughness = 0.5f;
    const glm::vec3 V = glm::normalize(camera - P);
    const glm::vec3 sun = SunDirectionOrUp(L.sunDirection);
    const float sunSeen = visibility ? visibility->sun : 1.0f;
    glm::vec3 Lo = Brdf(N, V, sun, albedo, metallic, roughness) * L.sunColor * L.sunIntensity * sunSeen;
    for (size_t i = 0; i < L.pointLights.size(); ++i) {
        const PointLight& p = L.pointLights[i];
        glm::vec3 l = p.position - P;
        const float dist = glm::length(l);
        const float seen = visibility && i < visibility->points.size() ? visibility->points[i] : 1.0f;
        Lo += Brdf(N, V, l / dist, albedo, metallic, roughness) * p.color * p.intensity * Attenuation(dist, p.radius) * seen;
    }
    for (size_t i = 0; i < L.spotLights.size(); ++i) {
        const SpotLight& s = L.spotLights[i];
        glm::vec3 l = s.position - P;
        const float dist = glm::length(l);
        l /= dist;
        const float cosOuter = std::cos(glm::radians(s.outerConeAngle)), cosInner = std::cos(glm::radians(s.innerConeAngle));
        const float x = std::clamp((glm::dot(-l, glm::normalize(s.direction)) - cosOuter) / (cosInner - cosOuter), 0.0f, 1.0f);
        const float seen = visibility && i < visibility->spots.size() ? visibility->spots[i] : 1.0f;
        Lo += Brdf(N, V, l, albedo, metallic, roughness) * s.color * s.intensity * Attenuation(dist, s.range) *
              (x * x * (3 - 2 * x)) * seen;
    }
    glm::vec4 sh[9], ibl;
    ComputeSkyAmbient(sun, 1.0f, 1.0f, sh, ibl);
    const float NoV = std::max(glm::dot(N, V), 0.0f);
    const glm::vec3 F0(0.04f);
    const glm::vec3 Fenv = F0 + (glm::max(glm::vec3(1 - roughness), F0) - F0) * std::pow(1 - NoV, 5.0f);
    const glm::vec3 kDenv = (1.0f - Fenv) * (1 - metallic);
    const glm::vec3 shN = glm::max(glm::vec3(sh[0]) * 0.886227f + glm::vec3(sh[1]) * 1.02333f * N.y, glm::vec3(0.0f));
    const glm::vec3 diffuse = kDenv * shN * albedo;
    glm::vec3 R = glm::reflect(-V, N);
    R = glm::length(R) > 1e-5f ? glm::normalize(R) : glm::vec3(0, 1, 0);
    const glm::vec3 env = skyView ? SkyViewAt(*skyView, R) : glm::vec3(0.0f);
    const glm::vec3 specular = (env + glm::vec3(ibl) * ibl.w) * Fenv * (1 - roughness * roughness);
    return diffuse + specular + Lo;
}

// ACES, then the sRGB encoding, as the composite writes it with its defaults (no exposure,
// vignette, grading or dither).
inline glm::ivec3 Display(glm::vec3 c) {
    glm::ivec3 out;
    for (int i = 0; i < 3; ++i) {
        const float x = c[i];
        float t = std::clamp(x * (2.51f * x + 0.03f) / (x * (2.43f * x + 0.59f) + 0.14f), 0.0f, 1.0f);
        t = t <= 0.0031308f ? 12.92f * t : 1.055f * std::pow(t, 1.0f / 2.4f) - 0.055f;
        out[i] = static_cast<int>(std::lround(t * 255.0f));
    }
    return out;
}

inline EntityID Spawn(core::World& w, uint32_t mesh, glm::vec3 pos, glm::vec3 scale = glm::vec3(1.0f)) {
    return test::SpawnMesh(w, mesh, pos, scale);
}

} // namespace nyra::rhi::reference
