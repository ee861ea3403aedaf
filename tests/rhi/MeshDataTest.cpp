#include "rhi/MeshData.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>
#include <gtest/gtest.h>

namespace nyra::rhi {
namespace {

glm::vec3 Pos(const Vertex& v) { return {v.position[0], v.position[1], v.position[2]}; }
glm::vec3 Nrm(const Vertex& v) { return {v.normal[0], v.normal[1], v.normal[2]}; }

struct BuiltIn {
    const char* name;
    std::function<MeshData()> build;
    size_t vertices;
    size_t indices;
};

// The nine built-in slots with the counts each must have (grass: 0 = checked separately).
const BuiltIn kBuiltIns[] = {
    {"cube", [] { return MeshData::CreateCube(1.0f); }, 24, 36},
    {"plane", [] { return MeshData::CreatePlane(1.0f, 1.0f); }, 4, 6},
    {"sphere", [] { return MeshData::CreateSphere(32, 16, 0.5f); }, 561, 3072},
    {"cylinder", [] { return MeshData::CreateCylinder(0.5f, 1.0f); }, 134, 384},
    {"hair", [] { return MeshData::CreateStrands(64, 5, 5, 0.7f, 0.9f, 0.02f, 10, 0.12f, 0.0f, 0.0f, 0.0f); }, 2304, 9600},
    {"grass", [] { return MeshData::CreateStrands(500, 5, 4, 6.0f, 1.4f, 0.03f, 70, 0.06f, 0.55f, 0.25f, 0.8f); }, 0, 0},
    {"rock", [] { return MeshData::CreateRock(0.5f, 1337, 0.35f); }, 1225, 6912},
    {"bark", [] { return MeshData::CreateTree(2.6f, 0.13f, 0, 0, false, 0.34f); }, 648, 1620},
    {"leaves", [] { return MeshData::CreateTree(2.6f, 0.13f, 0, 0, true, 0.34f); }, 1674, 7440},
};

TEST(MeshData, BuiltInMeshesHaveTheirCounts) {
    for (const BuiltIn& b : kBuiltIns) {
        const MeshData m = b.build();
        SCOPED_TRACE(b.name);
        if (b.vertices == 0) {
            // Grass keeps only the strands that pass the density test: 30 vertices, 120 indices each.
            EXPECT_GT(m.vertices.size(), 0u);
            EXPECT_LT(m.vertices.size(), 500u * 30u);
            EXPECT_EQ(m.vertices.size() % 30u, 0u);
            EXPECT_EQ(m.indices.size(), m.vertices.size() / 30u * 120u);
        } else {
            EXPECT_EQ(m.vertices.size(), b.vertices);
            EXPECT_EQ(m.indices.size(), b.indices);
        }
        for (uint32_t i : m.indices) ASSERT_LT(i, m.vertices.size());
    }
}

// Triangles are clockwise seen from the side their normals face: the geometric normal
// (p1 - p0) x (p2 - p0) points against the vertex normals.
TEST(MeshData, WindingOpposesVertexNormals) {
    for (const BuiltIn& b : kBuiltIns) {
        SCOPED_TRACE(b.name);
        const MeshData m = b.build();
        size_t checked = 0, wrong = 0;
        for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
            const Vertex& a = m.vertices[m.indices[t]];
            const Vertex& b1 = m.vertices[m.indices[t + 1]];
            const Vertex& c = m.vertices[m.indices[t + 2]];
            const glm::vec3 g = glm::cross(Pos(b1) - Pos(a), Pos(c) - Pos(a));
            // The sphere's pole triangles are degenerate by design (two corners on the pole).
            const float edges = glm::length(Pos(b1) - Pos(a)) * glm::length(Pos(c) - Pos(a));
            if (glm::length(g) <= 1e-3f * edges) continue;
            const glm::vec3 n = Nrm(a) + Nrm(b1) + Nrm(c);
            ++checked;
            if (glm::dot(g, n) >= 0.0f) ++wrong;
        }
        EXPECT_GT(checked, 0u);
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(MeshData, CubeFacesAreListedInOrder) {
    const MeshData m = MeshData::CreateCube(1.0f);
    const uint32_t first[] = {0, 1, 2, 0, 2, 3};
    const uint32_t third[] = {8, 10, 9, 8, 11, 10};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(m.indices[i], first[i]);
        EXPECT_EQ(m.indices[12 + i], third[i]);
    }
    for (const Vertex& v : m.vertices)
        for (float c : v.position) EXPECT_FLOAT_EQ(std::fabs(c), 0.5f);
    // Face 0 (+X): corner 1 is (h, -h, h) with texCoord (1, 1), tangent +Z.
    EXPECT_EQ(Pos(m.vertices[1]), glm::vec3(0.5f, -0.5f, 0.5f));
    EXPECT_FLOAT_EQ(m.vertices[1].texCoord[0], 1.0f);
    EXPECT_FLOAT_EQ(m.vertices[1].texCoord[1], 1.0f);
    EXPECT_FLOAT_EQ(m.vertices[1].tangent[2], 1.0f);
    EXPECT_FLOAT_EQ(m.vertices[0].color[3], 1.0f);
    EXPECT_FLOAT_EQ(m.vertices[0].boneWeights[0], 0.0f);
}

TEST(MeshData, PlaneSphereAndCylinderVertices) {
    const MeshData plane = MeshData::CreatePlane(1.0f, 1.0f);
    EXPECT_EQ(plane.indices, (std::vector<uint32_t>{0, 1, 2, 1, 3, 2}));
    EXPECT_EQ(Pos(plane.vertices[1]), glm::vec3(0.5f, 0.0f, -0.5f));
    EXPECT_FLOAT_EQ(plane.vertices[1].texCoord[0], 1.0f);
    EXPECT_FLOAT_EQ(plane.vertices[1].texCoord[1], 0.0f);

    const MeshData sphere = MeshData::CreateSphere(32, 16, 0.5f);
    EXPECT_NEAR(sphere.vertices[0].position[1], 0.5f, 1e-6f);
    EXPECT_NEAR(sphere.vertices[0].position[0], 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(sphere.vertices[0].texCoord[0], 0.0f);
    EXPECT_FLOAT_EQ(sphere.vertices[0].texCoord[1], 0.0f);
    // The seam column repeats column 0.
    EXPECT_NEAR(sphere.vertices[33 + 32].position[0], sphere.vertices[33].position[0], 1e-6f);

    const MeshData cyl = MeshData::CreateCylinder(0.5f, 1.0f);
    // Bottom cap: centre at index 100, rim from 101; triangles run (centre, rim i+1, rim i).
    EXPECT_EQ(cyl.indices[288], 100u);
    EXPECT_EQ(cyl.indices[288 + 1], 102u);
    EXPECT_EQ(cyl.indices[288 + 2], 101u);
    EXPECT_FLOAT_EQ(cyl.vertices[100].normal[1], -1.0f);
    EXPECT_FLOAT_EQ(cyl.vertices[66].position[1], 0.5f);
}

TEST(MeshData, RockNormalsAreUnitAndFlatRockIsTheSphere) {
    const MeshData rock = MeshData::CreateRock(0.5f, 1337, 0.35f);
    for (const Vertex& v : rock.vertices) ASSERT_NEAR(glm::length(Nrm(v)), 1.0f, 1e-4f);
    const MeshData flat = MeshData::CreateRock(0.5f, 1337, 0.0f);
    const MeshData sphere = MeshData::CreateSphere(48, 24, 0.5f);
    ASSERT_EQ(flat.vertices.size(), sphere.vertices.size());
    for (size_t i = 0; i < flat.vertices.size(); ++i) {
        ASSERT_NEAR(glm::length(Pos(flat.vertices[i]) - Pos(sphere.vertices[i])), 0.0f, 1e-6f);
    }
    // A displaced rock moves its vertices off the sphere.
    float moved = 0.0f;
    for (size_t i = 0; i < rock.vertices.size(); ++i) moved = std::max(moved, glm::length(Pos(rock.vertices[i]) - Pos(sphere.vertices[i])));
    EXPECT_GT(moved, 0.01f);
}

TEST(MeshData, LeafBlobsSitOnTheBranchTips) {
    const MeshData bark = MeshData::CreateTree(2.6f, 0.13f, 0, 0, false, 0.34f);
    const MeshData leaves = MeshData::CreateTree(2.6f, 0.13f, 0, 0, true, 0.34f);
    // Each blob is an 8 x 5 sphere around a tip; its centre is the mean of its two poles.
    size_t matched = 0;
    for (size_t blob = 0; blob < 31; ++blob) {
        const glm::vec3 north = Pos(leaves.vertices[blob * 54]);
        const glm::vec3 south = Pos(leaves.vertices[blob * 54 + 53]);
        const glm::vec3 centre = (north + south) * 0.5f;
        for (size_t v = 0; v < bark.vertices.size(); v += 12) {
            // Ring 1 of a branch surrounds its tip: the mean of its first five vertices.
            glm::vec3 tip(0.0f);
            for (int k = 0; k < 5; ++k) tip += Pos(bark.vertices[v + 6 + k]);
            tip /= 5.0f;
            if (glm::length(tip - centre) < 1e-3f) { ++matched; break; }
        }
    }
    EXPECT_EQ(matched, 31u);
}

TEST(MeshData, BuildersAreDeterministic) {
    for (const BuiltIn& b : kBuiltIns) {
        SCOPED_TRACE(b.name);
        const MeshData x = b.build();
        const MeshData y = b.build();
        ASSERT_EQ(x.vertices.size(), y.vertices.size());
        EXPECT_EQ(0, std::memcmp(x.vertices.data(), y.vertices.data(), x.vertices.size() * sizeof(Vertex)));
        EXPECT_EQ(x.indices, y.indices);
    }
}

} // namespace
} // namespace nyra::rhi
