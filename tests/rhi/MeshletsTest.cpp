// The meshlet build, the GPU records of the meshlet shaders and the small rules the
// visibility-buffer path shares with them (pure CPU).
#include "rhi/Meshlets.h"

#include <cmath>
#include <algorithm>
#include <map>
#include <random>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "rhi/private/renderer/commands/RendererCommands.h"

namespace nyra::rhi {
namespace {

// Every triangle of the mesh appears in exactly one meshlet, with its own three vertices.
void ExpectExactCover(const MeshData& mesh, const MeshletSet& set) {
    // Integer division drops one or two leftover indices, so they count as no triangle.
    const uint32_t T = static_cast<uint32_t>(mesh.indices.size() / 3);
    std::vector<int> seen(T, 0);
    // Triangles are identified by their corner triple in the original order.
    std::map<std::array<uint32_t, 3>, std::vector<uint32_t>> byCorners;
    // The order of the corners is part of the key, so a meshlet triangle must start at the same
    // corner as in the mesh. Equal triples share one list, which lets a mesh hold the same
    // triangle twice and still have each copy matched once.
    for (uint32_t t = 0; t < T; ++t) byCorners[{mesh.indices[3 * t], mesh.indices[3 * t + 1], mesh.indices[3 * t + 2]}].push_back(t);
    uint32_t sum = 0;
    for (const Meshlet& m : set.meshlets) {
        EXPECT_LE(m.vertexCount, kMeshletMaxVertices);
        EXPECT_LE(m.triangleCount, kMeshletMaxTriangles);
        EXPECT_GT(m.triangleCount, 0u);
        sum += m.triangleCount;
        for (uint32_t t = 0; t < m.triangleCount; ++t) {
            std::array<uint32_t, 3> corners{};
            for (uint32_t k = 0; k < 3; ++k) {
                // triangleOffset counts single local indices, three to a triangle: with offset 6,
                // triangle 1 reads entries 9 to 11. Each entry is relative to vertexOffset and
                // reaches the mesh vertex through meshletVertices.
                const uint8_t local = set.meshletTriangles[m.triangleOffset + 3 * t + k];
                // Fatal, because the next lookup would otherwise land in another meshlet's
                // vertices or past the end.
                ASSERT_LT(local, m.vertexCount);
                corners[k] = set.meshletVertices[m.vertexOffset + local];
            }
            auto it = byCorners.find(corners);
            ASSERT_NE(it, byCorners.end()) << "a meshlet triangle that the mesh does not have";
            bool placed = false;
            // Claims the first copy not yet taken; if all are taken, placed stays false and the
            // triangle is reported as a repeat.
            for (uint32_t original : it->second)
                if (!seen[original]) {
                    seen[original] = 1;
                    placed = true;
                    break;
                }
            EXPECT_TRUE(placed) << "a triangle placed twice";
        }
    }
    EXPECT_EQ(sum, T);
    EXPECT_EQ(set.triangleCount, T);
    // Names the triangles that no meshlet took, which the sums alone would not tell.
    for (uint32_t t = 0; t < T; ++t) EXPECT_EQ(seen[t], 1) << "triangle " << t;
}

// Builds (n + 1) x (n + 1) vertices and 2 x n x n triangles: Grid(3) gives 16 and 18. It advances
// the caller's generator, so the result depends on the calls made before it.
MeshData Grid(uint32_t n, std::mt19937& rng) {
    MeshData mesh;
    // Neighbours start 1 apart and stay at least 0.6 apart, so no triangle folds over or changes
    // its winding.
    std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
    for (uint32_t y = 0; y <= n; ++y)
        for (uint32_t x = 0; x <= n; ++x) {
            Vertex v;
            v.position[0] = static_cast<float>(x) + jitter(rng);
            v.position[2] = static_cast<float>(y) + jitter(rng);
            v.normal[1] = 1.0f;
            mesh.vertices.push_back(v);
        }
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x) {
            // With n = 3, cell (1, 1) has a = 5, b = 6, c = 9 and d = 10, giving the triangles 5,
            // 9, 6 and 6, 9, 10.
            const uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            mesh.indices.insert(mesh.indices.end(), {a, c, b, b, c, d});
        }
    // Shuffle the triangle order: the build must not rely on a tidy mesh.
    std::vector<std::array<uint32_t, 3>> tris;
    // Whole triples are shuffled, never single indices, so each triangle keeps its corners and
    // winding.
    for (size_t i = 0; i < mesh.indices.size(); i += 3) tris.push_back({mesh.indices[i], mesh.indices[i + 1], mesh.indices[i + 2]});
    std::shuffle(tris.begin(), tris.end(), rng);
    mesh.indices.clear();
    for (const auto& t : tris) mesh.indices.insert(mesh.indices.end(), t.begin(), t.end());
    return mesh;
}

TEST(MeshletBuild, CubeGivesOneMeshletPerFaceWithItsNormalAsCone) {
    // Must exist before the build, so that the summary line searched for at the end is captured.
    test::LogCapture log;
    const MeshData cube = MeshData::CreateCube(1.0f);
    const MeshletSet set = BuildMeshlets(cube);
    ASSERT_EQ(set.meshlets.size(), 6u);
    for (const Meshlet& m : set.meshlets) {
        EXPECT_EQ(m.vertexCount, 4u);
        EXPECT_EQ(m.triangleCount, 2u);
        const Vertex& v = cube.vertices[set.meshletVertices[m.vertexOffset]];
        const glm::vec3 faceNormal(v.normal[0], v.normal[1], v.normal[2]);
        EXPECT_NEAR(glm::dot(m.coneAxis, faceNormal), 1.0f, 1e-5f);
        // Both triangles of a face share one normal, so the cone has no spread.
        EXPECT_NEAR(m.coneCutoff, 0.0f, 1e-3f);
        // Half the diagonal of a 1 x 1 face: sqrt(0.25 + 0.25), about 0.707.
        EXPECT_NEAR(m.radius, std::sqrt(0.5f), 1e-5f);
    }
    EXPECT_NE(log.IndexOf("Meshlet build: 12 tris → 6 meshlets (avg 2.0 tris/meshlet)"), -1);
}

TEST(MeshletBuild, EveryTriangleLandsInExactlyOneMeshletWithinTheLimits) {
    std::mt19937 rng(7);
    struct Case {
        const char* name;
        MeshData mesh;
    };
    // A braced list is evaluated left to right, so the three grids draw from the generator in a
    // fixed order; reordering or adding a grid changes those after it.
    const Case cases[] = {
        {"grid 3", Grid(3, rng)},
        {"grid 40", Grid(40, rng)},
        {"grid 97", Grid(97, rng)},
        {"sphere", MeshData::CreateSphere(32, 16, 0.5f)},
        {"rock", MeshData::CreateRock(0.5f, 1337, 0.35f)},
        {"cylinder", MeshData::CreateCylinder(0.5f, 1.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MeshletSet set = BuildMeshlets(c.mesh, false);
        ExpectExactCover(c.mesh, set);
        const MeshletBufferData data = BuildMeshletBufferData(set, c.mesh);
        ASSERT_EQ(data.meshlets.size(), set.meshlets.size());
        EXPECT_EQ(data.primPacked.size(), c.mesh.indices.size() / 3);
        // The buffer counts this offset in triangles, the set in local indices: 6 in the set is 2
        // in the buffer.
        for (size_t i = 0; i < set.meshlets.size(); ++i) EXPECT_EQ(data.meshlets[i].triangleOffset * 3, set.meshlets[i].triangleOffset);
    }
}

TEST(MeshletBuild, TrailingIndicesAreIgnored) {
    MeshData mesh = MeshData::CreatePlane(1.0f, 1.0f);
    // One whole triangle and one index left over.
    mesh.indices.resize(4);
    const MeshletSet set = BuildMeshlets(mesh, false);
    ASSERT_EQ(set.meshlets.size(), 1u);
    EXPECT_EQ(set.meshlets[0].triangleCount, 1u);
    EXPECT_EQ(set.meshlets[0].vertexCount, 3u);
}

TEST(MeshletBuild, OutOfRangeIndicesNeverReadPastTheVertices) {
    MeshData mesh = MeshData::CreatePlane(1.0f, 1.0f);
    mesh.indices = {0, 1, 999, 2, 3, 1};
    const MeshletSet set = BuildMeshlets(mesh, false);
    uint32_t sum = 0;
    for (const Meshlet& m : set.meshlets) sum += m.triangleCount;
    // The triangle with index 999 is still counted, not dropped, so its bad corner has to end up
    // as a valid vertex.
    EXPECT_EQ(sum, 2u);
    for (uint32_t v : set.meshletVertices) EXPECT_LT(v, mesh.vertices.size());
}

TEST(VisibilityId, EncodesMeshletInstanceAndTrianglePlusOne) {
    // 3 x 65536 + 2 x 256 + (5 + 1) = 197126. The added one keeps triangle 0 of meshlet 0 in
    // instance 0 apart from the empty value 0.
    EXPECT_EQ(EncodeVisibilityId(3, 2, 5), 197126u);
    VisibilityHit hit;
    ASSERT_TRUE(DecodeVisibilityId(197126u, hit));
    EXPECT_EQ(hit.meshlet, 3u);
    EXPECT_EQ(hit.instance, 2u);
    EXPECT_EQ(hit.triangle, 5u);
    EXPECT_FALSE(DecodeVisibilityId(0u, hit));
}

TEST(MeshletDemoGrid, CubesOnCornersAndCentreSpheresOnEdges) {
    const auto grid = MeshletDemoGrid(7);
    // x runs fastest, then z, and y rises by 0.5 per step in either: entry 5 is column 2, row 1,
    // so y = 1.5. Multiples of 0.5 are exact in a float, which allows the comparison with ==.
    const glm::vec3 want[9] = {{2.5f, 0.0f, -2.5f}, {5.0f, 0.5f, -2.5f}, {7.5f, 1.0f, -2.5f}, {2.5f, 0.5f, 0.0f}, {5.0f, 1.0f, 0.0f},
                               {7.5f, 1.5f, 0.0f},  {2.5f, 1.0f, 2.5f},  {5.0f, 1.5f, 2.5f},  {7.5f, 2.0f, 2.5f}};
    const uint32_t mesh[9] = {0, 2, 0, 2, 0, 2, 0, 2, 0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(glm::vec3(grid[i].model[3]), want[i]) << i;
        EXPECT_EQ(grid[i].meshID, mesh[i]) << i;
        EXPECT_EQ(grid[i].textureSlot, 7u);
        EXPECT_EQ(grid[i].baseColor, glm::vec4(0.55f, 0.95f, 0.85f, 1.0f));
    }
}

TEST(MeshletArrays, SlotsWithoutMeshletsRepeatTheFirstThatHasThem) {
    std::vector<bool> has(6, false);
    // With nothing to repeat, every slot gets -1.
    EXPECT_EQ(MeshletArrayFill(has), std::vector<int32_t>(6, -1));
    has[2] = has[4] = true;
    // Slot 5 takes 2, not the nearer 4: the filler is the first slot that has meshlets, for gaps
    // before and after it alike.
    EXPECT_EQ(MeshletArrayFill(has), (std::vector<int32_t>{2, 2, 2, 2, 4, 2}));
}

TEST(MeshletCulling, ConeAndFrustumTestsOfTheTaskShader) {
    // A frustum of six planes far around the origin; one plane (x >= 5) rejects what lies behind it.
    std::array<glm::vec4, 6> open{};
    // The zero normal makes the distance 1000 for any centre, so these planes reject nothing.
    for (auto& p : open) p = glm::vec4(0.0f, 0.0f, 0.0f, 1000.0f);
    GPUMeshletDesc m;
    m.boundingSphere = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    m.cone = glm::vec4(0.0f, 0.0f, 1.0f, 1.0f); // no usable cone
    // Cutoff 1 is never rejected, wherever the camera is.
    for (const glm::vec3 camera : {glm::vec3(0, 0, -10), glm::vec3(0, 0, 10), glm::vec3(3, 4, 0)}) EXPECT_TRUE(MeshletVisible(m, open, camera));
    // A cone facing away from the camera is rejected, one facing it is kept.
    m.cone = glm::vec4(0.0f, 0.0f, 1.0f, 0.1f);
    // From z = -10 the view direction runs along the cone axis, a dot product of 1 against the
    // cutoff 0.1; from z = 10 it is -1.
    EXPECT_FALSE(MeshletVisible(m, open, glm::vec3(0, 0, -10)));
    EXPECT_TRUE(MeshletVisible(m, open, glm::vec3(0, 0, 10)));
    // A sphere wholly behind any one plane is rejected whatever its cone.
    m.cone = glm::vec4(0.0f, 0.0f, 1.0f, 1.0f);
    for (int i = 0; i < 6; ++i) {
        // A fresh copy each time leaves plane i as the only one that can reject, so a skipped
        // plane shows up by its index.
        std::array<glm::vec4, 6> planes = open;
        // The centre's distance is -5, beyond the radius of 1; at 0.5 below, the sphere reaches
        // from -0.5 to 1.5 and crosses the plane.
        planes[i] = glm::vec4(1.0f, 0.0f, 0.0f, -5.0f);
        EXPECT_FALSE(MeshletVisible(m, planes, glm::vec3(0, 0, 10))) << i;
        planes[i] = glm::vec4(1.0f, 0.0f, 0.0f, 0.5f); // touching: kept
        EXPECT_TRUE(MeshletVisible(m, planes, glm::vec3(0, 0, 10))) << i;
    }
}

TEST(MeshletCommands, AmountOrOffRepliesAndClamps) {
    float pom = 0.25f, clouds = 0.0f;
    // The handlers write through these pointers, so each call sees what earlier ones stored. An
    // infinite maximum leaves only the lower limit of 0, while r.clouds also stops at 1.
    const core::ConsoleHandler pomHandler = MakeAmountOrOffHandler("r.pom", &pom, INFINITY, "scale");
    const core::ConsoleHandler cloudsHandler = MakeAmountOrOffHandler("r.clouds", &clouds, 1.0f, "coverage");
    EXPECT_EQ(pomHandler({"abc"}), "usage: r.pom <scale|off>");
    EXPECT_EQ(pom, 0.25f);
    EXPECT_EQ(pomHandler({}), "r.pom = 0.250000");
    EXPECT_EQ(pomHandler({"-2"}), "r.pom = 0.000000");
    EXPECT_EQ(pomHandler({"4"}), "r.pom = 4.000000");
    // The reply says off, but the stored value is plain 0.
    EXPECT_EQ(pomHandler({"off"}), "r.pom = off");
    EXPECT_EQ(pom, 0.0f);
    EXPECT_EQ(cloudsHandler({"3"}), "r.clouds = 1.000000");
    EXPECT_EQ(clouds, 1.0f);
    // NaN passes as a number yet ends as 0, replacing the 1 stored before; a plain std::clamp
    // would let it through, as its comparisons with NaN are all false.
    EXPECT_EQ(cloudsHandler({"nan"}), "r.clouds = 0.000000");
    EXPECT_EQ(cloudsHandler({"abc"}), "usage: r.clouds <coverage|off>");
}

} // namespace
} // namespace nyra::rhi
