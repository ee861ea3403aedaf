/*
 * Turns JSON text into a VFXSystem, going down from the system to its emitters and their modules.
 * Absent keys keep the defaults of the structures. A scalar of the wrong JSON kind makes its
 * object unreadable, and that failure travels up until the whole system is refused, while a
 * malformed vector merely keeps its default. Particle and emitter counts are limited on the way,
 * because every instance allocates them in full. One built-in system is assembled in code from the
 * same structures.
 */
#include "rhi/VFXSystem.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/ContentNumbers.h"
#include "core/Log.h"

namespace nyra::rhi {

using nlohmann::json;

namespace {

// Reads the keys of one object. A key of the wrong JSON kind where a scalar is read clears
// `ok`: the object as a whole is unreadable, as the JSON library's own typed read would say.
struct Fields {
    // Held by reference, so the JSON must outlive the reader.
    const json& object;
    // Never set back to true: reading goes on after a bad key, and the parsers test it once at the
    // end.
    bool ok = true;

    // Null means the key is absent, which is no error. Callers make sure beforehand that the value
    // is an object.
    const json* Find(const char* key) const {
        const auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }

    // An integer key as the library converts it: integers wrap into the target's width,
    // fractional numbers truncate (saturating here, where a plain cast would be undefined).
    static int64_t ToI64(const json& value) {
        // An unsigned value beyond the signed range wraps, so 18446744073709551615 becomes -1.
        if (value.is_number_integer()) return value.is_number_unsigned() ? static_cast<int64_t>(value.get<uint64_t>())
                                                                         : value.get<int64_t>();
        const double d = value.get<double>();
        if (std::isnan(d)) return 0;
        // The limit is just under 2^63, so the cast below stays in range.
        if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
        if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(d);
    }

    // A number beyond the float range is refused: the default stays (core/ContentNumbers.h).
    void Number(const char* key, float& out) {
        if (const json* v = Find(key)) {
            if (v->is_number()) core::ContentFloat(v->get<double>(), out, key);
            else ok = false;
        }
    }
    void Integer(const char* key, int64_t& out) {
        if (const json* v = Find(key)) {
            if (v->is_number()) out = ToI64(*v);
            else ok = false;
        }
    }
    void Text(const char* key, std::string& out) {
        if (const json* v = Find(key)) {
            if (v->is_string()) out = v->get<std::string>();
            else ok = false;
        }
    }
    void Boolean(const char* key, bool& out) {
        if (const json* v = Find(key)) {
            if (v->is_boolean()) out = v->get<bool>();
            else ok = false;
        }
    }
};

// An array of exactly n numbers within the float range, else nothing (the default stays).
template <int N>
bool ReadFloats(const json* value, float (&out)[N]) {
    if (!value || !value->is_array() || value->size() != N) return false;
    for (int i = 0; i < N; ++i) {
        const json& e = (*value)[static_cast<size_t>(i)];
        if (!e.is_number() || !core::ContentFloat(e.get<double>(), out[i], "vector")) return false;
    }
    return true;
}

void ReadVec3(const json* value, glm::vec3& out) {
    // Read into a local first, since ReadFloats may fill some elements before it fails and out has
    // to keep its default whole.
    float v[3];
    if (ReadFloats(value, v)) out = glm::vec3(v[0], v[1], v[2]);
}

void ReadVec4(const json* value, glm::vec4& out) {
    float v[4];
    if (ReadFloats(value, v)) out = glm::vec4(v[0], v[1], v[2], v[3]);
}

} // namespace

std::optional<VFXModule> ParseVFXModule(const json& module) {
    if (!module.is_object()) return std::nullopt;
    VFXModule m;
    Fields f{module};
    int64_t type = 0, intA = 0;
    f.Integer("type", type);
    // Keeps the low byte, so 257 reads as 1 and -1 as 255.
    m.type = static_cast<uint8_t>(static_cast<uint64_t>(type) & 0xFFu);
    ReadVec3(f.Find("vecA"), m.vecA);
    ReadVec3(f.Find("vecB"), m.vecB);
    ReadVec4(f.Find("colorA"), m.colorA);
    ReadVec4(f.Find("colorB"), m.colorB);
    f.Number("scalarA", m.scalarA);
    f.Number("scalarB", m.scalarB);
    if (const json* times = f.Find("keyTimes"); times && times->is_array()) {
        for (const json& t : *times) {
            if (!t.is_number()) return std::nullopt;
            // A number out of range still adds an entry, because times and values are paired by
            // index.
            m.keyTimes.push_back(core::ContentFloatOr(t.get<double>(), 0.0f, "keyTimes"));
        }
    }
    if (const json* values = f.Find("keyValues"); values && values->is_array()) {
        for (const json& v : *values) {
            // A malformed value becomes all ones and is still added, for the same pairing.
            glm::vec4 value{1.0f};
            ReadVec4(&v, value);
            m.keyValues.push_back(value);
        }
    }
    f.Integer("intA", intA);
    // Keeps the low 32 bits, so 4294967295 becomes -1, which as a sub-emitter target means none.
    m.intA = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(intA)));
    if (!f.ok) return std::nullopt;
    return m;
}

std::optional<VFXEmitterDesc> ParseVFXEmitter(const json& emitter) {
    if (!emitter.is_object()) return std::nullopt;
    VFXEmitterDesc e;
    Fields f{emitter};
    f.Text("name", e.name);
    int64_t maxParticles = e.maxParticles;
    f.Integer("maxParticles", maxParticles);
    // A negative count wraps to a huge one, so -1 is caught by the limit below.
    const auto pool = static_cast<uint32_t>(static_cast<uint64_t>(maxParticles));
    // NOTE: the pool is allocated at this size for every instance; a typo must not ask for
    // gigabytes.
    if (pool > kMaxVFXParticles) {
        LogRendering.Warn("VFX emitter '{}': maxParticles {} is above {}; using {}", e.name, pool, kMaxVFXParticles,
                          kMaxVFXParticles);
        e.maxParticles = kMaxVFXParticles;
    } else {
        e.maxParticles = pool;
    }
    f.Number("spawnRate", e.spawnRate);
    f.Number("spawnBurst", e.spawnBurst);
    f.Number("defaultLifetime", e.defaultLifetime);
    f.Text("spriteMatPath", e.spriteMatPath);
    float pos[2];
    if (ReadFloats(f.Find("pos"), pos)) e.pos = glm::vec2(pos[0], pos[1]);
    if (const json* modules = f.Find("modules"); modules && modules->is_array()) {
        for (const json& m : *modules) {
            std::optional<VFXModule> module = ParseVFXModule(m);
            // One unreadable module refuses the emitter, and with it the whole system.
            if (!module) return std::nullopt;
            e.modules.push_back(std::move(*module));
        }
    }
    int64_t renderer = 0, meshHandle = 0, meshMaterial = 0, trail = e.ribbonTrailLength;
    f.Integer("renderer", renderer);
    // Values above 4 keep the default renderer instead of failing the emitter.
    if (static_cast<uint32_t>(static_cast<uint64_t>(renderer)) <= 4u) e.renderer = static_cast<uint8_t>(renderer);
    f.Integer("meshHandle", meshHandle);
    e.meshHandle = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(meshHandle)));
    f.Integer("meshMaterial", meshMaterial);
    e.meshMaterial = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(meshMaterial)));
    f.Integer("ribbonTrailLength", trail);
    // Stored without a limit; TrailCapacity brings it into 1 to 64 when the trail is used.
    e.ribbonTrailLength = static_cast<uint32_t>(static_cast<uint64_t>(trail));
    f.Number("beamWidth", e.beamWidth);
    ReadVec3(f.Find("lightColor"), e.lightColor);
    f.Number("lightIntensity", e.lightIntensity);
    f.Number("lightRange", e.lightRange);
    if (!f.ok) return std::nullopt;
    return e;
}

std::optional<VFXSystem> ParseVFXSystem(const json& root, std::string_view source) {
    if (!root.is_object()) return std::nullopt;
    VFXSystem s;
    Fields f{root};
    f.Number("duration", s.duration);
    f.Boolean("loop", s.loop);
    if (const json* emitters = f.Find("emitters"); emitters && emitters->is_array()) {
        // NOTE: every instance allocates every emitter's pool; a short file may list thousands.
        if (emitters->size() > kMaxVFXEmitters) {
            LogRendering.Warn("VFX {}: {} emitters is above {}; the first {} are kept", source, emitters->size(),
                              kMaxVFXEmitters, kMaxVFXEmitters);
        }
        uint64_t particles = 0;
        bool cut = false;
        for (const json& e : *emitters) {
            // Entries past the limit are not parsed, so an error in them does not refuse the file.
            if (s.emitters.size() == kMaxVFXEmitters) break;
            std::optional<VFXEmitterDesc> emitter = ParseVFXEmitter(e);
            if (!emitter) return std::nullopt;
            // Cannot go below zero, since no emitter is granted more than the room left. With room
            // for 100, an emitter asking for 256 gets 100 and the following ones get 0. Those stay
            // in the list, because sub-emitter modules name their target by index.
            const uint64_t room = kMaxVFXSystemParticles - particles;
            if (emitter->maxParticles > room) {
                emitter->maxParticles = static_cast<uint32_t>(room);
                cut = true;
            }
            particles += emitter->maxParticles;
            s.emitters.push_back(std::move(*emitter));
        }
        if (cut) {
            LogRendering.Warn("VFX {}: the emitters ask for more than {} particles in all; the later ones get fewer",
                              source, kMaxVFXSystemParticles);
        }
    }
    if (!f.ok) return std::nullopt;
    return s;
}

std::optional<VFXSystem> ReadVFXSystemFile(std::string_view bytes, std::string_view source) {
    std::string storage;
    // With exceptions off, bad syntax yields a discarded value, which is no object and so fails
    // the next test.
    const json root = json::parse(core::ContentJsonText(bytes, storage), nullptr, false);
    if (!root.is_object()) return std::nullopt;
    core::ContentNumberScope numbers(LogRendering, "VFX", source);
    return ParseVFXSystem(root, source);
}

// At 30 particles a second, each living 1.5 seconds, about 45 are alive at once, well within the
// pool of 256.
VFXSystem MakeSparksVFXSystem() {
    VFXSystem system;
    VFXEmitterDesc e;
    e.name = "Sparks";
    e.maxParticles = 256;
    e.spawnRate = 30.0f;
    e.defaultLifetime = 1.5f;
    // Captures e by reference, so every call has to come before e is moved into the system.
    auto add = [&e](VFXModuleType type, auto&& set) {
        VFXModule m;
        m.type = static_cast<uint8_t>(type);
        set(m);
        e.modules.push_back(std::move(m));
    };
    add(VFXModuleType::SpawnPositionBox, [](VFXModule& m) {
        m.vecA = {-0.1f, 0.0f, -0.1f};
        m.vecB = {0.1f, 0.0f, 0.1f};
    });
    add(VFXModuleType::SpawnVelocityBox, [](VFXModule& m) {
        m.vecA = {-1.5f, 1.5f, -1.5f};
        m.vecB = {1.5f, 4.0f, 1.5f};
    });
    add(VFXModuleType::SpawnColor, [](VFXModule& m) { m.colorA = {1.0f, 0.85f, 0.25f, 1.0f}; });
    // Gravity adds scalarA to the vertical velocity, so a downward pull is negative.
    add(VFXModuleType::Gravity, [](VFXModule& m) { m.scalarA = -6.0f; });
    add(VFXModuleType::Drag, [](VFXModule& m) { m.scalarA = 0.5f; });
    // Starts at the spawn colour, so the first update causes no jump, and fades alpha to 0 by the
    // end of life.
    add(VFXModuleType::ColorOverLife, [](VFXModule& m) {
        m.colorA = {1.0f, 0.85f, 0.25f, 1.0f};
        m.colorB = {1.0f, 0.2f, 0.1f, 0.0f};
    });
    add(VFXModuleType::SizeOverLife, [](VFXModule& m) {
        m.scalarA = 0.25f;
        m.scalarB = 0.0f;
    });
    system.emitters.push_back(std::move(e));
    return system;
}

} // namespace nyra::rhi
