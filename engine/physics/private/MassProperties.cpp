#include "physics/private/MassProperties.h"

#include <cmath>

#include <glm/gtc/matrix_access.hpp>
#include <glm/mat3x3.hpp>

namespace nyra::physics {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Eigenvectors of a symmetric 3x3 matrix by cyclic Jacobi rotations: `m` ends diagonal and
// `axes` holds the eigenvectors as columns. Off-diagonal terms below a millionth of a
// millionth of the trace count as zero, so a tensor that is already diagonal keeps the
// identity axes instead of picking arbitrary ones among equal moments.
void Diagonalize(glm::dmat3& m, glm::dmat3& axes) {
    axes = glm::dmat3(1.0);
    const double trace = std::abs(m[0][0]) + std::abs(m[1][1]) + std::abs(m[2][2]);
    const double threshold = 1e-12 * trace;
    for (int sweep = 0; sweep < 32; ++sweep) {
        const double off = std::abs(m[1][0]) + std::abs(m[2][0]) + std::abs(m[2][1]);
        if (off <= threshold) return;
        for (int p = 0; p < 2; ++p) {
            for (int q = p + 1; q < 3; ++q) {
                const double apq = m[q][p];
                if (std::abs(apq) <= threshold) continue;
                const double theta = (m[q][q] - m[p][p]) / (2.0 * apq);
                const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0);
                const double s = t * c;
                glm::dmat3 rotation(1.0);
                rotation[p][p] = c;
                rotation[q][q] = c;
                rotation[q][p] = s;  // column q, row p
                rotation[p][q] = -s; // column p, row q
                m = glm::transpose(rotation) * m * rotation;
                axes = axes * rotation;
            }
        }
    }
}

} // namespace

MassProperties SphereMass(double radius) {
    MassProperties result;
    result.mass = kShapeDensity * 4.0 / 3.0 * kPi * radius * radius * radius;
    const double moment = 0.4 * result.mass * radius * radius;
    result.inertia = glm::dvec3(moment);
    return result;
}

MassProperties BoxMass(const glm::dvec3& h) {
    MassProperties result;
    result.mass = kShapeDensity * 8.0 * h.x * h.y * h.z;
    const double third = result.mass / 3.0;
    result.inertia = glm::dvec3(third * (h.y * h.y + h.z * h.z), third * (h.x * h.x + h.z * h.z),
                                third * (h.x * h.x + h.y * h.y));
    return result;
}

MassProperties CapsuleMass(double r, double halfHeight) {
    const double h = 2.0 * halfHeight;
    const double cylinder = kShapeDensity * kPi * r * r * h;
    const double caps = kShapeDensity * 4.0 / 3.0 * kPi * r * r * r; // both hemispheres
    MassProperties result;
    result.mass = cylinder + caps;
    const double axial = cylinder * r * r / 2.0 + caps * 0.4 * r * r;
    const double across = cylinder * (r * r / 4.0 + h * h / 12.0) + caps * (0.4 * r * r + h * h / 4.0 + 3.0 * h * r / 8.0);
    result.inertia = glm::dvec3(across, axial, across);
    return result;
}

MassProperties PolyhedronMass(const std::vector<glm::dvec3>& vertices,
                              const std::vector<std::array<uint32_t, 3>>& triangles) {
    MassProperties result;
    if (vertices.empty()) return result;
    // Tetrahedra from a point inside the hull keep the sums small and the cancellation low.
    glm::dvec3 reference(0.0);
    for (const glm::dvec3& v : vertices) reference += v;
    reference /= static_cast<double>(vertices.size());

    double volume = 0.0;
    glm::dvec3 first(0.0);
    glm::dmat3 second(0.0); // the integral of x x^T over the volume
    for (const auto& t : triangles) {
        const glm::dvec3 a = vertices[t[0]] - reference;
        const glm::dvec3 b = vertices[t[1]] - reference;
        const glm::dvec3 c = vertices[t[2]] - reference;
        const double det = glm::dot(a, glm::cross(b, c));
        volume += det / 6.0;
        const glm::dvec3 s = a + b + c;
        first += det / 24.0 * s;
        second += det / 120.0 *
                  (glm::outerProduct(a, a) + glm::outerProduct(b, b) + glm::outerProduct(c, c) + glm::outerProduct(s, s));
    }
    if (!(volume > 0.0)) return result;

    const glm::dvec3 centre = first / volume;
    const glm::dmat3 central = second - volume * glm::outerProduct(centre, centre);
    const double trace = central[0][0] + central[1][1] + central[2][2];
    glm::dmat3 tensor = kShapeDensity * (glm::dmat3(trace) - central);
    glm::dmat3 axes;
    Diagonalize(tensor, axes);
    // A right-handed frame, so that it is a rotation.
    if (glm::determinant(axes) < 0.0) axes[2] = -axes[2];

    result.mass = kShapeDensity * volume;
    result.centre = centre + reference;
    result.inertia = glm::dvec3(tensor[0][0], tensor[1][1], tensor[2][2]);
    result.principal = glm::normalize(glm::quat_cast(axes));
    return result;
}

} // namespace nyra::physics
