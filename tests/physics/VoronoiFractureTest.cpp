// Building destructibles: the cube's mesh, the Voronoi split and both bounds passes.
#include "physics/VoronoiFracture.h"

#include <cmath>
#include <vector>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "physics/DestructibleCollection.h"

namespace nyra::gameplay {
namespace {

glm::vec3 Corner(const DestructibleCollection& c, uint32_t triangle, int corner) {
    return c.vertices[c.indices[triangle * 3 + static_cast<uint32_t>(corner)]];
}

glm::vec3 Centroid(const DestructibleCollection& c, uint32_t t) {
    return (Corner(c, t, 0) + Corner(c, t, 1) + Corner(c, t, 2)) / 3.0f;
}

void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

DestructiblePiece Root(uint32_t triangles) {
    DestructiblePiece root;
    root.anchored = true;
    for (uint32_t t = 0; t < triangles; ++t) root.triangles.push_back(t);
    return root;
}

TEST(BuildBoxCollection, AppendsSixFacesOfEighteenTrianglesWithTheListedWinding) {
    DestructibleCollection c;
    const glm::vec3 center(1.0f, 6.0f, -2.0f);
    ASSERT_EQ(BuildBoxCollection(c, center, 1.5f), 108u);
    ASSERT_EQ(c.vertices.size(), 96u);
    ASSERT_EQ(c.indices.size(), 324u);
    const glm::vec3 lo = center - glm::vec3(1.5f);
    const float d = 3.0f;
    struct Face {
        glm::vec3 origin, u, v;
    };
    const Face faces[6] = {{lo, {d, 0, 0}, {0, d, 0}}, {lo + glm::vec3(0, 0, d), {d, 0, 0}, {0, d, 0}},
                           {lo, {0, 0, d}, {0, d, 0}}, {lo + glm::vec3(d, 0, 0), {0, 0, d}, {0, d, 0}},
                           {lo, {d, 0, 0}, {0, 0, d}}, {lo + glm::vec3(0, d, 0), {d, 0, 0}, {0, 0, d}}};
    for (uint32_t f = 0; f < 6; ++f) {
        SCOPED_TRACE(f);
        const Face& face = faces[f];
        for (uint32_t i = 0; i < 4; ++i) {
            for (uint32_t j = 0; j < 4; ++j)
                ExpectNear(c.vertices[16 * f + 4 * i + j], face.origin + face.u * (j / 3.0f) + face.v * (i / 3.0f));
        }
        // (v[a][b], v[a][b+1], v[a+1][b+1]) and (v[a][b], v[a+1][b+1], v[a+1][b]), a outer.
        for (uint32_t a = 0; a < 3; ++a) {
            for (uint32_t b = 0; b < 3; ++b) {
                const uint32_t t = 18 * f + 6 * a + 2 * b;
                const uint32_t v = 16 * f;
                const uint32_t expected[6] = {v + 4 * a + b, v + 4 * a + b + 1, v + 4 * (a + 1) + b + 1,
                                              v + 4 * a + b, v + 4 * (a + 1) + b + 1, v + 4 * (a + 1) + b};
                for (int k = 0; k < 6; ++k) EXPECT_EQ(c.indices[3 * t + static_cast<uint32_t>(k)], expected[k]);
            }
        }
        // Every triangle of a face turns the same way as U x V, on opposite faces alike.
        const glm::vec3 normal = glm::normalize(glm::cross(face.u, face.v));
        for (uint32_t t = 18 * f; t < 18 * f + 18; ++t) {
            const glm::vec3 n = glm::normalize(glm::cross(Corner(c, t, 1) - Corner(c, t, 0), Corner(c, t, 2) - Corner(c, t, 0)));
            ExpectNear(n, normal);
        }
    }
    // Appended after whatever the collection held.
    EXPECT_EQ(BuildBoxCollection(c, {}, 1.0f), 108u);
    EXPECT_EQ(c.vertices.size(), 192u);
    EXPECT_EQ(c.indices[324], 96u);
}

TEST(VoronoiSplit, GivesEachTriangleToTheNearestSiteAndSkipsEmptyBuckets) {
    DestructibleCollection c;
    BuildBoxCollection(c, {}, 1.0f);
    c.AddPiece(Root(108));
    // Site 1 sits far outside and gets nothing: the children are sites 0 and 2, ids 10 and 11.
    const std::vector<glm::vec3> sites = {{-0.5f, 0, 0}, {0, 50, 0}, {0.5f, 0, 0}};
    const std::vector<uint32_t> ids = VoronoiSplit(c, 0, sites, 10);
    ASSERT_EQ(ids, (std::vector<uint32_t>{10, 11}));
    const DestructiblePiece& left = *c.FindPiece(10);
    const DestructiblePiece& right = *c.FindPiece(11);
    EXPECT_EQ(left.triangles.size() + right.triangles.size(), 108u);
    EXPECT_EQ(left.parentId, 0u);
    EXPECT_EQ(left.level, 1u);
    EXPECT_EQ(left.mass, 1.0f);
    EXPECT_EQ(left.damageThreshold, 1.0f);
    EXPECT_FALSE(left.anchored);
    for (uint32_t t : left.triangles) EXPECT_LE(Centroid(c, t).x, 0.0f);
    for (uint32_t t : right.triangles) EXPECT_GT(Centroid(c, t).x, 0.0f);
    // The centre is the mean of the triangles' centroids, the radius the farthest of them.
    glm::vec3 sum(0.0f);
    for (uint32_t t : left.triangles) sum += Centroid(c, t);
    const glm::vec3 mean = sum / static_cast<float>(left.triangles.size());
    ExpectNear(left.center, mean);
    float farthest = 0.0f;
    for (uint32_t t : left.triangles) farthest = std::max(farthest, glm::length(Centroid(c, t) - mean));
    EXPECT_NEAR(left.radius, farthest, 1e-5f);
    // The parent keeps its triangles and links both children.
    EXPECT_EQ(c.FindPiece(0)->triangles.size(), 108u);
    EXPECT_EQ(c.FindPiece(0)->children, (std::vector<uint32_t>{10, 11}));
}

TEST(VoronoiSplit, TiesGoToTheLowestSite) {
    DestructibleCollection c;
    // Triangle 0 has its centroid at the origin, as far from site 0 as from site 1; triangle 1
    // is nearest to site 1.
    c.vertices = {{-1, 0, -1}, {2, 0, -1}, {-1, 0, 2}, {-1, -5, -1}, {2, -5, -1}, {-1, -5, 2}};
    c.indices = {0, 1, 2, 3, 4, 5};
    c.AddPiece(Root(2));
    const std::vector<glm::vec3> sites = {{0, 1, 0}, {0, -1, 0}};
    ASSERT_EQ(VoronoiSplit(c, 0, sites, 1), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(c.FindPiece(1)->triangles, std::vector<uint32_t>{0});
    EXPECT_EQ(c.FindPiece(2)->triangles, std::vector<uint32_t>{1});
    // Every site on one point: the first takes everything.
    DestructibleCollection box;
    BuildBoxCollection(box, {}, 1.0f);
    box.AddPiece(Root(108));
    EXPECT_EQ(VoronoiSplit(box, 0, std::vector<glm::vec3>(5, glm::vec3(0.2f, 0.1f, 0.0f)), 4), std::vector<uint32_t>{4});
    EXPECT_EQ(box.FindPiece(4)->triangles.size(), 108u);
}

TEST(VoronoiSplit, AMissingParentOrNoTrianglesMakesNothing) {
    DestructibleCollection c;
    BuildBoxCollection(c, {}, 1.0f);
    EXPECT_TRUE(VoronoiSplit(c, 0, {{0, 0, 0}}, 1).empty());
    c.AddPiece(Root(0));
    EXPECT_TRUE(VoronoiSplit(c, 0, {{0, 0, 0}}, 1).empty());
    EXPECT_EQ(c.pieces.size(), 1u);
}

TEST(UpdateBounds, PiecesWithTrianglesTakeTheBoxOfTheirVertices) {
    DestructibleCollection c;
    BuildBoxCollection(c, {0, 6, 0}, 1.5f);
    DestructiblePiece face;
    face.id = 1;
    face.center = {9, 9, 9};
    for (uint32_t t = 0; t < 18; ++t) face.triangles.push_back(t); // the z = min face
    c.AddPiece(face);
    // A child of the face: the face has triangles, so its own vertices still bound it.
    DestructiblePiece corner;
    corner.id = 2;
    corner.parentId = 1;
    corner.level = 1;
    corner.triangles = {0, 500}; // one triangle, one past the end
    c.AddPiece(corner);
    DestructiblePiece empty;
    empty.id = 3;
    empty.center = {1, 2, 3};
    empty.radius = 0.5f;
    empty.triangles = {700};
    c.AddPiece(empty);
    UpdateBounds(c);
    ExpectNear(c.FindPiece(1)->center, {0.0f, 6.0f, -1.5f});
    EXPECT_NEAR(c.FindPiece(1)->radius, std::sqrt(1.5f * 1.5f * 2.0f), 1e-5f);
    // A single right triangle with 1 m legs: the midpoint of its box, half its diagonal away.
    ExpectNear(c.FindPiece(2)->center, {-1.0f, 5.0f, -1.5f});
    EXPECT_NEAR(c.FindPiece(2)->radius, 0.7071f, 1e-4f);
    // No vertex at all: the old bounds stay.
    ExpectNear(c.FindPiece(3)->center, {1, 2, 3});
    EXPECT_EQ(c.FindPiece(3)->radius, 0.5f);
}

TEST(UpdateBounds, ClustersWrapTheirChildrenBottomUp) {
    DestructibleCollection c;
    // Root cluster 0 > cluster 1 > leaves 2 and 3 (spheres from their triangles); leaf 4 has
    // no size and joins the reach but not the box.
    c.vertices = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {10, 0, 0}, {12, 0, 0}, {10, 2, 0}};
    c.indices = {0, 1, 2, 3, 4, 5};
    DestructiblePiece root;
    root.id = 0;
    c.AddPiece(root);
    DestructiblePiece cluster;
    cluster.id = 1;
    cluster.parentId = 0;
    cluster.level = 1;
    c.AddPiece(cluster);
    for (uint32_t id : {2u, 3u}) {
        DestructiblePiece leaf;
        leaf.id = id;
        leaf.parentId = 1;
        leaf.level = 2;
        leaf.triangles = {id - 2};
        c.AddPiece(leaf);
    }
    DestructiblePiece point;
    point.id = 4;
    point.parentId = 1;
    point.level = 2;
    point.center = {6, 30, 0};
    c.AddPiece(point);
    UpdateBounds(c);
    const float r = std::sqrt(2.0f);
    ExpectNear(c.FindPiece(2)->center, {1, 1, 0});
    ExpectNear(c.FindPiece(3)->center, {11, 1, 0});
    EXPECT_NEAR(c.FindPiece(2)->radius, r, 1e-5f);
    // The box of the two spheres, centred at (6, 1, 0); the reach includes the point at y = 30.
    ExpectNear(c.FindPiece(1)->center, {6, 1, 0});
    EXPECT_NEAR(c.FindPiece(1)->radius, 29.0f, 1e-4f);
    // The root wraps cluster 1, computed first.
    ExpectNear(c.FindPiece(0)->center, {6, 1, 0});
    EXPECT_NEAR(c.FindPiece(0)->radius, 29.0f, 1e-4f);
}

} // namespace
} // namespace nyra::gameplay
