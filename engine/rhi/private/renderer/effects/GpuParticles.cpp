// The CPU side of the GPU particle pool: packing, seeding and the VFX conversion.
#include "rhi/GpuParticles.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "rhi/VFXSystem.h"

namespace nyra::rhi {

namespace {

// The result lies in [0, 1) for negative input too, because floor rounds down: -0.25 gives 0.75.
float Frac(float x) { return x - std::floor(x); }

} // namespace

// Component 0 lands in the lowest byte and component 3 in the highest, so (1, 0.5, 0, 1) packs to
// 0xFF0080FF.
uint32_t PackUnorm4x8(const glm::vec4& rgba) {
    uint32_t packed = 0;
    for (int c = 0; c < 4; ++c) {
        const float v = std::clamp(rgba[c], 0.0f, 1.0f);
        // The cast truncates, so adding 0.5 rounds to the nearest step. The clamp keeps the sum at
        // 255.5 or less, which truncates to 255 and cannot spill into the next byte.
        packed |= static_cast<uint32_t>(v * 255.0f + 0.5f) << (8 * c);
    }
    return packed;
}

// Fills particles[particleStart] up to particleStart + particleCount - 1 as if the emitter had
// been running for a while. Each value comes from the particle's index and the emitter's
// parameters, with no random source, so the same input seeds the same pool. The caller's array
// must cover the whole range.
void SeedGPUParticleRange(GPUParticle* particles, const GPUEmitterParams& e) {
    const float cosCone = std::cos(e.coneAngle);
    const float axisLength = glm::length(e.coneAxis);
    // A zero axis would divide by zero, so it falls back to straight up.
    const glm::vec3 n = axisLength > 0.0f ? e.coneAxis / axisLength : glm::vec3(0.0f, 1.0f, 0.0f);
    // The helper vector must not be parallel to n, or the cross product below would vanish and
    // normalising it would give NaN. An n close to the y axis therefore takes x instead.
    const glm::vec3 ref = std::fabs(n.y) < 0.99f ? glm::vec3(0.0f, 1.0f, 0.0f) : glm::vec3(1.0f, 0.0f, 0.0f);
    const glm::vec3 t = glm::normalize(glm::cross(ref, n));
    const glm::vec3 b = glm::cross(n, t);
    for (uint32_t i = 0; i < e.particleCount; ++i) {
        const float m = static_cast<float>(i);
        // Multiplying the index by a different fraction for each quantity and keeping the
        // fractional part scatters neighbouring particles. Index 0 gives 0 for these three draws;
        // the later ones add a constant shift.
        const float fa = Frac(0.618034f * m), fb = Frac(0.3183099f * m), fc = Frac(0.7154802f * m);
        const float fd = Frac(0.19283746f * m + 0.41f);
        // Without a positive emitter lifetime each particle gets its own, from 3.6 up to 4.4
        // seconds.
        const float life = e.lifetime > 0.0f ? e.lifetime : 3.6f + 0.8f * fc;
        // Spacing the cosine evenly, not the angle, spreads directions evenly over the cone's cap.
        // A draw of 0 lies on the rim and one near 1 close to the axis; a cone angle of 0 sends
        // every particle along n.
        const float cosT = cosCone + (1.0f - cosCone) * fa;
        // Rounding can push the cosine just past 1, and the max keeps the square root from
        // returning NaN.
        const float sinT = std::sqrt(std::max(0.0f, 1.0f - cosT * cosT));
        const float phi = 6.2831855f * fb;
        const glm::vec3 dir = n * cosT + t * (std::cos(phi) * sinT) + b * (std::sin(phi) * sinT);
        glm::vec3 velocity = dir * (e.speedMin + (e.speedMax - e.speedMin) * fd);
        glm::vec3 offset(0.0f);
        if (e.emitterShape != 0) {
            // A point in the cube from -1 to 1. Any shape other than 0 and 1 uses it as it is, so
            // emitterSize holds half extents.
            glm::vec3 q(2.0f * Frac(0.13579f * m + 0.21f) - 1.0f, 2.0f * Frac(0.97531f * m + 0.53f) - 1.0f,
                        2.0f * Frac(0.45827f * m + 0.88f) - 1.0f);
            // Shape 1 turns the cube point into a direction and then gives it a radius. The cube
            // root makes up for outer shells holding more volume: a draw of 0.125 lands at radius
            // 0.5. Scaling by emitterSize afterwards can stretch the ball into an ellipsoid.
            if (e.emitterShape == 1) {
                const float len = glm::length(q);
                q = len > 1e-4f ? q / len : glm::vec3(0.0f, 1.0f, 0.0f);
                q *= std::pow(Frac(0.314159f * m + 0.07f), 1.0f / 3.0f);
            }
            offset = q * e.emitterSize;
        }
        // Ages are staggered evenly through the lifetime, so the particles do not expire together.
        // Four particles with a life of 2 start at 0.25, 0.75, 1.25 and 1.75, strictly between
        // birth and death.
        const float age0 = (m + 0.5f) / static_cast<float>(e.particleCount) * life;
        GPUParticle& p = particles[e.particleStart + i];
        // Position after age0 seconds of free flight, from the launch velocity. Gravity may be
        // added to velocity only after this line, or its share would be counted twice.
        const glm::vec3 position =
            e.emitterOrigin + offset + velocity * age0 + glm::vec3(0.0f, 0.5f * e.gravity * age0 * age0, 0.0f);
        velocity.y += e.gravity * age0;
        const float size = 0.07f + 0.06f * fa;
        p.positionAge = glm::vec4(position, age0);
        p.velocityLife = glm::vec4(velocity, life);
        p.color = glm::vec4(1.5f, 0.55f + 0.35f * fb, 0.12f + 0.22f * fc, 1.0f);
        p.sizeRotAlive = glm::vec4(size, 2.3999631f * m, 1.0f, size);
    }
}

// Folds each emitter's list of modules into one fixed parameter block and hands out consecutive
// particle ranges. When modules set the same value, the later one in the list wins, and module
// types without a case here are ignored.
GPUEmitterSet ConvertVFXSystemToGPUEmitters(const VFXSystem& system, const glm::vec3& origin) {
    GPUEmitterSet set;
    uint32_t n = 0;
    // Emitters past kMaxGPUEmitters are left out of the set.
    const size_t count = std::min<size_t>(system.emitters.size(), kMaxGPUEmitters);
    for (size_t i = 0; i < count; ++i) {
        const VFXEmitterDesc& desc = system.emitters[i];
        glm::vec3 centre(0.0f), size(0.0f);
        uint32_t shape = 0;
        float gravity = 0.0f, drag = 0.0f, lifetime = desc.defaultLifetime;
        // These flags tell a value set by a module from the defaults below, which alone could not
        // show the difference.
        bool velocityBox = false, colourGiven = false, sizeGiven = false;
        glm::vec3 k(0.0f), hw(0.0f);
        glm::vec4 colourStart(1.0f), colourEnd(1.0f);
        float sizeStart = 0.1f, sizeEnd = 0.0f;
        for (const VFXModule& mod : desc.modules) {
            switch (static_cast<VFXModuleType>(mod.type)) {
            case VFXModuleType::SpawnPositionBox:
                // Two opposite corners become a centre and half extents, and abs lets the corners
                // come in any order. Corners at x -1.4 and -1.2 give centre -1.3 and half extent
                // 0.1.
                centre = (mod.vecA + mod.vecB) * 0.5f;
                size = glm::abs(mod.vecB - mod.vecA) * 0.5f;
                shape = 2;
                break;
            case VFXModuleType::SpawnVelocityBox:
                k = (mod.vecA + mod.vecB) * 0.5f;
                hw = glm::abs(mod.vecB - mod.vecA) * 0.5f;
                velocityBox = true;
                break;
            case VFXModuleType::SpawnColor:
                // A constant colour is stored as a pair with equal ends, so it shares the path of
                // a colour that changes over life. SpawnSize does the same.
                colourStart = colourEnd = mod.colorA;
                colourGiven = true;
                break;
            case VFXModuleType::SpawnSize:
                sizeStart = sizeEnd = mod.scalarA;
                sizeGiven = true;
                break;
            case VFXModuleType::SpawnLifetime: lifetime = mod.scalarA; break;
            case VFXModuleType::Gravity: gravity = mod.scalarA; break;
            case VFXModuleType::Drag: drag = mod.scalarA; break;
            case VFXModuleType::ColorOverLife:
                colourStart = mod.colorA;
                colourEnd = mod.colorB;
                colourGiven = true;
                break;
            case VFXModuleType::SizeOverLife:
                sizeStart = mod.scalarA;
                sizeEnd = mod.scalarB;
                sizeGiven = true;
                break;
            default: break;
            }
        }
        GPUEmitterParams& e = set.emitters[i];
        e = GPUEmitterParams{};
        e.emitterOrigin = origin + centre;
        e.emitterSize = size;
        e.emitterShape = shape;
        e.gravity = gravity;
        e.drag = drag;
        e.coneAxis = glm::vec3(0.0f, 1.0f, 0.0f);
        if (velocityBox) {
            // Approximates the velocity box by a cone with a speed range. K is the speed at the
            // box centre, H the box's half width along the axis, and spread what remains across
            // it. For corners (-1, 3, -1) and (1, 6, 1), K is 4.5, H is 1.5 and spread is about
            // 1.41, giving an angle near 0.30 rad and speeds from 3 to 6.
            const float K = glm::length(k);
            e.coneAxis = K > 1e-4f ? k / K : glm::vec3(0.0f, 1.0f, 0.0f);
            const glm::vec3 a = e.coneAxis;
            const float H = std::fabs(a.x) * hw.x + std::fabs(a.y) * hw.y + std::fabs(a.z) * hw.z;
            // H cannot exceed the length of hw while the axis has unit length, so the max only
            // absorbs rounding.
            const float spread = std::sqrt(std::max(glm::dot(hw, hw) - H * H, 0.0f));
            // The second argument stays positive, so a box centred on zero velocity opens to
            // nearly a quarter turn at most.
            e.coneAngle = std::clamp(std::atan2(spread, std::max(K, 0.01f)), 0.0f, 3.14159265f);
            // A box that reaches back past zero along the axis would give a negative minimum
            // speed.
            e.speedMin = std::max(K - H, 0.0f);
            e.speedMax = K + H;
        }
        if (colourGiven) {
            // Bit 0 marks the colour pair as given and bit 1, below, the size pair.
            e.modeFlags |= 1u;
            e.colorStart = PackUnorm4x8(colourStart);
            e.colorEnd = PackUnorm4x8(colourEnd);
        }
        if (sizeGiven) {
            e.modeFlags |= 2u;
            e.sizeStart = sizeStart;
            e.sizeEnd = sizeEnd;
        }
        // A negative lifetime becomes 0, which SeedGPUParticleRange reads as a request for its own
        // lifetimes.
        e.lifetime = std::max(lifetime, 0.0f);
        e.particleStart = n;
        // Since n never exceeds the pool size, the subtraction cannot wrap. Two emitters of 400
        // start at 0 and 400 if the pool has room for both; once it is full, later emitters keep
        // their block with a count of 0.
        e.particleCount = std::min(desc.maxParticles, kGPUParticlePoolSize - n);
        n += e.particleCount;
    }
    set.emitterCount = static_cast<uint32_t>(count);
    set.particleCount = n;
    return set;
}

// Builds two looping jets on either side of the origin, each described by the same six modules
// with different numbers.
VFXSystem MakeTwoEmitterDemoVFXSystem() {
    auto module = [](VFXModuleType type) {
        VFXModule m;
        m.type = static_cast<uint8_t>(type);
        return m;
    };
    // The module fields are generic and take their meaning from the type: vecA and vecB are box
    // corners, while scalarA and scalarB or colorA and colorB are start and end values. What is
    // filled in here must match what ConvertVFXSystemToGPUEmitters reads for that type.
    auto jet = [&](const char* name, float lifetime, glm::vec3 boxA, glm::vec3 boxB, glm::vec3 velA, glm::vec3 velB,
                   float gravity, float drag, glm::vec4 colourA, glm::vec4 colourB, float sizeA, float sizeB) {
        VFXEmitterDesc e;
        e.name = name;
        e.maxParticles = 400;
        e.defaultLifetime = lifetime;
        VFXModule box = module(VFXModuleType::SpawnPositionBox);
        box.vecA = boxA;
        box.vecB = boxB;
        VFXModule velocity = module(VFXModuleType::SpawnVelocityBox);
        velocity.vecA = velA;
        velocity.vecB = velB;
        VFXModule g = module(VFXModuleType::Gravity);
        g.scalarA = gravity;
        VFXModule d = module(VFXModuleType::Drag);
        d.scalarA = drag;
        VFXModule colour = module(VFXModuleType::ColorOverLife);
        colour.colorA = colourA;
        colour.colorB = colourB;
        VFXModule size = module(VFXModuleType::SizeOverLife);
        size.scalarA = sizeA;
        size.scalarB = sizeB;
        e.modules = {box, velocity, g, d, colour, size};
        return e;
    };
    VFXSystem system;
    system.duration = 5.0f;
    system.loop = true;
    system.emitters.push_back(jet("EmberJet", 1.8f, {-1.4f, -0.05f, -0.1f}, {-1.2f, 0.05f, 0.1f}, {-1.0f, 3.0f, -1.0f},
                                  {1.0f, 6.0f, 1.0f}, -7.0f, 0.3f, {1.0f, 0.5f, 0.1f, 1.0f}, {0.8f, 0.1f, 0.05f, 0.0f},
                                  0.18f, 0.0f));
    system.emitters.push_back(jet("PlasmaJet", 2.2f, {1.2f, -0.05f, -0.1f}, {1.4f, 0.05f, 0.1f}, {-1.5f, 3.5f, -1.5f},
                                  {1.5f, 6.5f, 1.5f}, -3.0f, 0.5f, {0.3f, 0.8f, 1.0f, 1.0f}, {0.1f, 0.2f, 0.9f, 0.0f},
                                  0.12f, 0.22f));
    return system;
}

} // namespace nyra::rhi
