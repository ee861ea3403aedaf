// The mesh simplifier and runtime LOD groups on the CPU: the simplifier's edge cases, its
// invariants on random closed meshes, the level choice by screen size and the groups a
// renderer without a device builds (every level dropped, with its warnings).
#include "rhi/LODGroup.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <tuple>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "rhi/Renderer.h"

namespace nyra::rhi {
namespace {

glm::vec3 P(const Vertex& v) { return {v.position[0], v.position[1], v.position[2]}; }

Vertex V(float x, float y, float z, float u = 0.0f) {
    Vertex v;
    v.position[0] = x;
    v.position[1] = y;
    v.position[2] = z;
    v.texCoord[0] = u;
    return v;
}

// An n x n grid of quads in the XZ plane, open at its border.
MeshData Grid(uint32_t n) {
    MeshData m;
    for (uint32_t z = 0; z <= n; ++z)
        for (uint32_t x = 0; x <= n; ++x) m.vertices.push_back(V(static_cast<float>(x), 0.0f, static_cast<float>(z)));
    for (uint32_t z = 0; z < n; ++z)
        for (uint32_t x = 0; x < n; ++x) {
            const uint32_t a = z * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
        }
    return m;
}

// A closed sphere with jittered radius; rings x segments quads plus the poles.
MeshData RandomClosedMesh(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> jitter(0.9f, 1.1f);
    const uint32_t rings = 12 + seed % 8, segments = 16 + seed % 10;
    MeshData m;
    m.vertices.push_back(V(0, 1, 0));
    for (uint32_t r = 1; r < rings; ++r) {
        const float theta = 3.14159265f * static_cast<float>(r) / static_cast<float>(rings);
        for (uint32_t s = 0; s < segments; ++s) {
            const float phi = 6.2831853f * static_cast<float>(s) / static_cast<float>(segments);
            const float k = jitter(rng);
            m.vertices.push_back(V(k * std::sin(theta) * std::cos(phi), k * std::cos(theta), k * std::sin(theta) * std::sin(phi)));
        }
    }
    m.vertices.push_back(V(0, -1, 0));
    const uint32_t south = static_cast<uint32_t>(m.vertices.size() - 1);
    auto ring = [&](uint32_t r, uint32_t s) { return 1 + (r - 1) * segments + s % segments; };
    for (uint32_t s = 0; s < segments; ++s) m.indices.insert(m.indices.end(), {0, ring(1, s + 1), ring(1, s)});
    for (uint32_t r = 1; r + 1 < rings; ++r)
        for (uint32_t s = 0; s < segments; ++s) {
            const uint32_t a = ring(r, s), b = ring(r, s + 1), c = ring(r + 1, s), d = ring(r + 1, s + 1);
            m.indices.insert(m.indices.end(), {a, b, c, b, d, c});
        }
    for (uint32_t s = 0; s < segments; ++s) m.indices.insert(m.indices.end(), {south, ring(rings - 1, s), ring(rings - 1, s + 1)});
    return m;
}

bool SameMesh(const MeshData& a, const MeshData& b) {
    if (a.vertices.size() != b.vertices.size() || a.indices != b.indices) return false;
    for (size_t i = 0; i < a.vertices.size(); ++i)
        if (std::memcmp(&a.vertices[i], &b.vertices[i], sizeof(Vertex)) != 0) return false;
    return true;
}

TEST(MeshSimplifier, RatioOfOneOrMoreOrNaNAndEmptyMeshesGiveTheSource) {
    const MeshData cube = MeshData::CreateCube(1.0f);
    for (float ratio : {1.0f, 2.5f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_TRUE(SameMesh(SimplifyMesh(cube, ratio), cube)) << ratio;
    MeshData noTriangles;
    noTriangles.vertices = cube.vertices;
    EXPECT_TRUE(SameMesh(SimplifyMesh(noTriangles, 0.5f), noTriangles));
}

TEST(MeshSimplifier, ClosedCubeAtRatioZeroStopsBeforeItsTarget) {
    const MeshData out = SimplifyMesh(MeshData::CreateCube(1.0f), 0.0f);
    const size_t triangles = out.indices.size() / 3;
    EXPECT_GT(triangles, 1u);   // every remaining collapse would fold the solid
    EXPECT_LT(triangles, 12u);  // but some collapses were made
}

TEST(MeshSimplifier, OpenGridKeepsItsBorder) {
    const MeshData grid = Grid(8);
    const MeshData out = SimplifyMesh(grid, 0.25f);
    ASSERT_FALSE(out.indices.empty());
    EXPECT_LT(out.indices.size(), grid.indices.size());
    // The four corners survive, and no border vertex has moved off the border.
    std::set<std::pair<float, float>> kept;
    for (const Vertex& v : out.vertices) {
        kept.insert({v.position[0], v.position[2]});
    }
    for (auto corner : {std::pair{0.0f, 0.0f}, std::pair{8.0f, 0.0f}, std::pair{0.0f, 8.0f}, std::pair{8.0f, 8.0f}})
        EXPECT_TRUE(kept.count(corner)) << corner.first << "," << corner.second;
    float minX = 1e9f, maxX = -1e9f;
    for (const Vertex& v : out.vertices) minX = std::min(minX, v.position[0]), maxX = std::max(maxX, v.position[0]);
    EXPECT_EQ(minX, 0.0f);
    EXPECT_EQ(maxX, 8.0f);
}

TEST(MeshSimplifier, SeamsAreWeldedForCollapsesButKeepTheirSplitVertices) {
    // A grid whose middle column is split: the right half's copies carry u = 1.
    MeshData grid = Grid(6);
    const uint32_t n = 6;
    for (uint32_t z = 0; z <= n; ++z) {
        const uint32_t seam = z * (n + 1) + 3;
        Vertex copy = grid.vertices[seam];
        copy.texCoord[0] = 1.0f;
        grid.vertices.push_back(copy);
        const uint32_t copyIndex = static_cast<uint32_t>(grid.vertices.size() - 1);
        for (size_t t = 0; t < grid.indices.size(); t += 3) {
            bool rightHalf = false;
            for (int c = 0; c < 3; ++c) rightHalf |= grid.vertices[grid.indices[t + c]].position[0] > 3.0f;
            if (!rightHalf) continue;
            for (int c = 0; c < 3; ++c)
                if (grid.indices[t + c] == seam) grid.indices[t + c] = copyIndex;
        }
    }
    const MeshData out = SimplifyMesh(grid, 0.5f);
    ASSERT_FALSE(out.indices.empty());
    EXPECT_LT(out.indices.size(), grid.indices.size());
    // Both sides of the seam keep their own texture coordinate at the same welded positions.
    std::set<std::tuple<float, float, float>> withU1, withU0;
    for (const Vertex& v : out.vertices)
        if (v.position[0] == 3.0f) (v.texCoord[0] == 1.0f ? withU1 : withU0).insert({v.position[0], v.position[1], v.position[2]});
    EXPECT_FALSE(withU1.empty());
    EXPECT_FALSE(withU0.empty());
}

TEST(MeshSimplifier, WeldedDegeneratesAndIndicesPastTheEndAreDropped) {
    MeshData grid = Grid(4);
    const uint32_t V0 = static_cast<uint32_t>(grid.vertices.size());
    // Two vertices within the weld of vertex 0 make a triangle that welds to a line.
    grid.vertices.push_back(V(0.000001f, 0.0f, 0.0f));
    grid.vertices.push_back(V(0.0f, 0.000002f, 0.0f));
    grid.indices.insert(grid.indices.end(), {0, V0, V0 + 1});
    grid.indices.insert(grid.indices.end(), {0, 1, V0 + 50});
    const size_t sourceTriangles = grid.indices.size() / 3;
    const MeshData out = SimplifyMesh(grid, 0.999f);
    // Live triangles are the grid's 32; ratio 0.999 of 32 rounds to 32: the unchanged source.
    EXPECT_TRUE(SameMesh(out, grid));
    const MeshData reduced = SimplifyMesh(grid, 0.5f);
    EXPECT_LE(reduced.indices.size() / 3, 16u + 1u);
    EXPECT_LT(reduced.indices.size() / 3, sourceTriangles);
    for (uint32_t i : reduced.indices) EXPECT_LT(i, reduced.vertices.size());
    for (size_t t = 0; t < reduced.indices.size(); t += 3) {
        const glm::vec3 a = P(reduced.vertices[reduced.indices[t]]), b = P(reduced.vertices[reduced.indices[t + 1]]),
                        c = P(reduced.vertices[reduced.indices[t + 2]]);
        EXPECT_GT(glm::length(glm::cross(b - a, c - a)), 0.0f);
    }
}

TEST(MeshSimplifier, PositionsTheWeldCannotHoldRefuseTheMeshWithOneWarning) {
    struct Case {
        const char* name;
        float value;
    };
    const Case cases[] = {{"nan", std::numeric_limits<float>::quiet_NaN()},
                          {"infinity", std::numeric_limits<float>::infinity()},
                          {"beyond the key range", 1.0e15f}};
    for (const Case& c : cases) {
        MeshData grid = Grid(3);
        grid.vertices[5].position[1] = c.value;
        test::LogCapture log;
        const MeshData out = SimplifyMesh(grid, 0.5f);
        EXPECT_TRUE(out.vertices.empty() && out.indices.empty()) << c.name;
        EXPECT_GE(log.IndexOf("[Rendering] SimplifyMesh: vertex 5 has a position outside the weldable range"), 0) << c.name;
        EXPECT_EQ(log.Lines().size(), 1u) << c.name;
    }
}

TEST(MeshSimplifier, RandomClosedMeshesKeepInputPositionsWindingAndTheTarget) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        const MeshData source = RandomClosedMesh(seed);
        std::set<std::tuple<float, float, float>> inputs;
        for (const Vertex& v : source.vertices) inputs.insert({v.position[0], v.position[1], v.position[2]});
        const size_t sourceTriangles = source.indices.size() / 3;
        const float ratio = 0.3f + 0.1f * static_cast<float>(seed % 4);
        const MeshData out = SimplifyMesh(source, ratio);
        const double target = std::lround(ratio * static_cast<double>(sourceTriangles));
        const double triangles = static_cast<double>(out.indices.size() / 3);
        EXPECT_LE(std::fabs(triangles - target), 0.1 * target) << "seed " << seed;
        for (const Vertex& v : out.vertices)
            EXPECT_TRUE(inputs.count({v.position[0], v.position[1], v.position[2]})) << "seed " << seed;
        // Winding: the triangles' cross products face the same way about the centre as the
        // source's (the mesh is star-shaped around the origin).
        auto side = [](const MeshData& m, size_t t) {
            const glm::vec3 a = P(m.vertices[m.indices[t]]), b = P(m.vertices[m.indices[t + 1]]), c = P(m.vertices[m.indices[t + 2]]);
            return glm::dot(glm::cross(b - a, c - a), (a + b + c) / 3.0f) > 0.0f;
        };
        const bool sourceSide = side(source, 0);
        for (size_t t = 0; t < source.indices.size(); t += 3) ASSERT_EQ(side(source, t), sourceSide);
        // A sliver far from the centre may lean past the centre line after several collapses,
        // each under 60 degrees; a flipped mesh would turn them all.
        size_t agree = 0;
        for (size_t t = 0; t < out.indices.size(); t += 3) agree += side(out, t) == sourceSide;
        EXPECT_GE(static_cast<double>(agree), 0.97 * triangles) << "seed " << seed;
    }
}

TEST(MeshSimplifier, ReducedSpheresStayCloseToTheirSurface) {
    // The cheapest collapses first: a quarter of a sphere keeps every triangle's centre near the
    // surface. Collapsing far past the cheap edges in one go sinks some of them about half as
    // deep again.
    struct Case {
        uint32_t segments, rings;
        double deepest; // of a triangle centre below the surface, relative to the radius
    };
    const Case cases[] = {{64, 32, 0.017}, {48, 24, 0.028}};
    for (const Case& c : cases) {
        const MeshData sphere = MeshData::CreateSphere(c.segments, c.rings, 0.5f);
        const MeshData out = SimplifyMesh(sphere, 0.25f);
        ASSERT_FALSE(out.indices.empty()) << c.segments;
        double deepest = 0.0;
        for (size_t t = 0; t < out.indices.size(); t += 3) {
            const glm::vec3 centre = (P(out.vertices[out.indices[t]]) + P(out.vertices[out.indices[t + 1]]) +
                                      P(out.vertices[out.indices[t + 2]])) / 3.0f;
            deepest = std::max(deepest, static_cast<double>(0.5f - glm::length(centre)) / 0.5);
        }
        EXPECT_LT(deepest, c.deepest) << c.segments << " x " << c.rings;
    }
}

TEST(LODGroupSelect, PicksTheLevelByProjectedSize) {
    LODGroup group;
    group.levelCount = 4;
    group.radius = 1.0f;
    const float thresholds[4] = {0.5f, 0.2f, 0.05f, 0.0f};
    for (uint32_t i = 0; i < 4; ++i) group.levels[i] = {20 + i, thresholds[i]};
    const float fov = 3.14159265f / 3.0f;
    struct Case {
        float distance;
        uint32_t mesh;
    };
    // s = 1 / (2 d tan 30) = 0.866 / d: the levels change near 1.73, 4.33 and 17.3 m.
    const Case cases[] = {{0.0f, 20}, {1.0f, 20}, {1.70f, 20}, {1.76f, 21}, {4.30f, 21}, {4.36f, 22},
                          {17.2f, 22}, {17.4f, 23}, {1000.0f, 23}, {std::numeric_limits<float>::quiet_NaN(), 23}};
    for (const Case& c : cases) EXPECT_EQ(LODGroup::SelectMesh(group, c.distance, 720.0f, fov), c.mesh) << c.distance;
    LODGroup single;
    single.levels[0] = {7, 0.9f};
    EXPECT_EQ(LODGroup::SelectMesh(single, 1000.0f, 720.0f, fov), 7u);
}

TEST(RuntimeLODGroup, WithoutADeviceEveryLevelIsDroppedAndOnlyThreeRatiosAreTried) {
    Renderer renderer; // no device: every upload fails
    const MeshData cube = MeshData::CreateCube(1.0f);
    const float ratios[5] = {0.5f, 0.4f, 0.3f, 0.2f, 0.1f};
    const float thresholds[6] = {0.6f, 0.3f, 0.1f, 0.05f, 0.02f, 0.0f};
    test::LogCapture log;
    const LODGroup group = BuildRuntimeLODGroup(renderer, 12, cube, ratios, 5, thresholds, 2.0f, {});
    EXPECT_EQ(group.levelCount, 1u);
    EXPECT_EQ(group.levels[0].meshId, 12u);
    EXPECT_FLOAT_EQ(group.levels[0].screenSize, 0.6f);
    EXPECT_FLOAT_EQ(group.radius, 2.0f);
    EXPECT_EQ(group.levels[1].meshId, 0u);
    for (int level = 1; level <= 3; ++level)
        EXPECT_GE(log.IndexOf("BuildRuntimeLODGroup: LOD" + std::to_string(level) + " (ratio "), 0) << level;
    EXPECT_LT(log.IndexOf("BuildRuntimeLODGroup: LOD4"), 0);
}

} // namespace
} // namespace nyra::rhi
