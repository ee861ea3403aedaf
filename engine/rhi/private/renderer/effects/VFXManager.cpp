/*
 * Simulates particle effects on the CPU and keeps the table of loaded systems and running
 * instances. A system is shared read-only data, while an instance owns its particle pools and a
 * state that points to both. UpdateAll hands each live slot's position to
 * VFXInstanceState::Update, which spawns particles, advances them through their emitter's module
 * list and, last, carries out the sub-emitter spawns queued on the way. Reset has to run before
 * Update, because it sets those pointers and builds the pools; SpawnInstance does this for every
 * new instance.
 */
#include "rhi/VFXManager.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

#include "core/Log.h"
#include "core/VirtualFileSystem.h"

namespace nyra::rhi {

namespace {

using Type = VFXModuleType;

// The type is kept as a raw byte from content, so a value with no enumerator simply matches
// nothing.
bool Is(const VFXModule& m, Type type) { return m.type == static_cast<uint8_t>(type); }

// Truncation toward zero that saturates: counts come from content.
int64_t Truncate(float value) {
    // NaN fails both range tests below and would reach the cast, where the conversion is
    // undefined.
    if (std::isnan(value)) return 0;
    // The limit lies a little under 2^63 (about 9.22e18), so whatever gets past both tests fits
    // the cast.
    if (value >= 9.0e18f) return std::numeric_limits<int64_t>::max();
    if (value <= -9.0e18f) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// A length of 0 becomes 1, so a ribbon keeps at least its newest point, and 500 becomes 64.
uint32_t TrailCapacity(const VFXEmitterDesc& e) { return std::clamp(e.ribbonTrailLength, 1u, 64u); }

// The first free slot of the pool at or after `from`, or -1.
int64_t FreeSlot(const ParticlePool& pool, uint32_t from) {
    // Callers pass the emitter's firstFree, and no slot below that is free, so starting there
    // misses nothing.
    for (size_t i = from; i < pool.particles.size(); ++i)
        if (!pool.particles[i].alive) return static_cast<int64_t>(i);
    return -1;
}

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

} // namespace

// Dropping 8 of the 32 random bits leaves 24, which a float holds exactly. The result runs from 0
// up to 16777215/16777216 and never reaches 1, which the callers rely on when they scale and
// truncate it.
float NextUniform(std::mt19937& random) { return static_cast<float>(random() >> 8) * (1.0f / 16777216.0f); }

// An axis whose max is not above its min returns min and draws no random number. A flat box such
// as y 0 to 0 thus uses two draws instead of three, which shifts the sequence for all that
// follows.
glm::vec3 RandomInBox(std::mt19937& random, const glm::vec3& min, const glm::vec3& max) {
    glm::vec3 out;
    for (int i = 0; i < 3; ++i) out[i] = max[i] <= min[i] ? min[i] : min[i] + NextUniform(random) * (max[i] - min[i]);
    return out;
}

// Only the keys that have both a time and a value count; with none the result is all ones. Times
// are expected in ascending order. Outside the keys the end values hold, and between them the
// blend is linear: with times 0, 0.5 and 1, t = 0.25 lies halfway between the first two values.
glm::vec4 EvaluateKeyedCurve(const std::vector<float>& keyTimes, const std::vector<glm::vec4>& keyValues, float t) {
    const size_t n = std::min(keyTimes.size(), keyValues.size());
    if (n == 0) return glm::vec4(1.0f);
    if (n == 1 || t <= keyTimes[0]) return keyValues[0];
    if (t >= keyTimes[n - 1]) return keyValues[n - 1];
    for (size_t i = 0; i + 1 < n; ++i) {
        if (keyTimes[i] <= t && t <= keyTimes[i + 1]) {
            const float span = keyTimes[i + 1] - keyTimes[i];
            // Two keys at the same time would divide by zero; the earlier value is taken instead.
            const float f = span > 1e-6f ? (t - keyTimes[i]) / span : 0.0f;
            return keyValues[i] + (keyValues[i + 1] - keyValues[i]) * f;
        }
    }
    // Reached when no segment contains t, for example when t is NaN.
    return keyValues[n - 1];
}

namespace {

// Mixes the bit patterns of the coordinates and keeps 24 bits, mapped to -1 up to just under 1.
// There is no interpolation between neighbouring points, so the field is not smooth.
float HashNoise(uint32_t seed, float x, float y, float z) {
    uint32_t h = std::bit_cast<uint32_t>(x) ^ seed;
    h = (h * 403u) ^ std::bit_cast<uint32_t>(y);
    h = (h * 403u) ^ std::bit_cast<uint32_t>(z);
    h = (h * 403u) & 0xFFFFFFu;
    return static_cast<float>(h) * (1.0f / 8388608.0f) - 1.0f;
}

} // namespace

// Estimates the curl of three hashed fields, one per seed, from samples 0.001 to either side of
// the point on each axis. The outcome is a direction with a strength of at most 1 per component,
// which the caller scales.
glm::vec3 CurlNoise(const glm::vec3& p, float f) {
    // Written as a negation so that NaN also falls back to 1.
    if (!(f > 0.0f)) f = 1.0f;
    constexpr float e = 0.001f;
    constexpr uint32_t kSeedX = 0xFF82C4C9u, kSeedY = 0xFF82C1A3u, kSeedZ = 0xFF82C010u;
    const float X = p.x * f, Y = p.y * f, Z = p.z * f;
    const float Xp = (p.x + e) * f, Xm = (p.x - e) * f;
    const float Yp = (p.y + e) * f, Ym = (p.y - e) * f;
    const float Zp = (p.z + e) * f, Zm = (p.z - e) * f;
    constexpr float inv = 1.0f / 0.002f;
    const float dFzdy = (HashNoise(kSeedZ, X, Yp, Z) - HashNoise(kSeedZ, X, Ym, Z)) * inv;
    const float dFydz = (HashNoise(kSeedY, X, Y, Zp) - HashNoise(kSeedY, X, Y, Zm)) * inv;
    const float dFxdz = (HashNoise(kSeedX, X, Y, Zp) - HashNoise(kSeedX, X, Y, Zm)) * inv;
    const float dFzdx = (HashNoise(kSeedZ, Xp, Y, Z) - HashNoise(kSeedZ, Xm, Y, Z)) * inv;
    const float dFydx = (HashNoise(kSeedY, Xp, Y, Z) - HashNoise(kSeedY, Xm, Y, Z)) * inv;
    const float dFxdy = (HashNoise(kSeedX, X, Yp, Z) - HashNoise(kSeedX, X, Ym, Z)) * inv;
    glm::vec3 r(dFzdy - dFydz, dFxdz - dFzdx, dFydx - dFxdy);
    // The 1.0 in the list means short vectors stay as they are and only longer ones shrink,
    // keeping their direction: (500, -1000, 250) becomes (0.5, -1, 0.25).
    const float m = std::max({std::fabs(r.x), std::fabs(r.y), std::fabs(r.z), 1.0f});
    if (m > 1.0f) r /= m;
    return r;
}

// Every field is set before the modules run, since the slot may still hold a dead particle's
// values. Modules apply in list order and position modules start from origin, not from the current
// position, so the last of them wins.
void EvaluateSpawnModules(const VFXEmitterDesc& emitter, Particle& q, const glm::vec3& origin, std::mt19937& random) {
    q.position = origin;
    q.velocity = glm::vec3(0.0f);
    q.color = glm::vec4(1.0f);
    q.size = 0.25f;
    q.rotation = 0.0f;
    q.age = 0.0f;
    q.lifetime = emitter.defaultLifetime;
    q.alive = true;
    q.collided = false;
    for (const VFXModule& m : emitter.modules) {
        switch (static_cast<Type>(m.type)) {
        case Type::SpawnPositionBox: q.position = origin + RandomInBox(random, m.vecA, m.vecB); break;
        case Type::SpawnVelocityBox: q.velocity = RandomInBox(random, m.vecA, m.vecB); break;
        case Type::SpawnColor: q.color = m.colorA; break;
        case Type::SpawnSize: q.size = m.scalarA; break;
        case Type::SpawnLifetime: q.lifetime = std::max(m.scalarA, 0.001f); break;
        case Type::SpawnSphere: {
            // Negative radii count as 0 and a reversed pair is swapped, so the cubes below are in
            // order.
            float inner = std::max(m.scalarA, 0.0f), outer = std::max(m.scalarB, 0.0f);
            if (inner > outer) std::swap(inner, outer);
            float a = 0.0f, b = 0.0f, s = 0.0f;
            // Rejection sampling of the unit disc (Marsaglia) gives a uniform direction.
            do {
                a = 2.0f * NextUniform(random) - 1.0f;
                b = 2.0f * NextUniform(random) - 1.0f;
                s = a * a + b * b;
            } while (!(s >= 1e-8f && s < 1.0f));
            const float h = std::sqrt(1.0f - s);
            const float inner3 = inner * inner * inner, outer3 = outer * outer * outer;
            // Volume grows with the cube of the radius, so the draw is made between the cubes to
            // fill the shell evenly. With inner 0 and outer 2, a draw of 0.125 gives the cube root
            // of 1, a radius of 1.
            const float radius = std::cbrt(std::max(NextUniform(random) * (outer3 - inner3) + inner3, 0.0f));
            q.position = origin + radius * glm::vec3(2.0f * a * h, 2.0f * b * h, 1.0f - 2.0f * s);
            break;
        }
        case Type::SpawnDisc: {
            const float u1 = NextUniform(random);
            const float u2 = NextUniform(random);
            const float angle = u1 * 6.2831855f;
            // The square root evens out the density over the area: a draw of 0.25 lands at half
            // the radius, inside which lies a quarter of the disc.
            const float radius = std::sqrt(u2) * std::max(m.scalarA, 0.0f);
            q.position = origin + glm::vec3(std::cos(angle) * radius, 0.0f, std::sin(angle) * radius);
            break;
        }
        // Spawn and update modules share one list, so each pass skips the types that belong to the
        // other.
        default: break;
        }
    }
}

namespace {

// The falloff of attractors and vortices: 1 without a radius, else fading to 0 at it.
float Falloff(float distance, float radius) { return radius <= 0.0f ? 1.0f : Clamp01(1.0f - distance / radius); }

} // namespace

// Runs in a fixed order: modules change the velocity and looks, the position moves, collisions
// correct it, and the age is tested last. Call it for live particles only; the caller does the
// bookkeeping when alive turns false.
void UpdateParticle(const VFXEmitterDesc& emitter, Particle& q, float dt) {
    q.collided = false;
    // A lifetime near zero counts as the end of life, which avoids the division.
    const float t = q.lifetime > 1e-4f ? Clamp01(q.age / q.lifetime) : 1.0f;
    for (const VFXModule& m : emitter.modules) {
        switch (static_cast<Type>(m.type)) {
        case Type::Acceleration: q.velocity += dt * m.vecA; break;
        case Type::Gravity: q.velocity.y += dt * m.scalarA; break;
        // The clamp stops strong drag from reversing the motion: drag 20 with dt 0.1 gives -1,
        // which becomes 0 and halts the particle.
        case Type::Drag: q.velocity *= Clamp01(1.0f - dt * m.scalarA); break;
        case Type::ColorOverLife: q.color = m.colorA + (m.colorB - m.colorA) * t; break;
        case Type::SizeOverLife: q.size = m.scalarA + (m.scalarB - m.scalarA) * t; break;
        case Type::Spin: q.rotation += dt * m.scalarA; break;
        case Type::CurlNoise: {
            const float f = m.scalarB > 0.0f ? m.scalarB : 1.0f;
            q.velocity += CurlNoise(q.position + m.vecA, f) * (dt * m.scalarA);
            break;
        }
        case Type::PointAttractor: {
            const glm::vec3 d = m.vecA - q.position;
            const float length = glm::length(d);
            // At the centre there is no direction to pull in, and the division below would fail.
            if (length < 1e-4f) break;
            const float k = Falloff(length, m.scalarB);
            if (m.scalarB > 0.0f && k <= 0.0f) break;
            // With radius 4 and distance 1 the falloff is 0.75. A negative scalarA pushes away
            // instead.
            q.velocity += dt * (k * m.scalarA) * d / length;
            break;
        }
        case Type::Vortex: {
            // A zero axis cannot be normalized and would turn the velocity into NaN.
            if (glm::dot(m.vecA, m.vecA) < 1e-8f) break;
            const glm::vec3 n = glm::normalize(m.vecA);
            const glm::vec3 r = q.position - m.vecB;
            // Taking out the part along the axis leaves the distance from the line through vecB,
            // so the vortex has no end along its axis.
            const glm::vec3 perpendicular = r - n * glm::dot(r, n);
            const float distance = glm::length(perpendicular);
            if (distance < 1e-4f) break;
            const float k = Falloff(distance, m.scalarB);
            if (m.scalarB > 0.0f && k <= 0.0f) break;
            // The cross product is the tangent around the axis: with the axis along +y, a particle
            // at +x is pushed towards -z.
            q.velocity += dt * (k * m.scalarA) * glm::cross(n, perpendicular / distance);
            break;
        }
        case Type::OrientToVelocity:
            // Without horizontal speed there is no heading, so the last rotation stays.
            if (std::sqrt(q.velocity.x * q.velocity.x + q.velocity.z * q.velocity.z) > 0.001f)
                q.rotation = std::atan2(q.velocity.x, q.velocity.z);
            break;
        case Type::ColorCurve: q.color = EvaluateKeyedCurve(m.keyTimes, m.keyValues, t); break;
        case Type::SizeCurve: q.size = EvaluateKeyedCurve(m.keyTimes, m.keyValues, t).x; break;
        default: break;
        }
    }
    // Uses the velocity just updated, and the collisions below test the new position.
    q.position += q.velocity * dt;
    for (const VFXModule& m : emitter.modules) {
        if (Is(m, Type::GroundCollision)) {
            // Only a falling particle collides; one already on its way up would otherwise be
            // turned down again.
            if (m.scalarA > q.position.y && q.velocity.y < 0.0f) {
                q.collided = true;
                // Without bounce the particle dies, and the break leaves the module loop, so no
                // later collision module sees it.
                if (m.scalarB <= 0.0f) {
                    q.alive = false;
                    break;
                }
                q.position.y = m.scalarA;
                q.velocity.y = -q.velocity.y * m.scalarB;
            }
        } else if (Is(m, Type::SphereCollision) && m.scalarA > 0.0f) {
            const glm::vec3 d = q.position - m.vecA;
            const float d2 = glm::dot(d, d);
            // Near the centre the normal is undefined, so such a particle passes through.
            if (m.scalarA * m.scalarA > d2 && d2 > 1e-12f) {
                const glm::vec3 n = d / std::sqrt(d2);
                const float vn = glm::dot(q.velocity, n);
                if (vn < 0.0f) {
                    q.collided = true;
                    if (m.scalarB <= 0.0f) {
                        q.alive = false;
                        break;
                    }
                    q.position = m.vecA + n * m.scalarA;
                    // Cancels the inward speed and adds the bounce: vn = -2 with scalarB 0.5 adds
                    // 3 along the normal, leaving 1 outwards.
                    q.velocity -= n * ((1.0f + m.scalarB) * vn);
                }
            }
        }
    }
    q.age += dt;
    if (q.age >= q.lifetime) q.alive = false;
}

// Builds one pool per emitter, appended to newPools, and leaves the state idle if either pointer
// is null. Both objects are only pointed to and must outlive their use here.
void VFXInstanceState::Reset(const VFXSystem* newSystem, std::vector<ParticlePool>* newPools) {
    system = newSystem;
    pools = newPools;
    emitters.clear();
    trails.clear();
    elapsed = 0.0f;
    if (!system || !pools) return;
    trails.resize(system->emitters.size());
    for (size_t e = 0; e < system->emitters.size(); ++e) {
        const VFXEmitterDesc& desc = system->emitters[e];
        ParticlePool pool;
        // All slots are allocated up front and Update never grows the pool, so maxParticles is a
        // hard cap.
        pool.particles.resize(desc.maxParticles);
        pools->push_back(std::move(pool));
        emitters.push_back({static_cast<uint32_t>(pools->size() - 1), 0.0f, false});
        // Other renderers keep an empty list here, which is why Update checks the trail size
        // before indexing.
        if (desc.renderer == static_cast<uint8_t>(VFXRendererType::Ribbon)) trails[e].resize(desc.maxParticles);
    }
}

void VFXInstanceState::Update(float dt, const glm::vec3& position) {
    if (!system || !pools || stopped) return;
    elapsed += dt;
    // Sub-emitter spawns wait until every emitter has been walked, so children are first advanced
    // in the next update, whatever the order of the emitters.
    std::vector<VFXSubEmitterSpawn> queued;
    const size_t emitterCount = std::min(system->emitters.size(), emitters.size());
    // Spawns one particle into the first free slot of emitter e's pool; the slot, or -1.
    auto spawn = [&](size_t e, const glm::vec3& origin) -> int64_t {
        const VFXEmitterDesc& desc = system->emitters[e];
        VFXEmitterRuntime& runtime = emitters[e];
        if (runtime.poolIndex >= pools->size()) return -1;
        ParticlePool& pool = (*pools)[runtime.poolIndex];
        const int64_t slot = FreeSlot(pool, runtime.firstFree);
        if (slot < 0) {
            // Marks the pool as full, so further attempts end at once until a death lowers
            // firstFree.
            runtime.firstFree = static_cast<uint32_t>(pool.particles.size());
            return -1;
        }
        runtime.firstFree = static_cast<uint32_t>(slot + 1);
        EvaluateSpawnModules(desc, pool.particles[static_cast<size_t>(slot)], origin, random);
        // The slot's previous particle may have left points, which would join the new ribbon to
        // the old path.
        if (desc.renderer == static_cast<uint8_t>(VFXRendererType::Ribbon) && static_cast<size_t>(slot) < trails[e].size())
            trails[e][static_cast<size_t>(slot)].clear();
        ++pool.liveCount;
        return slot;
    };
    auto queue = [&](size_t e, const VFXModule& m, const Particle& q) {
        // An unset or out-of-range target is ignored, and so is an emitter that targets itself.
        if (m.intA < 0 || static_cast<size_t>(m.intA) >= system->emitters.size() || static_cast<size_t>(m.intA) == e) return;
        int64_t count = Truncate(m.scalarA);
        // The draw stays below 1, so scalarB = 3 adds 0, 1 or 2.
        if (m.scalarB > 0.0f) count += Truncate(NextUniform(random) * m.scalarB);
        count = std::clamp<int64_t>(count, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
        if (count > 0)
            queued.push_back({static_cast<uint32_t>(m.intA), static_cast<int32_t>(count), q.position, q.color, q.velocity,
                              m.vecA.x, m.vecA.y, m.vecA.z});
    };

    for (size_t e = 0; e < emitterCount; ++e) {
        const VFXEmitterDesc& desc = system->emitters[e];
        VFXEmitterRuntime& runtime = emitters[e];
        if (runtime.poolIndex >= pools->size()) continue;
        const uint32_t cap = TrailCapacity(desc);
        if (!runtime.burstDone && desc.spawnBurst > 0.0f) {
            // No more than the pool holds: the rest would find no slot anyway.
            const int64_t n = std::min<int64_t>(Truncate(desc.spawnBurst), desc.maxParticles);
            for (int64_t i = 0; i < n; ++i)
                if (spawn(e, position) < 0) break;
        }
        // Set even when the pool was too full for the whole burst; the rest is not made up later.
        runtime.burstDone = true;
        // The fraction carries over between frames: rate 10 with dt 0.25 adds 2.5, which spawns
        // two and keeps 0.5, so the next frame spawns three.
        runtime.spawnAccumulator += dt * desc.spawnRate;
        while (runtime.spawnAccumulator >= 1.0f) {
            runtime.spawnAccumulator -= 1.0f;
            if (spawn(e, position) < 0) break;
        }
        ParticlePool& pool = (*pools)[runtime.poolIndex];
        const bool ribbon = desc.renderer == static_cast<uint8_t>(VFXRendererType::Ribbon);
        for (size_t l = 0; l < pool.particles.size(); ++l) {
            Particle& q = pool.particles[l];
            if (!q.alive) continue;
            UpdateParticle(desc, q, dt);
            // Tested before alive, so a particle killed by a collision can trigger both its
            // collision and its death sub-emitters.
            if (q.collided)
                for (const VFXModule& m : desc.modules)
                    if (Is(m, Type::SubEmitterOnCollision)) queue(e, m, q);
            if (q.alive) {
                if (ribbon && l < trails[e].size()) {
                    std::vector<glm::vec3>& trail = trails[e][l];
                    // Drops the oldest points to leave room for one: with cap 4 and 4 points, one
                    // goes and the push brings it back to 4.
                    if (trail.size() >= cap) trail.erase(trail.begin(), trail.begin() + static_cast<ptrdiff_t>(trail.size() - cap + 1));
                    trail.push_back(q.position);
                }
            } else {
                for (const VFXModule& m : desc.modules)
                    if (Is(m, Type::SubEmitterOnDeath)) queue(e, m, q);
                if (pool.liveCount > 0) --pool.liveCount;
                // Keeps the rule that no slot below firstFree is free, so the next spawn can reuse
                // this one.
                runtime.firstFree = std::min(runtime.firstFree, static_cast<uint32_t>(l));
            }
        }
    }

    for (const VFXSubEmitterSpawn& record : queued) {
        if (record.targetEmitter >= emitters.size() || record.count == 0) continue;
        const float w = Clamp01(record.inheritColor);
        const VFXEmitterRuntime& target = emitters[record.targetEmitter];
        if (target.poolIndex >= pools->size()) continue;
        for (int32_t i = 0; i < record.count; ++i) {
            const int64_t slot = spawn(record.targetEmitter, record.position);
            if (slot < 0) break;
            Particle& q = (*pools)[target.poolIndex].particles[static_cast<size_t>(slot)];
            // The spawn modules have already set the child's own colour; w = 0.25 keeps three
            // quarters of it and takes one quarter from the parent.
            if (w > 0.0f) q.color = (1.0f - w) * q.color + w * record.color;
            if (record.inheritVelocity != 0.0f) q.velocity += record.inheritVelocity * record.velocity;
        }
    }
}

uint32_t VFXManager::AddSystem(VFXSystem system) {
    for (size_t i = 0; i < systems.size(); ++i) {
        if (!systems[i].used) {
            systems[i].system = std::move(system);
            systems[i].used = true;
            return static_cast<uint32_t>(i);
        }
    }
    systems.push_back({std::move(system), true});
    return static_cast<uint32_t>(systems.size() - 1);
}

// Returns the index already known for the path, or loads the system once. A path that failed is
// remembered, so later calls neither read the file nor warn again.
uint32_t VFXManager::FindOrLoadSystem(const std::string& path) {
    if (path.empty()) return kInvalidVFXIndex;
    if (const auto it = systemByPath.find(path); it != systemByPath.end()) {
        // An entry whose slot is no longer in use is dropped, and the path is loaded anew.
        if (it->second < systems.size() && systems[it->second].used) return it->second;
        systemByPath.erase(it);
    }
    if (failedPaths.count(path)) return kInvalidVFXIndex;
    std::optional<VFXSystem> system;
    if (path == kSparksVFXPath) {
        system = MakeSparksVFXSystem();
    } else {
        const std::optional<std::vector<uint8_t>> bytes = core::VirtualFileSystem::Get().ReadFile(path);
        if (!bytes) {
            LogRendering.Warn("VFX {}: {}", path, "not found");
            failedPaths.insert(path);
            return kInvalidVFXIndex;
        }
        system = ReadVFXSystemFile(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), path);
        if (!system) {
            LogRendering.Warn("VFX {}: {}", path, "not a particle system file");
            failedPaths.insert(path);
            return kInvalidVFXIndex;
        }
    }
    const uint32_t index = AddSystem(std::move(*system));
    systemByPath[path] = index;
    return index;
}

// Takes the lowest free slot, so an id is reused after DestroyInstance and callers must not keep
// it past that.
uint32_t VFXManager::SpawnInstance(uint32_t systemIndex, const glm::vec3& position) {
    if (systemIndex >= systems.size() || !systems[systemIndex].used) return kInvalidVFXIndex;
    size_t id = 0;
    while (id < instances.size() && instances[id].used) ++id;
    if (id == instances.size()) instances.emplace_back();
    InstanceSlot& slot = instances[id];
    slot.systemIndex = static_cast<int32_t>(systemIndex);
    slot.position = position;
    // Pools and state live on the heap, so the pool pointer given to Reset stays valid when the
    // slot list grows.
    slot.pools = std::make_unique<std::vector<ParticlePool>>();
    slot.state = std::make_unique<VFXInstanceState>();
    slot.state->Reset(&systems[systemIndex].system, slot.pools.get());
    slot.used = true;
    return static_cast<uint32_t>(id);
}

void VFXManager::DestroyInstance(uint32_t id) {
    if (id >= instances.size() || !instances[id].used) return;
    InstanceSlot& slot = instances[id];
    // The state points into the pools, so it goes first. The slot itself stays in the list to keep
    // the other ids valid.
    slot.state.reset();
    slot.pools.reset();
    slot.systemIndex = -1;
    slot.position = glm::vec3(0.0f);
    slot.used = false;
}

// Moves only the origin of later spawns; particles already alive keep their places.
void VFXManager::SetInstancePosition(uint32_t id, const glm::vec3& position) {
    if (id < instances.size() && instances[id].used) instances[id].position = position;
}

VFXInstanceState* VFXManager::GetInstance(uint32_t id) {
    return id < instances.size() && instances[id].used ? instances[id].state.get() : nullptr;
}

void VFXManager::UpdateAll(float dt) {
    for (InstanceSlot& slot : instances)
        if (slot.used && slot.state) slot.state->Update(dt, slot.position);
}

} // namespace nyra::rhi
