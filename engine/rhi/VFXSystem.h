// Particle effects as data: a VFX system is a list of emitters, each with its spawn settings,
// an ordered list of modules that initialise and then animate its particles, and the way its
// particles are drawn. Systems come from JSON files (every key optional, unknown keys ignored)
// or from code (MakeSparksVFXSystem).
//
//   {"duration": 5, "loop": true, "emitters": [
//     {"name": "Sparks", "maxParticles": 256, "spawnRate": 30, "defaultLifetime": 1.5,
//      "renderer": 0, "modules": [{"type": 1, "vecA": [-1, 1, -1], "vecB": [1, 4, 1]},
//                                 {"type": 6, "scalarA": -6}]}]}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <nlohmann/json_fwd.hpp>

namespace nyra::rhi {

enum class VFXRendererType : uint8_t {
    Sprite = 0, // camera-facing soft discs
    Mesh = 1,   // one mesh instance per particle
    Ribbon = 2, // trails
    Beam = 3,   // a segment from the emitter origin to each particle
    Light = 4,  // one scene point light per particle
};

enum class VFXModuleType : uint8_t {
    SpawnPositionBox = 0,
    SpawnVelocityBox = 1,
    SpawnColor = 2,
    SpawnSize = 3,
    SpawnLifetime = 4,
    Acceleration = 5,
    Gravity = 6,
    Drag = 7,
    ColorOverLife = 8,
    SizeOverLife = 9,
    Spin = 10,
    CurlNoise = 11,
    PointAttractor = 12,
    Vortex = 13,
    OrientToVelocity = 14,
    SpawnSphere = 15,
    SpawnDisc = 16,
    ColorCurve = 17,
    SizeCurve = 18,
    SubEmitterOnDeath = 19,
    GroundCollision = 20,
    SphereCollision = 21,
    SubEmitterOnCollision = 22,
};

// One step of an emitter. Which parameters a type reads is listed with the simulation
// (VFXManager.h); other type numbers do nothing.
struct VFXModule {
    uint8_t type = 0; // a VFXModuleType number
    glm::vec3 vecA{0.0f};
    glm::vec3 vecB{0.0f};
    glm::vec4 colorA{1.0f};
    glm::vec4 colorB{1.0f};
    float scalarA = 1.0f;
    float scalarB = 0.0f;
    std::vector<float> keyTimes;      // normalised age 0..1, expected rising
    std::vector<glm::vec4> keyValues; // one per key time
    int32_t intA = 0;                 // target emitter of a sub-emitter module
};

struct VFXEmitterDesc {
    std::string name;
    uint32_t maxParticles = 256; // pool capacity; never above kMaxVFXParticles
    float spawnRate = 10.0f;     // particles a second
    float spawnBurst = 0.0f;     // whole part spawned once, on the first update
    float defaultLifetime = 2.0f;
    std::string spriteMatPath;   // kept with the emitter; sprites are drawn untextured
    std::vector<VFXModule> modules;
    glm::vec2 pos{0.0f};         // editor placement; the runtime does not read it
    uint8_t renderer = 0;        // a VFXRendererType number
    int32_t meshHandle = 0;      // mesh slot of the Mesh renderer
    int32_t meshMaterial = 0;
    uint32_t ribbonTrailLength = 8; // trail points per particle; the runtime clamps to 1..64
    float beamWidth = 0.05f;
    glm::vec3 lightColor{1.0f, 0.9f, 0.7f};
    float lightIntensity = 1.0f;
    float lightRange = 4.0f;
};

struct VFXSystem {
    std::vector<VFXEmitterDesc> emitters; // an emitter's index here names it
    float duration = 5.0f;                // kept with the system; the runtime loops forever
    bool loop = true;
};

// The largest pool an emitter gets: a larger "maxParticles" is clamped with one warning.
inline constexpr uint32_t kMaxVFXParticles = 65536;
// A system keeps at most this many emitters, and its pools hold at most this many particles
// together: the rest are dropped (or the later pools shrink), with one warning each.
inline constexpr size_t kMaxVFXEmitters = 64;
inline constexpr uint64_t kMaxVFXSystemParticles = 131072;

// The readers of a VFX file's objects. A value of the wrong shape where an array is read
// leaves the default, and so does a number beyond the float range (counted by the caller's
// core::ContentNumberScope); a key of a clearly wrong JSON kind where a string, number or
// boolean is read (a number as "name", an emitter that is not an object) makes the whole object
// unreadable: an empty result, nothing logged (the caller names the file). `source` names the
// file in the warnings about the emitter count and the particle total.
std::optional<VFXSystem> ParseVFXSystem(const nlohmann::json& root, std::string_view source = {});
std::optional<VFXEmitterDesc> ParseVFXEmitter(const nlohmann::json& emitter);
std::optional<VFXModule> ParseVFXModule(const nlohmann::json& module);

// A file's bytes as a system: empty when they are not a JSON object or the object is
// unreadable as above. Numbers beyond the float range are reported in one warning naming
// `source`.
std::optional<VFXSystem> ReadVFXSystemFile(std::string_view bytes, std::string_view source = {});

// The built-in "Sparks" effect: a fountain of yellow sparks that fall, cool to red and fade.
VFXSystem MakeSparksVFXSystem();

} // namespace nyra::rhi
