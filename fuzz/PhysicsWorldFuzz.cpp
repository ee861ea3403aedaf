// Drives the physics world with a random sequence of calls whose floats are arbitrary bit
// patterns (NaN, infinities, huge and tiny values). Nothing may crash, and after every step
// each body that is still there has a finite pose.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/EventBus.h"
#include "physics/PhysicsSystem.h"
#include "physics/PhysicsWorld.h"

namespace {

using namespace nyra::physics;

// Reads the input front to back; past its end every value is 0.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    bool Empty() const { return m_Offset >= m_Size; }
    // The offset stops at m_Size, so a call begun on the last byte still completes, on zeros,
    // instead of reading beyond the buffer.
    uint8_t Byte() { return m_Offset < m_Size ? m_Data[m_Offset++] : 0; }
    // Assembles the value low byte first whatever the host's byte order: bytes 01 02 00 00 give
    // 0x201, or 513.
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
        return v;
    }
    // Half of the floats are ordinary numbers in a small range, the other half any bit pattern.
    float Float() {
        // The low bit of this leading byte picks the form, so a float takes five bytes when it is
        // odd and two when it is even.
        const uint8_t kind = Byte();
        if (kind & 1) {
            const uint32_t bits = U32();
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return f;
        }
        // The signed byte gives steps of 1/8 from -16 to 15.875: 0xF8 is -8 and becomes -1.0.
        return static_cast<float>(static_cast<int8_t>(Byte())) / 8.0f;
    }
    // Braces evaluate their elements left to right, so x, y and z take the input in that order; a
    // parenthesised call would leave the order open.
    glm::vec3 Vec3() { return {Float(), Float(), Float()}; }
    // Named locals fix the read order, because the glm constructor takes w first. The result is
    // not normalised, so zero-length rotations come out too.
    glm::quat Quat() {
        const float x = Float(), y = Float(), z = Float(), w = Float();
        return glm::quat(w, x, y, z);
    }

private:
    // Borrowed, not copied: the bytes must outlive this object.
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Offset = 0;
};

// Consumes input in statement order, so adding, dropping or moving a read changes what the
// following bytes mean for inputs already collected. Sizes and masses are passed on as read,
// negative and NaN included.
BodyDesc RandomDesc(Input& in) {
    BodyDesc d;
    d.motionType = in.Byte() % 4;
    d.shapeType = in.Byte() % 6;
    d.radius = in.Float();
    d.halfExtents = in.Vec3();
    d.capsuleRadius = in.Float();
    d.capsuleHalfHeight = in.Float();
    // Ids are drawn whether or not anything has been registered yet, so a desc can name a hull or
    // mesh that does not exist.
    d.convexHullId = in.Byte() % 4;
    d.triangleMeshId = in.Byte() % 4;
    d.offset = in.Byte() & 1 ? in.Vec3() : glm::vec3(0.0f);
    // Layers run to 11, past the eight rows handed to SetCollisionMatrix.
    d.layer = in.Byte() % 12;
    d.friction = in.Float();
    d.restitution = in.Float();
    d.mass = in.Float();
    d.linearDamping = in.Float();
    d.angularDamping = in.Float();
    d.gravityFactor = in.Float();
    d.isTrigger = in.Byte() & 1;
    return d;
}

// The list keeps the ids of removed bodies, so stale ids are returned as well as live and
// arbitrary ones. With an empty list no selecting byte is consumed.
BodyId Pick(Input& in, const std::vector<BodyId>& bodies) {
    if (bodies.empty() || (in.Byte() & 7) == 0) return in.U32(); // sometimes an arbitrary id
    return bodies[in.Byte() % bodies.size()];
}

bool IsFinitePose(const glm::vec3& p, const glm::quat& q) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(q.x) &&
           std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    PhysicsSettings settings;
    // Small limits that one input can reach: its 256 calls could all ask for a body.
    settings.maxBodies = 48;
    settings.maxBodyPairs = 64;
    PhysicsWorld world;
    world.Init(settings);
    PhysicsSystem& system = *world.GetPhysicsSystem();
    std::vector<BodyId> bodies;
    int steps = 0;
    for (int call = 0; call < 256 && !in.Empty(); ++call) {
        // Cases 0 and 1 both add a body, and 14 and 15 both fall to the step, so these two calls
        // have twice the share of the others.
        switch (in.Byte() % 16) {
        case 0:
        case 1: {
            const BodyDesc d = RandomDesc(in);
            const glm::vec3 p = in.Vec3();
            const BodyId id = world.AddBody(d, p, in.Quat());
            if (id != kNoBody) bodies.push_back(id);
            break;
        }
        case 2: {
            // The side is 2, 4, 6 or 8: a byte of 6 gives 2 * (1 + 2) = 6, hence 36 samples.
            const uint32_t n = 2 * (1 + in.Byte() % 4);
            std::vector<float> samples(n * n);
            for (float& s : samples) s = in.Float();
            const glm::vec3 offset = in.Vec3();
            // The samples hold n x n heights; a count past n would read beyond them.
            const uint32_t count = in.Byte() & 1 ? n : in.Byte() % (n + 1);
            const BodyId id = world.AddHeightField(samples.data(), count, offset, in.Vec3());
            if (id != kNoBody) bodies.push_back(id);
            break;
        }
        case 3: {
            std::vector<glm::vec3> points(in.Byte() % 12);
            for (glm::vec3& p : points) p = in.Vec3();
            world.RegisterConvexHull(points);
            break;
        }
        case 4: {
            std::vector<glm::vec3> vertices(in.Byte() % 10);
            for (glm::vec3& v : vertices) v = in.Vec3();
            std::vector<uint32_t> indices(in.Byte() % 16);
            // Indices reach 11 while there are at most nine vertices, and their count need not be
            // a multiple of three, so out-of-range and incomplete triangles are tried too.
            for (uint32_t& i : indices) i = in.Byte() % 12;
            world.RegisterTriangleMesh(vertices, indices);
            break;
        }
        case 5: world.RemoveBody(Pick(in, bodies)); break;
        case 6: world.SetGravity(in.Vec3()); break;
        case 7: {
            // Read in its own statement, since the order in which call arguments are evaluated is
            // unspecified.
            const BodyId id = Pick(in, bodies);
            world.SetLinearVelocity(id, in.Vec3());
            break;
        }
        case 8: {
            const BodyId id = Pick(in, bodies);
            system.AddImpulse(id, in.Vec3());
            break;
        }
        case 9: {
            const BodyId id = Pick(in, bodies);
            system.AddForce(id, in.Vec3());
            break;
        }
        case 10: {
            const BodyId id = Pick(in, bodies);
            const glm::vec3 p = in.Vec3();
            system.SetPositionAndRotation(id, p, in.Quat(), in.Byte() & 1);
            break;
        }
        case 11: {
            const glm::vec3 origin = in.Vec3();
            system.CastRay(origin, in.Vec3());
            break;
        }
        case 12: {
            const uint8_t a = in.Byte() % 10, b = in.Byte() % 10;
            world.SetLayerPair(a, b, in.Byte() & 1);
            break;
        }
        case 13: {
            std::array<uint8_t, 8> rows{};
            for (uint8_t& r : rows) r = in.Byte();
            world.SetCollisionMatrix(rows);
            break;
        }
        default: {
            // Caps an input at 24 steps. The break leaves only the switch, so the calls after it
            // still run.
            if (++steps > 24) break;
            world.Step(in.Byte() & 1 ? in.Float() : 1.0f / 60.0f);
            for (BodyId id : bodies) {
                if (!world.HasBody(id)) continue;
                glm::vec3 p(0.0f);
                glm::quat q(1.0f, 0.0f, 0.0f, 0.0f);
                world.GetBodyTransform(id, p, q);
                if (!IsFinitePose(p, q)) __builtin_trap();
                // The velocity is held to the same rule, as a non-finite one would spoil the pose
                // in a later step.
                const glm::vec3 v = system.GetLinearVelocity(id);
                if (!(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z))) __builtin_trap();
            }
            break;
        }
        }
    }
    // Comes before the bus is cleared, so anything queued during shutdown is dropped too and does
    // not pile up across inputs.
    world.Shutdown();
    // Contact events are queued on the process-wide bus; nothing dispatches them here.
    nyra::core::EventBus::Get().Clear();
    return 0;
}
