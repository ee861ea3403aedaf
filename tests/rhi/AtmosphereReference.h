// The atmosphere tables' contracts integrated on the CPU in double precision, texel by texel,
// for the GPU tables to be held against. Each stage that reads an earlier table reads the
// GPU's own copy of it (bilinear, clamped), so that every stage is checked on its own.
#pragma once

#include <algorithm>
#include <cmath>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "SceneReference.h"

namespace nyra::rhi::reference {

namespace atmosphere {

// Recomputes single texels of four lookup tables for light in a planet's air, in metres from the
// planet's centre. TransmittanceTexel needs no other table; the multiple-scattering and aerial
// texels read a transmittance table, and the sky view reads that and a multiple-scattering table.
// These three share one march: 16 midpoint samples, running depths for Rayleigh and Mie, and
// sunlight looked up by the sample's height and sun angle.
constexpr double kGround = 6371000.0, kTop = 6471000.0, kHeight = 100000.0;
constexpr double kRayleighHeight = 7994.0, kMieHeight = 1200.0, kMie = 2.1e-5, kG = 0.76;
constexpr double kPi = 3.14159265358979323846;
inline glm::dvec3 Rayleigh() { return {5.5e-6, 1.3e-5, 2.24e-5}; }

// Far root of the ray against the top sphere, with mu the cosine between the ray and straight up.
// From h = 0 and mu = 1 it gives 100000; the max keeps rounding from putting a negative number
// under the root.
inline double DistanceToTop(double h, double mu) {
    const double r = kGround + h;
    return -r * mu + std::sqrt(std::max(r * r * (mu * mu - 1.0) + kTop * kTop, 0.0));
}
// -1 when the ray misses the ground; 0 for a ray that starts on it going down.
inline double DistanceToGround(double h, double mu) {
    if (mu >= 0.0) return -1.0;
    const double r = kGround + h, b = r * mu, c = h * (kGround + r);
    const double disc = b * b - c;
    if (disc < 0.0) return -1.0;
    // Near root, written so that nothing cancels: -b - sqrt(disc) would subtract two nearly equal
    // numbers close to the ground. Straight down from h = 100 it is 1274210000 / (6371100 +
    // 6371000) = 100.
    return c / (-b + std::sqrt(disc));
}
inline double Height(const glm::dvec3& p) { return glm::length(p) - kGround; }
inline glm::dvec3 Extinction(double depthR, double depthM) {
    return glm::exp(-(Rayleigh() * depthR + glm::dvec3(kMie * depthM)));
}
inline glm::dvec2 LutCoord(double mu, double h) {
    return {std::clamp(mu * 0.5 + 0.5, 0.0, 1.0), std::clamp(h / kHeight, 0.0, 1.0)};
}
inline glm::dvec3 Lookup(const Table& t, double mu, double h) {
    const glm::dvec2 uv = LutCoord(mu, h);
    return glm::dvec3(t.Bilinear(uv.x, uv.y));
}
inline double RayleighPhase(double c) { return 3.0 / (16.0 * kPi) * (1.0 + c * c); }
// Here c is the cosine between view ray and sun, so the lobe peaks toward the sun: about 2.43 at c
// = 1 against 0.006 at c = -1.
inline double MiePhase(double c) { return (1.0 - kG * kG) / (4.0 * kPi * std::pow(1.0 + kG * kG - 2.0 * kG * c, 1.5)); }

} // namespace atmosphere

inline glm::dvec4 TransmittanceTexel(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    using namespace atmosphere;
    // Dividing by w - 1 and h - 1 puts the outer texels exactly on mu = -1 and 1 and on heights 0
    // and kHeight, so both sizes must exceed 1.
    const double mu = 2.0 * x / (w - 1.0) - 1.0, height = kHeight * y / (h - 1.0);
    if (DistanceToGround(height, mu) >= 0.0) return {0, 0, 0, 1};
    const double length = DistanceToTop(height, mu), dx = length / 64.0;
    const glm::dvec3 origin(0.0, kGround + height, 0.0), dir(std::sqrt(std::max(0.0, 1.0 - mu * mu)), mu, 0.0);
    double depthR = 0.0, depthM = 0.0;
    for (int i = 0; i < 64; ++i) {
        const double hs = Height(origin + dir * ((i + 0.5) * dx));
        if (hs < 0.0) continue;
        depthR += std::exp(-hs / kRayleighHeight) * dx;
        depthM += std::exp(-hs / kMieHeight) * dx;
    }
    return glm::dvec4(Extinction(depthR, depthM), 1.0);
}

inline glm::dvec4 MultiScatteringTexel(uint32_t x, uint32_t y, uint32_t size, const Table& transmittance) {
    using namespace atmosphere;
    const double muSun = 2.0 * x / (size - 1.0) - 1.0, height = kHeight * y / (size - 1.0);
    const glm::dvec3 sun(std::sqrt(std::max(0.0, 1.0 - muSun * muSun)), muSun, 0.0), origin(0.0, kGround + height, 0.0);
    glm::dvec3 L2(0.0), f(0.0);
    for (int i = 0; i < 32; ++i) {
        // Even steps in yy, from 0.96875 down to -0.96875, cut the sphere into bands of equal
        // area, so a plain mean over the 32 directions stands for the integral.
        const double yy = 1.0 - 2.0 * (i + 0.5) / 32.0, radial = std::sqrt(std::max(0.0, 1.0 - yy * yy));
        const glm::dvec3 dir(radial * std::cos(2.3999631 * i), yy, radial * std::sin(2.3999631 * i));
        const double ground = DistanceToGround(height, dir.y);
        const double dt = (ground >= 0.0 ? ground : DistanceToTop(height, dir.y)) / 16.0;
        double depthR = 0.0, depthM = 0.0;
        for (int k = 0; k < 16; ++k) {
            const glm::dvec3 p = origin + dir * ((k + 0.5) * dt);
            const double hs = std::max(Height(p), 0.0);
            const double rho = std::exp(-hs / kRayleighHeight), mie = std::exp(-hs / kMieHeight);
            // Light from the middle of a step crosses only half of it, so half the step's depth is
            // added here and the whole step only afterwards.
            const glm::dvec3 path = Extinction(depthR + 0.5 * dt * rho, depthM + 0.5 * dt * mie);
            depthR += rho * dt;
            depthM += mie * dt;
            const glm::dvec3 sunT = Lookup(transmittance, glm::dot(glm::normalize(p), sun), hs);
            const glm::dvec3 scattering = Rayleigh() * rho + glm::dvec3(kMie * mie);
            L2 += path * scattering * sunT * (dt / (4.0 * kPi));
            f += path * scattering * dt;
        }
    }
    L2 /= 32.0;
    f /= 32.0;
    // f is the share scattered again at each bounce, so the series 1 + f + f^2 + ... sums to 1 /
    // (1 - f): f = 0.5 doubles L2. The floor keeps the divisor above zero.
    return glm::dvec4(L2 / glm::max(1.0 - f, glm::dvec3(0.0001)), 1.0);
}

inline glm::dvec4 SkyViewTexel(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const glm::dvec3& sun, double strength,
                               const Table& transmittance, const Table& multiScattering) {
    using namespace atmosphere;
    // Texel centres are used, so no ray points exactly at a pole; row 0 looks almost straight down
    // and the last row almost straight up.
    const double lon = 2.0 * kPi * (x + 0.5) / w, lat = kPi * (y + 0.5) / h - kPi / 2.0;
    const glm::dvec3 dir(std::cos(lat) * std::cos(lon), std::sin(lat), std::cos(lat) * std::sin(lon));
    const double height = 100.0;
    const glm::dvec3 origin(0.0, kGround + height, 0.0);
    const double ground = DistanceToGround(height, dir.y);
    const double dt = (ground >= 0.0 ? ground : DistanceToTop(height, dir.y)) / 16.0;
    const double c = glm::dot(dir, sun), phaseR = RayleighPhase(c), phaseM = MiePhase(c);
    double depthR = 0.0, depthM = 0.0;
    glm::dvec3 radiance(0.0);
    for (int k = 0; k < 16; ++k) {
        const glm::dvec3 p = origin + dir * ((k + 0.5) * dt);
        const double hs = std::max(Height(p), 0.0);
        const double rho = std::exp(-hs / kRayleighHeight), mie = std::exp(-hs / kMieHeight);
        const glm::dvec3 path = Extinction(depthR + 0.5 * dt * rho, depthM + 0.5 * dt * mie);
        depthR += rho * dt;
        depthM += mie * dt;
        const double mu = glm::dot(glm::normalize(p), sun);
        const glm::dvec3 sunT = Lookup(transmittance, mu, hs), multi = Lookup(multiScattering, mu, hs) / (4.0 * kPi);
        // Direct sunlight is weighted by each phase function, while the multiple-scattering term
        // is the same in all directions and already carries its 1 / (4 pi).
        radiance += path * (Rayleigh() * rho * (sunT * phaseR + multi) + kMie * mie * (sunT * phaseM + multi)) * dt;
    }
    return glm::dvec4(radiance * std::max(strength, 0.001), 1.0);
}

inline glm::dvec4 AerialTexel(uint32_t x, uint32_t y, uint32_t z, uint32_t size, const glm::dmat4& invViewProj,
                              const glm::dvec3& camera, const glm::dvec3& sun, double strength, double maxDistance,
                              double density, const Table& transmittance) {
    using namespace atmosphere;
    const glm::dvec4 far = invViewProj * glm::dvec4(2.0 * (x + 0.5) / size - 1.0, 2.0 * (y + 0.5) / size - 1.0, 1.0, 1.0);
    const glm::dvec3 dir = glm::normalize(glm::dvec3(far) / far.w - camera);
    double length = (z + 0.5) / size * std::max(maxDistance, 1.0);
    // Stops the ray at the plane y = 0: from camera.y = 10 with dir.y = -0.5 that is 20 m. The
    // small threshold avoids dividing by nearly zero on level rays.
    if (dir.y < -0.0001 && camera.y > 0.0) length = std::min(length, camera.y / -dir.y);
    const double scale = std::max(density, 0.0001), dt = length / 16.0;
    const double c = glm::dot(dir, sun), phaseR = RayleighPhase(c), phaseM = MiePhase(c);
    const glm::dvec3 origin = camera + glm::dvec3(0.0, kGround, 0.0);
    double depthR = 0.0, depthM = 0.0;
    glm::dvec3 radiance(0.0);
    for (int k = 0; k < 16; ++k) {
        const glm::dvec3 p = origin + dir * ((k + 0.5) * dt);
        const double hs = std::clamp(Height(p), 0.0, kHeight);
        const double rho = std::exp(-hs / kRayleighHeight) * scale, mie = std::exp(-hs / kMieHeight) * scale;
        const glm::dvec3 path = Extinction(depthR + 0.5 * dt * rho, depthM + 0.5 * dt * mie);
        depthR += rho * dt;
        depthM += mie * dt;
        const glm::dvec3 sunT = Lookup(transmittance, glm::dot(glm::normalize(p), sun), hs);
        radiance += path * sunT * (Rayleigh() * rho * phaseR + glm::dvec3(kMie * mie * phaseM)) * dt;
    }
    const glm::dvec3 t = Extinction(depthR, depthM);
    // Alpha holds the transmittance as one grey value; the weights sum to 1, so perfectly clear
    // air gives 1.
    return glm::dvec4(radiance * strength, t.r * 0.299 + t.g * 0.587 + t.b * 0.114);
}

} // namespace nyra::rhi::reference
