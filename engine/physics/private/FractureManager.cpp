/*
 * Generates the pieces of a broken box as plain data: positions relative to the box centre, half
 * extents, velocities and masses. Fracture reseeds a per-thread generator from the manager's seed,
 * runs the function for the chosen pattern, then fills in the fields that do not depend on the
 * pattern. No entity or body is created here; the caller places the pieces. As each pattern draws
 * from one sequence, adding, dropping or reordering a draw changes the later pieces for a given
 * seed.
 */
#include "physics/FractureManager.h"

#include <cmath>
#include <random>

#include <glm/geometric.hpp>

#include "physics/private/DestructionRandom.h"

namespace nyra::physics {
namespace {

using detail::Draw;
using detail::DrawVec3;

// One generator per thread, so no lock is needed. Its random first seed has no effect on the
// pieces, because Fracture seeds it again on each call.
std::mt19937& ThreadGenerator() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return generator;
}

// The smallest n with n^3 >= count. Exact for every count, where a rounded cube root could
// give one more layer for a perfect cube.
uint64_t GridSide(uint64_t count) {
    // The root is only a first guess, put right by the loops: for 24 it is 2, and 2^3 = 8 is too
    // few, so n becomes 3. A count of 0 gives 0.
    uint64_t n = static_cast<uint64_t>(std::cbrt(static_cast<double>(count)));
    while (n > 0 && (n - 1) * (n - 1) * (n - 1) >= count) --n;
    while (n * n * n < count) ++n;
    return n;
}

void Scatter(std::mt19937& g, uint32_t count, const glm::vec3& h, const glm::vec3& local, float force,
             std::vector<FracturePiece>& out) {
    if (count == 0) return;
    // With this factor, count boxes of half extents h * s together have the volume of the whole
    // box; for 8 pieces s is 0.5. The draw k then varies the size.
    const float s = 1.0f / std::cbrt(static_cast<float>(count));
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        FracturePiece piece;
        piece.position = DrawVec3(g, -h, h);
        const float k = Draw(g, 0.6f, 1.2f);
        piece.halfExtents = h * s * k;
        const glm::vec3 d = piece.position - local;
        const float len = glm::length(d);
        // A piece on the impact point has no "away"; it flies off upward-ish instead.
        const glm::vec3 dir = len > 0.001f ? d / len : DrawVec3(g, {-1.0f, 0.5f, -1.0f}, {1.0f, 1.0f, 1.0f});
        const float m = Draw(g, 0.5f, 1.5f);
        piece.velocity = {dir.x * force * m, dir.y * force * m + 0.3f * force, dir.z * force * m};
        out.push_back(piece);
    }
}

void Grid(std::mt19937& g, uint64_t count, const glm::vec3& h, float force, std::vector<FracturePiece>& out) {
    const uint64_t n = GridSide(count);
    if (n == 0) return;
    const float nf = static_cast<float>(n);
    const glm::vec3 cell(2.0f * h.x / nf, 2.0f * h.y / nf, 2.0f * h.z / nf);
    out.reserve(static_cast<size_t>(count));
    // x-major; the last, partly used layers are cut off once the count is reached.
    for (uint64_t i = 0; i < n && out.size() < count; ++i) {
        for (uint64_t j = 0; j < n && out.size() < count; ++j) {
            for (uint64_t k = 0; k < n && out.size() < count; ++k) {
                FracturePiece piece;
                // The centre of the cell, counted from the box's low corner: with n = 3 and h.x =
                // 1 a cell is 0.667 wide and i = 0 lands at -0.667.
                piece.position = {(static_cast<float>(i) + 0.5f) * cell.x - h.x, (static_cast<float>(j) + 0.5f) * cell.y - h.y,
                                  (static_cast<float>(k) + 0.5f) * cell.z - h.z};
                // Half a cell would be 0.5; 0.45 leaves a gap between neighbours, so the pieces do
                // not start in contact.
                piece.halfExtents = 0.45f * cell;
                // The offset keeps a centre cell from having no direction.
                const glm::vec3 dir = glm::normalize(piece.position + glm::vec3(0.001f));
                const float s = Draw(g, 0.3f, 1.0f);
                piece.velocity = dir * force * s;
                out.push_back(piece);
            }
        }
    }
}

void Ring(std::mt19937& g, uint32_t count, const glm::vec3& h, const glm::vec3& local, float force,
          std::vector<FracturePiece>& out) {
    if (count == 0) return;
    const float r = 0.5f * glm::length(h);
    const float s = 1.0f / std::cbrt(static_cast<float>(count));
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const float a = (static_cast<float>(i) / static_cast<float>(count)) * 6.2831f;
        const float u1 = Draw(g, 0.0f, 1.0f);
        const float u2 = Draw(g, 0.0f, 1.0f);
        const float u3 = Draw(g, 0.0f, 1.0f);
        FracturePiece piece;
        // The radius factors lie between 0.5 and 1 and are drawn separately for z and x, so pieces
        // scatter in a band around the impact point rather than on a circle.
        piece.position.z = local.z + std::sin(a) * r * (0.5f + 0.5f * u1);
        piece.position.y = local.y - 0.5f * h.y + h.y * u2;
        piece.position.x = local.x + std::cos(a) * r * (0.5f + 0.5f * u3);
        const float k = Draw(g, 0.5f, 1.0f);
        piece.halfExtents = h * s * k;
        const float m = Draw(g, 0.5f, 1.5f);
        piece.velocity = {force * std::cos(a) * m, 0.5f * force * m, force * std::sin(a) * m};
        out.push_back(piece);
    }
}

} // namespace

FractureResult FractureManager::Fracture(const FractureSettings& settings, const glm::vec3& boxCenter,
                                         const glm::vec3& boxHalfExtents, const glm::vec3& impactPoint,
                                         const glm::vec3& impactDirection) {
    std::mt19937& g = ThreadGenerator();
    g.seed(seed);
    const glm::vec3 local = impactPoint - boxCenter;
    const float force = settings.force;

    FractureResult result;
    switch (settings.pattern) {
    case FracturePattern::Scatter: Scatter(g, settings.pieceCount, boxHalfExtents, local, force, result.pieces); break;
    case FracturePattern::Grid: Grid(g, settings.pieceCount, boxHalfExtents, force, result.pieces); break;
    case FracturePattern::Ring: Ring(g, settings.pieceCount, boxHalfExtents, local, force, result.pieces); break;
    case FracturePattern::DenseGrid:
        // The 64-bit factor keeps the doubled count from wrapping at large piece counts.
        Grid(g, 2ull * settings.pieceCount, boxHalfExtents, force, result.pieces);
        break;
    default: break;
    }
    for (FracturePiece& piece : result.pieces) piece.mass = settings.pieceMass;
    result.impactPoint = impactPoint;
    result.impactDirection = impactDirection;
    result.totalMass = static_cast<float>(settings.pieceCount) * settings.pieceMass;
    return result;
}

} // namespace nyra::physics
