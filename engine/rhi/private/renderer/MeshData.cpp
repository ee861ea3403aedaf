/*
 * Generates meshes on the CPU as plain vertex and index lists, from a cube and a plane up to a
 * displaced rock and a branching tree. The simple shapes write their vertices directly; the rock
 * moves the points of a sphere by noise, and the tree recurses over branch segments or sets small
 * spheres at their tips. Randomness comes from integer hashes of counters, indices and seeds, so
 * equal arguments give equal meshes. All shapes share one winding rule: cross(b - a, c - a) of a
 * triangle points against the surface normal.
 */
#include "rhi/MeshData.h"

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace nyra::rhi {

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kTwoPi = 2.0f * kPi;

// Sets position, normal, texture coordinate and tangent but not the colour, which is why
// CreateStrands writes that on its own vertices afterwards.
Vertex MakeVertex(glm::vec3 p, glm::vec3 n, glm::vec2 uv, glm::vec3 t) {
    Vertex v;
    v.position[0] = p.x; v.position[1] = p.y; v.position[2] = p.z;
    v.normal[0] = n.x; v.normal[1] = n.y; v.normal[2] = n.z;
    v.texCoord[0] = uv.x; v.texCoord[1] = uv.y;
    v.tangent[0] = t.x; v.tangent[1] = t.y; v.tangent[2] = t.z;
    return v;
}

glm::vec3 Position(const Vertex& v) { return {v.position[0], v.position[1], v.position[2]}; }

// The indices are absolute positions in m.vertices, so callers add their own base. Swapping two of
// them turns the triangle over and breaks the shared winding.
void Triangle(MeshData& m, uint32_t a, uint32_t b, uint32_t c) {
    m.indices.push_back(a);
    m.indices.push_back(b);
    m.indices.push_back(c);
}

// The fraction the strands draw: 1.0 can occur.
float StrandRand(uint32_t n) { return static_cast<float>(LowBias32(n) & 0xFFFFFFu) / 16777215.0f; }

// Trilinear value noise over integer lattice hashes; results lie in [0, 1).
class ValueNoise3D {
public:
    explicit ValueNoise3D(uint32_t seed) : m_Seed(seed) {}

    float operator()(glm::vec3 p) const {
        const float fx0 = std::floor(p.x), fy0 = std::floor(p.y), fz0 = std::floor(p.z);
        // Goes through int32_t because converting a negative float straight to an unsigned type is
        // undefined: -2 wraps to 4294967294 instead. The coordinates must fit in int32_t.
        const uint32_t X = static_cast<uint32_t>(static_cast<int32_t>(fx0));
        const uint32_t Y = static_cast<uint32_t>(static_cast<int32_t>(fy0));
        const uint32_t Z = static_cast<uint32_t>(static_cast<int32_t>(fz0));
        const float fx = p.x - fx0, fy = p.y - fy0, fz = p.z - fz0;
        // The hash is linear in X, Y and Z modulo 2^32, so adding an offset in corner() gives the
        // value that the neighbouring cell computes for the same lattice point. Without that the
        // noise would jump at cell borders.
        const uint32_t h = 374761393u * X + 668265263u * Y - 2048144777u * Z + 362437u * m_Seed;
        auto corner = [h](uint32_t dx, uint32_t dy, uint32_t dz) {
            uint32_t x = h + 374761393u * dx + 668265263u * dy - 2048144777u * dz;
            x ^= x >> 13;
            x *= 1274126177u;
            x ^= x >> 16;
            return static_cast<float>(x & 0xFFFFFFu) * (1.0f / 16777216.0f);
        };
        auto fade = [](float f) { return f * f * (3.0f - 2.0f * f); };
        const float sx = fade(fx), sy = fade(fy), sz = fade(fz);
        auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
        const float x00 = lerp(corner(0, 0, 0), corner(1, 0, 0), sx);
        const float x10 = lerp(corner(0, 1, 0), corner(1, 1, 0), sx);
        const float x01 = lerp(corner(0, 0, 1), corner(1, 0, 1), sx);
        const float x11 = lerp(corner(0, 1, 1), corner(1, 1, 1), sx);
        const float y0 = lerp(x00, x10, sy);
        const float y1 = lerp(x01, x11, sy);
        return lerp(y0, y1, sz);
    }

private:
    uint32_t m_Seed;
};

// The tree's random stream: one counter over a fixed seed.
class TreeRandom {
public:
    // Hashes the count, then advances it, so a value depends only on how many draws came before.
    // Adding or reordering a call reshapes the rest of the tree.
    float Draw() {
        const uint32_t x = 747796405u * m_Count - 1403630843u * kSeed;
        ++m_Count;
        return static_cast<float>(LowBias32(x) & 0xFFFFFFu) * (1.0f / 16777216.0f);
    }

private:
    static constexpr uint32_t kSeed = 2025;
    uint32_t m_Count = 0;
};

// Picks an axis well away from a unit-length `axis`, so that the callers can normalise their cross
// product. Up to |y| = 0.9 the product with Y is at least sqrt(0.19), about 0.44 long; beyond that
// X gives at least 0.9.
glm::vec3 PerpendicularReference(glm::vec3 axis) {
    return std::fabs(axis.y) > 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
}

void AppendMesh(MeshData& into, const MeshData& part, glm::vec3 offset) {
    // Taken before vertices are added: with 54 vertices in `into`, index 3 of the part becomes 57.
    // `part` must not be `into`, which grows while `part` is read.
    const uint32_t base = static_cast<uint32_t>(into.vertices.size());
    for (Vertex v : part.vertices) {
        v.position[0] += offset.x;
        v.position[1] += offset.y;
        v.position[2] += offset.z;
        into.vertices.push_back(v);
    }
    for (uint32_t i : part.indices) into.indices.push_back(base + i);
}

// Emits one tapered five-sided tube, then recurses from its tip with depth - 1; at depth 0
// leavesOnly places a sphere there. dir must have unit length. The draws do not depend on
// leavesOnly, so a wood mesh and a leaf mesh built from the same height share their branch tips.
void Branch(MeshData& m, TreeRandom& rng, glm::vec3 base, glm::vec3 dir, float length, float radius, int depth,
            bool leavesOnly, float leafRadius) {
    const glm::vec3 tip = base + dir * length;
    const float tipRadius = radius * 0.72f;
    if (!leavesOnly) {
        const glm::vec3 axis = tip - base;
        // A segment this short has no usable direction to normalise. Its tube is skipped, but its
        // children still grow.
        if (glm::length(axis) >= 1e-5f) {
            const glm::vec3 a = glm::normalize(axis);
            const glm::vec3 u = glm::normalize(glm::cross(PerpendicularReference(a), a));
            const glm::vec3 w = glm::cross(a, u);
            const uint32_t b = static_cast<uint32_t>(m.vertices.size());
            for (int q = 0; q < 2; ++q) {
                const glm::vec3 centre = q == 0 ? base : tip;
                const float r = q == 0 ? radius : tipRadius;
                // Six vertices for five sides: the last repeats the first with u = 1 instead of 0,
                // so the texture closes properly. Hence + 6 below is the same column on the tip
                // ring.
                for (int k = 0; k <= 5; ++k) {
                    const float phi = static_cast<float>(k) * kTwoPi / 5.0f;
                    const glm::vec3 n = w * std::sin(phi) + u * std::cos(phi);
                    m.vertices.push_back(MakeVertex(centre + n * r, n, {static_cast<float>(k) / 5.0f, static_cast<float>(q)}, a));
                }
            }
            for (uint32_t k = 0; k < 5; ++k) {
                Triangle(m, b + k, b + k + 6, b + k + 1);
                Triangle(m, b + k + 6, b + k + 7, b + k + 1);
            }
        }
    }
    if (depth > 0) {
        const int count = rng.Draw() >= 0.5f ? 3 : 2;
        const float phase = rng.Draw() * kTwoPi;
        const glm::vec3 p1 = glm::normalize(glm::cross(PerpendicularReference(dir), dir));
        const glm::vec3 p2 = glm::cross(dir, p1);
        for (int c = 0; c < count; ++c) {
            const float tilt = rng.Draw() * 0.5f + 0.4f;
            const float azimuth = (rng.Draw() - 0.5f) * 0.7f + static_cast<float>(c) * kTwoPi / static_cast<float>(count) + phase;
            // The extra 0.12 on Y bends growth upwards and changes the length, so the sum is
            // normalised again to keep dir a unit vector.
            const glm::vec3 childDir = glm::normalize((p2 * std::sin(azimuth) + p1 * std::cos(azimuth)) * std::sin(tilt) +
                                                      dir * std::cos(tilt) + glm::vec3(0.0f, 0.12f, 0.0f));
            const float childLength = (rng.Draw() * 0.18f + 0.62f) * length;
            Branch(m, rng, tip, childDir, childLength, tipRadius, depth - 1, leavesOnly, leafRadius);
        }
    } else if (leavesOnly) {
        AppendMesh(m, MeshData::CreateSphere(8, 5, leafRadius), tip);
    }
}

} // namespace

// Each xor-shift and each multiplication by an odd number can be undone modulo 2^32, so distinct
// inputs give distinct outputs; 0 stays 0. The strand and tree shapes depend on these constants.
uint32_t LowBias32(uint32_t x) {
    x ^= x >> 16;
    x *= 2146121005u;
    x ^= x >> 15;
    x *= 2221713035u;
    x ^= x >> 16;
    return x;
}

MeshData MeshData::CreateCube(float size) {
    struct Face {
        glm::vec3 normal, tangent;
        glm::vec3 corners[4];
        glm::vec2 uv[4];
    };
    const float h = size * 0.5f;
    // These follow the corner order of the faces below. The two Y faces list their corners
    // differently and need their own table; in both, u grows along the face's tangent.
    const glm::vec2 side[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    const glm::vec2 cap[4] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
    const Face faces[6] = {
        {{1, 0, 0}, {0, 0, 1}, {{h, -h, -h}, {h, -h, h}, {h, h, h}, {h, h, -h}}, {side[0], side[1], side[2], side[3]}},
        {{-1, 0, 0}, {0, 0, -1}, {{-h, -h, h}, {-h, -h, -h}, {-h, h, -h}, {-h, h, h}}, {side[0], side[1], side[2], side[3]}},
        {{0, 1, 0}, {1, 0, 0}, {{-h, h, -h}, {-h, h, h}, {h, h, h}, {h, h, -h}}, {cap[0], cap[1], cap[2], cap[3]}},
        {{0, -1, 0}, {1, 0, 0}, {{-h, -h, h}, {-h, -h, -h}, {h, -h, -h}, {h, -h, h}}, {cap[0], cap[1], cap[2], cap[3]}},
        {{0, 0, 1}, {1, 0, 0}, {{-h, -h, h}, {h, -h, h}, {h, h, h}, {-h, h, h}}, {side[0], side[1], side[2], side[3]}},
        {{0, 0, -1}, {-1, 0, 0}, {{h, -h, -h}, {-h, -h, -h}, {-h, h, -h}, {h, h, -h}}, {side[0], side[1], side[2], side[3]}},
    };
    MeshData m;
    m.vertices.reserve(24);
    m.indices.reserve(36);
    for (uint32_t f = 0; f < 6; ++f) {
        const Face& face = faces[f];
        for (int c = 0; c < 4; ++c) m.vertices.push_back(MakeVertex(face.corners[c], face.normal, face.uv[c], face.tangent));
        const uint32_t b = 4 * f;
        // Positive when the corners run counter-clockwise around the normal, and the indices are
        // then swapped. For size 1 the +Z face gives 1 and starts with 16, 18, 17; the +X face
        // gives -1 and keeps 0, 1, 2.
        const float t = glm::dot(glm::cross(face.corners[1] - face.corners[0], face.corners[2] - face.corners[0]), face.normal);
        if (t > 0.0f) {
            Triangle(m, b, b + 2, b + 1);
            Triangle(m, b, b + 3, b + 2);
        } else {
            Triangle(m, b, b + 1, b + 2);
            Triangle(m, b, b + 2, b + 3);
        }
    }
    return m;
}

MeshData MeshData::CreatePlane(float width, float depth) {
    MeshData m;
    m.vertices.reserve(4);
    m.indices.reserve(6);
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            const glm::vec3 p(static_cast<float>(j) * width - width * 0.5f, 0.0f, static_cast<float>(i) * depth - depth * 0.5f);
            m.vertices.push_back(MakeVertex(p, {0, 1, 0}, {static_cast<float>(j), static_cast<float>(i)}, {1, 0, 0}));
        }
    }
    m.indices = {0, 1, 2, 1, 3, 2};
    return m;
}

// Rows run from the +Y pole to the -Y pole, each closed by a repeated column. Both counts are
// divisors and must be at least 1; 32 by 16 gives 33 * 17 = 561 vertices.
MeshData MeshData::CreateSphere(uint32_t segments, uint32_t rings, float radius) {
    MeshData m;
    m.vertices.reserve(static_cast<size_t>(segments + 1) * (rings + 1));
    m.indices.reserve(static_cast<size_t>(6) * segments * rings);
    for (uint32_t i = 0; i <= rings; ++i) {
        const float theta = static_cast<float>(i) * kPi / static_cast<float>(rings);
        for (uint32_t j = 0; j <= segments; ++j) {
            const float phi = static_cast<float>(j) * kTwoPi / static_cast<float>(segments);
            const glm::vec3 n(std::cos(phi) * std::sin(theta), std::cos(theta), std::sin(phi) * std::sin(theta));
            m.vertices.push_back(MakeVertex(n * radius, n,
                                            {static_cast<float>(j) / static_cast<float>(segments), static_cast<float>(i) / static_cast<float>(rings)},
                                            {-std::sin(phi), 0.0f, std::cos(phi)}));
        }
    }
    for (uint32_t i = 0; i < rings; ++i) {
        for (uint32_t j = 0; j < segments; ++j) {
            const uint32_t a = i * (segments + 1) + j;
            const uint32_t c = a + segments + 1;
            Triangle(m, a, c, a + 1);
            Triangle(m, a + 1, c, c + 1);
        }
    }
    return m;
}

MeshData MeshData::CreateCylinder(float radius, float height) {
    constexpr uint32_t kSides = 32;
    const float halfH = height * 0.5f;
    MeshData m;
    m.vertices.reserve(134);
    m.indices.reserve(384);
    for (uint32_t i = 0; i <= kSides; ++i) {
        const float phi = static_cast<float>(i) * kTwoPi / static_cast<float>(kSides);
        const float c = std::cos(phi), s = std::sin(phi);
        const float u = static_cast<float>(i) / static_cast<float>(kSides);
        m.vertices.push_back(MakeVertex({radius * c, -halfH, radius * s}, {c, 0, s}, {u, 1}, {-s, 0, c}));
        m.vertices.push_back(MakeVertex({radius * c, halfH, radius * s}, {c, 0, s}, {u, 0}, {-s, 0, c}));
    }
    for (uint32_t i = 0; i < kSides; ++i) {
        const uint32_t e = 2 * i;
        Triangle(m, e, e + 2, e + 1);
        Triangle(m, e + 1, e + 2, e + 3);
    }
    for (int capIndex = 0; capIndex < 2; ++capIndex) {
        const bool top = capIndex == 0;
        const float y = top ? halfH : -halfH;
        const glm::vec3 n(0, top ? 1.0f : -1.0f, 0);
        const uint32_t centre = static_cast<uint32_t>(m.vertices.size());
        m.vertices.push_back(MakeVertex({0, y, 0}, n, {0.5f, 0.5f}, {1, 0, 0}));
        for (uint32_t i = 0; i <= kSides; ++i) {
            const float phi = static_cast<float>(i) * kTwoPi / static_cast<float>(kSides);
            const float c = std::cos(phi), s = std::sin(phi);
            m.vertices.push_back(MakeVertex({radius * c, y, radius * s}, n, {0.5f + 0.5f * c, 0.5f + 0.5f * s}, {1, 0, 0}));
        }
        for (uint32_t i = 0; i < kSides; ++i) {
            // The bottom cap faces the other way, so its rim is walked in reverse to keep the
            // shared winding.
            if (top) Triangle(m, centre, centre + 1 + i, centre + 2 + i);
            else Triangle(m, centre, centre + 2 + i, centre + 1 + i);
        }
    }
    return m;
}

// Strands are dealt to the clumps in turn. Clump draws set place, heading and length, and strand
// draws vary them. Each draw hashes an index built from i or k rather than a running counter, so
// leaving one strand out does not change the others.
MeshData MeshData::CreateStrands(uint32_t strandCount, uint32_t /*segmentsUnused*/, uint32_t sides, float areaSize,
                                 float length, float radius, uint32_t clumpCount, float curl, float leanX, float leanZ,
                                 float density) {
    constexpr uint32_t kSegments = 5;
    MeshData m;
    m.vertices.reserve(static_cast<size_t>(strandCount) * (sides + 1) * 6);
    m.indices.reserve(static_cast<size_t>(strandCount) * sides * 30);
    if (clumpCount == 0) clumpCount = 1; // a zero clump count would divide by zero
    const float spread = areaSize * 0.5f / std::sqrt(static_cast<float>(clumpCount));
    for (uint32_t i = 0; i < strandCount; ++i) {
        const uint32_t k = i % clumpCount;
        const float C0 = StrandRand(8 * k), C1 = StrandRand(8 * k + 1), C2 = StrandRand(8 * k + 2), C3 = StrandRand(8 * k + 3);
        const float S0 = StrandRand(4 * i), S1 = StrandRand(4 * i + 1), S2 = StrandRand(4 * i + 2), S3 = StrandRand(4 * i + 3);
        const float x = (C0 - 0.5f) * areaSize + (S0 - 0.5f) * spread;
        const float z = (C1 - 0.5f) * areaSize + (S1 - 0.5f) * spread;
        float L = (S3 * 0.32f + 0.82f) * (C3 * 0.5f + 0.7f) * length;
        if (density > 0.0f) {
            float f = 0.5f + 0.3f * std::sin(0.85f * x + 1.3f) + 0.28f * std::cos(1.05f * z - 0.7f) + 0.18f * std::sin(0.55f * (x + z));
            f = std::fmin(std::fmax(f, 0.0f), 1.0f);
            // With density 0.8 and f = 0.25, keep is 1 - 0.75 * 0.8 = 0.4: about four strands in
            // ten survive there, shortened to 0.7 of their length.
            const float keep = 1.0f - (1.0f - f) * density;
            if (StrandRand(23 * i + 13) > keep) continue;
            L *= keep * 0.5f + 0.5f;
        }
        const float a = (S2 - 0.5f) * 0.7f + C2 * kTwoPi;
        glm::vec3 d(std::cos(a), 0.0f, std::sin(a));
        const float lean = std::fmin(1.0f, glm::length(glm::vec3(leanX, 0.0f, leanZ)));
        if (lean > 0.0f) {
            // The stronger the lean, the less the strand's own heading counts. Leans of 0.55 and
            // 0.25 have length 0.60, which leaves the heading a weight of 0.40.
            d = glm::normalize(glm::vec3(leanX + std::cos(a) * (1.0f - lean), 0.0f, leanZ + std::sin(a) * (1.0f - lean)));
        }
        const float phase = StrandRand(6 * i + 5) * kTwoPi;
        const float frequency = (StrandRand(6 * i + 4) * 1.6f + 1.0f) * kTwoPi;
        const float u = StrandRand(19 * i + 11);
        const float grey = StrandRand(13 * i + 7) * 0.5f + 0.5f;

        glm::vec3 spine[kSegments + 1];
        for (uint32_t j = 0; j <= kSegments; ++j) {
            const float t = static_cast<float>(j) / static_cast<float>(kSegments);
            const float bend = 0.4f * L * t * t;
            const float curlRadius = curl * L * t;
            const float angle = t * frequency + phase;
            spine[j] = {x + d.x * bend + std::cos(angle) * curlRadius, t * L, z + d.z * bend + std::sin(angle) * curlRadius};
        }
        const uint32_t b = static_cast<uint32_t>(m.vertices.size());
        for (uint32_t j = 0; j <= kSegments; ++j) {
            const float t = static_cast<float>(j) / static_cast<float>(kSegments);
            // The direction spans both neighbours, or one at the root and the tip, where the index
            // is clamped. A strand length of zero would leave nothing to normalise.
            const glm::vec3 prev = spine[j == 0 ? 0 : j - 1];
            const glm::vec3 next = spine[j == kSegments ? kSegments : j + 1];
            const glm::vec3 T = glm::normalize(next - prev);
            const glm::vec3 B1 = glm::normalize(glm::cross(PerpendicularReference(T), T));
            const glm::vec3 B2 = glm::cross(T, B1);
            const float w = (1.0f - 0.85f * t) * radius;
            for (uint32_t s = 0; s <= sides; ++s) {
                const float phi = static_cast<float>(s) * kTwoPi / static_cast<float>(sides);
                const glm::vec3 n = B2 * std::sin(phi) + B1 * std::cos(phi);
                Vertex v = MakeVertex(spine[j] + n * w, n, {u, t}, T);
                v.color[0] = v.color[1] = v.color[2] = grey;
                m.vertices.push_back(v);
            }
        }
        const uint32_t ring = sides + 1;
        for (uint32_t s = 0; s < kSegments; ++s) {
            for (uint32_t q = 0; q < sides; ++q) {
                const uint32_t a0 = b + s * ring + q;
                const uint32_t a1 = b + (s + 1) * ring + q;
                Triangle(m, a0, a1, a0 + 1);
                Triangle(m, a1, a1 + 1, a0 + 1);
            }
        }
    }
    return m;
}

MeshData MeshData::CreateRock(float radius, uint32_t seed, float roughness) {
    MeshData m = CreateSphere(48, 24, radius);
    const ValueNoise3D noise(seed);
    for (Vertex& v : m.vertices) {
        const glm::vec3 p = Position(v);
        const float len = glm::length(p);
        const glm::vec3 dir = len > 0.0f ? p / len : glm::vec3(0, 1, 0);
        const glm::vec3 q = dir * 3.3f + glm::vec3(11.7f);
        const float A = noise(q), B = noise(2.03f * q), C = noise(2.03f * 2.03f * q);
        // Dividing by the sum of the weights, 0.875, brings s back to the range 0 to 1. The shift
        // below is then at most roughness * radius either way: 0.35 and 0.5 give radii from 0.325
        // to 0.675.
        const float s = (0.5f * A + 0.25f * B + 0.125f * C) / 0.875f;
        const glm::vec3 moved = p + dir * ((s - 0.5f) * 2.0f * roughness * radius);
        v.position[0] = moved.x; v.position[1] = moved.y; v.position[2] = moved.z;
    }
    std::vector<glm::vec3> normals(m.vertices.size(), glm::vec3(0.0f));
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const uint32_t i0 = m.indices[t], i1 = m.indices[t + 1], i2 = m.indices[t + 2];
        const glm::vec3 p0 = Position(m.vertices[i0]), p1 = Position(m.vertices[i1]), p2 = Position(m.vertices[i2]);
        // p2 comes before p1 because the winding would otherwise point the normal inwards. The
        // product is not normalised, so larger triangles weigh more in the sums of their three
        // vertices.
        const glm::vec3 n = glm::cross(p2 - p0, p1 - p0);
        normals[i0] += n;
        normals[i1] += n;
        normals[i2] += n;
    }
    for (size_t i = 0; i < m.vertices.size(); ++i) {
        const float len = glm::length(normals[i]);
        // The fallback is reached in practice: vertex 0 at the top pole belongs only to a triangle
        // without area, so its sum is zero and it gets the up vector.
        const glm::vec3 n = len > 1e-6f ? normals[i] / len : glm::vec3(0, 1, 0);
        m.vertices[i].normal[0] = n.x; m.vertices[i].normal[1] = n.y; m.vertices[i].normal[2] = n.z;
    }
    return m;
}

MeshData MeshData::CreateTree(float height, float trunkRadius, uint32_t, uint32_t, bool leavesOnly, float leafRadius) {
    MeshData m;
    TreeRandom rng;
    // The trunk takes half the height and four levels of forks follow, which gives 16 to 81 end
    // points at two or three children each. The two unnamed arguments have no effect.
    Branch(m, rng, {0, 0, 0}, {0, 1, 0}, height * 0.5f, trunkRadius, 4, leavesOnly, leafRadius);
    return m;
}

} // namespace nyra::rhi
