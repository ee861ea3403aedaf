// One entity object of a scene, prefab or world cell: the writer, the validating reader and
// the custom-component hook.
//
// Reading runs in two passes over the same code: VisitEntity parses every component key into
// a complete record and hands it to a sink. The first pass's sink drops the records (it only
// proves the object is well formed); the second stores them. So a refused object never
// leaves half its components behind.
#include "world/SceneJson.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <exception>
#include <limits>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/Log.h"
#include "core/ContentNumbers.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"
#include "world/private/SceneEntityReader.h"
#include "world/private/SceneText.h"

namespace nyra::core {

using nlohmann::json;

// Gives "Transform.position is missing" when a key is known. With an empty key, as for an entity
// that is not an object, the problem stands alone without a leading space.
std::string SceneReadError::Describe() const {
    if (key.empty()) return problem;
    return key + " " + problem;
}

namespace {

// ---- Writing ---------------------------------------------------------------------------------

// Floats widen to double, so the dump gives the shortest decimal that reads back as the float.
json Num(float value) { return json(static_cast<double>(value)); }
// Integers are written unsigned, a narrower field zero-extended.
json Uint(uint64_t value) { return json(value); }
// A NaN or infinite component is dumped as null inside the array, and FloatValue accepts that null
// on reading.
json Vec3(const glm::vec3& v) { return json::array({Num(v.x), Num(v.y), Num(v.z)}); }
json Vec4(const glm::vec4& v) { return json::array({Num(v.x), Num(v.y), Num(v.z), Num(v.w)}); }
// Taking the array by reference keeps its size N, so the view is made from the whole field and not
// from a bare pointer.
template <size_t N>
json Text(const char (&field)[N]) {
    return json(std::string(FixedTextView(field)));
}
// Looks at the first byte only. The writer uses it to leave out empty text, which the reader then
// treats as a missing key.
template <size_t N>
bool HasText(const char (&field)[N]) {
    return field[0] != '\0';
}

// Writes only the sizes that belong to the current shape type. A box with radius 2 loses that
// radius: on reading, ReadRigidBody sets it to 0.5 again. staticFriction is not written either,
// since the reader derives it from friction.
json WriteRigidBody(const RigidBody& body) {
    json shape = json::object();
    shape["type"] = Uint(body.shapeType);
    switch (body.shapeType) {
    case 0: shape["radius"] = Num(body.radius); break;
    case 1: shape["half"] = Vec3(body.halfExtents); break;
    case 2:
        shape["radius"] = Num(body.capsuleRadius);
        shape["halfHeight"] = Num(body.capsuleHalfHeight);
        break;
    // Types 3 and 4 carry no sizes; ReadRigidBody restores them from "type" alone.
    case 3:
    case 4: shape["fromModel"] = true; break;
    default: break;
    }
    // A zero offset is left out because the reader starts from zero.
    if (body.offset != glm::vec3(0.0f)) shape["offset"] = Vec3(body.offset);

    json out = json::object();
    out["motionType"] = Uint(body.motionType);
    out["layer"] = Uint(body.layer);
    out["mass"] = Num(body.mass);
    out["isTrigger"] = body.isTrigger;
    out["friction"] = Num(body.friction);
    out["restitution"] = Num(body.restitution);
    if (HasText(body.physicalMaterial)) out["physicalMaterial"] = Text(body.physicalMaterial);
    out["shape"] = std::move(shape);
    return out;
}

// ---- Reading ---------------------------------------------------------------------------------


// The integer rule: any number, a fraction truncated toward zero, kept as 64 bits that the
// caller narrows to the field's width (an 8-bit field keeps the low 8 bits).
bool IntegerBits(const json& value, uint64_t& out) {
    // Must come before the next test: is_number_integer is true for unsigned values too, and one
    // above the int64 maximum would not survive get<int64_t>.
    if (value.is_number_unsigned()) {
        out = value.get<uint64_t>();
    } else if (value.is_number_integer()) {
        // Negative values wrap: -1 becomes 64 one bits, which a 32-bit field keeps as 4294967295
        // and an 8-bit field as 255.
        out = static_cast<uint64_t>(value.get<int64_t>());
    } else if (value.is_number_float()) {
        // 3.9 becomes 3 and -1.5 becomes -1, which then wraps like an integer -1.
        const double truncated = std::trunc(value.get<double>());
        // Outside the 64-bit range (or NaN) no bits are meaningful: 0.
        if (!(truncated >= -9223372036854775808.0 && truncated < 18446744073709551616.0)) out = 0;
        else if (truncated < 0.0) out = static_cast<uint64_t>(static_cast<int64_t>(truncated));
        else out = static_cast<uint64_t>(truncated);
    } else {
        // Strings, booleans, null, arrays and objects are refused, and `out` keeps its value.
        return false;
    }
    return true;
}

// The float rule: any number, a boolean as 0 or 1. A null reads as NaN: the writer stores a
// NaN or infinite float as null, and a saved scene must load again. A number beyond the float
// range has no float value: it is refused and the default stays (core/ContentNumbers.h).
bool FloatValue(const json& value, float& out) {
    // The result tells whether the kind of value is right, not whether `out` was written: a number
    // beyond the float range still returns true. `out` must therefore hold its default on entry.
    if (value.is_number()) core::ContentFloat(value.get<double>(), out);
    else if (value.is_boolean()) out = value.get<bool>() ? 1.0f : 0.0f;
    else if (value.is_null()) out = std::numeric_limits<float>::quiet_NaN();
    else return false;
    return true;
}

// Reads the first `count` elements and ignores extra ones. It is all or nothing: [1, 2, "x"]
// returns false and leaves `out` untouched.
bool FloatArray(const json& value, float* out, size_t count) {
    if (!value.is_array() || value.size() < count) return false;
    // Limits `count` to 4; a larger one would overrun this buffer.
    float read[4];
    // A refused number leaves its element as it was.
    std::copy(out, out + count, read);
    for (size_t i = 0; i < count; ++i)
        if (!FloatValue(value[i], read[i])) return false;
    // Copied only once every element has been accepted.
    for (size_t i = 0; i < count; ++i) out[i] = read[i];
    return true;
}

// Reads the keys of one JSON object into a record. Each read either fills the field, leaves
// it at the default the record already holds (optional key missing), or records the first
// error and returns false.
class Fields {
public:
    // Keeps the object by reference and the two pointers as given, so all of them must outlive the
    // reader. `error` may be null when the caller wants no message.
    Fields(const json& object, const char* path, SceneReadError* error)
        : m_Object(object), m_Path(path), m_Error(error) {}

    // Null means the key is missing. A key holding null is found, and each typed read then decides
    // whether null is acceptable.
    const json* Find(const char* key) const {
        const auto it = m_Object.find(key);
        return it == m_Object.end() ? nullptr : &*it;
    }

    // A missing optional key returns true with `out` unchanged. Fail returns false, so the || form
    // both records the error and gives the result.
    bool Float(const char* key, float& out, bool required = false) {
        const json* value = Find(key);
        if (!value) return !required || Fail(key, "is missing");
        return FloatValue(*value, out) || Fail(key, "is not a number");
    }
    // Keeps the low bits that fit the field: 300 read into an 8-bit field gives 44. Range checks
    // on enum-like values are left to the caller.
    template <typename T>
    bool Integer(const char* key, T& out, bool required = false) {
        // Conversion to an unsigned type is defined as wrapping, which the narrowing below depends
        // on.
        static_assert(std::is_unsigned_v<T>);
        const json* value = Find(key);
        if (!value) return !required || Fail(key, "is missing");
        uint64_t bits = 0;
        if (!IntegerBits(*value, bits)) return Fail(key, "is not a number");
        out = static_cast<T>(bits);
        return true;
    }
    // Stricter than the float rule: 0 and 1 are refused, only true and false pass.
    bool Flag(const char* key, bool& out, bool required = false) {
        const json* value = Find(key);
        if (!value) return !required || Fail(key, "is missing");
        if (!value->is_boolean()) return Fail(key, "is not a boolean");
        out = value->get<bool>();
        return true;
    }
    // Text has no required form. A missing key keeps the default, while a present value of another
    // kind, null included, is an error.
    template <size_t N>
    bool Text(const char* key, char (&out)[N]) {
        const json* value = Find(key);
        if (!value) return true;
        if (!value->is_string()) return Fail(key, "is not a string");
        scene_text::SetUtf8(out, value->get_ref<const std::string&>());
        return true;
    }
    // Passes the address of x and has FloatArray write three floats from there, so it relies on
    // glm keeping x, y and z adjacent.
    bool Vec3(const char* key, glm::vec3& out, bool required = false) {
        const json* value = Find(key);
        if (!value) return !required || Fail(key, "is missing");
        return FloatArray(*value, &out.x, 3) || Fail(key, "needs an array of at least 3 numbers");
    }
    // Same layout rule as Vec3, with w following z.
    bool Vec4(const char* key, glm::vec4& out, bool required = false) {
        const json* value = Find(key);
        if (!value) return !required || Fail(key, "is missing");
        return FloatArray(*value, &out.x, 4) || Fail(key, "needs an array of at least 4 numbers");
    }
    // Has no optional form: a missing key is an error.
    bool Quat(const char* key, glm::quat& out) {
        const json* value = Find(key);
        if (!value) return Fail(key, "is missing");
        float wxyz[4];
        if (!FloatArray(*value, wxyz, 4)) return Fail(key, "needs an array of at least 4 numbers");
        // The file order is w, x, y, z, so [1, 0, 0, 0] is the identity rotation. Assigning by
        // member name keeps this independent of the order glm uses in memory.
        out.w = wxyz[0];
        out.x = wxyz[1];
        out.y = wxyz[2];
        out.z = wxyz[3];
        return true;
    }

    // Joins path and key with a dot: "RigidBody.shape" and "radius" give "RigidBody.shape.radius".
    // An empty path gives the key alone. The false result lets callers return the call directly.
    bool Fail(const char* key, const char* problem) {
        if (m_Error) {
            m_Error->key = m_Path;
            if (key && *key) {
                if (!m_Error->key.empty()) m_Error->key += '.';
                m_Error->key += key;
            }
            m_Error->problem = problem;
        }
        return false;
    }

private:
    const json& m_Object;
    // Prefix for error keys, held as a pointer; the readers below pass string literals, which live
    // long enough.
    const char* m_Path;
    // May be null, as in the second pass, where the object has already been proved good.
    SceneReadError* m_Error;
};

// For a value that has no keys to read, so no Fields object exists yet to report through.
bool NotAnObject(const char* key, SceneReadError* error) {
    if (error) {
        error->key = key;
        error->problem = "is not an object";
    }
    return false;
}

// Returns a pointer into the object. A key holding null is found, so such a component is treated
// as present.
const json* FindKey(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Each component's reader: the record starts from its defaults, present keys overwrite them.

bool ReadTransform(const json& value, Transform& t, SceneReadError* error) {
    if (!value.is_object()) return NotAnObject("Transform", error);
    Fields f(value, "Transform", error);
    // All three keys are required. The && chain stops at the first refusal, so the error names the
    // first bad key in this order, not in the file's order.
    return f.Vec3("position", t.position, true) && f.Quat("rotation", t.rotation) && f.Vec3("scale", t.scale, true);
}

bool ReadMaterialParams(const json& value, MaterialParams& m, SceneReadError* error) {
    if (!value.is_object()) return NotAnObject("MaterialParams", error);
    Fields f(value, "MaterialParams", error);
    // "baseColor", "metallic", "roughness", "ao" and "emissive" are required; a file without the
    // others keeps the record's defaults for them.
    return f.Vec4("baseColor", m.baseColor, true) && f.Float("metallic", m.metallic, true) &&
           f.Float("roughness", m.roughness, true) && f.Float("ao", m.ao, true) &&
           f.Float("transmission", m.transmission) && f.Vec3("emissive", m.emissive, true) &&
           f.Float("ior", m.ior) && f.Float("clearcoat", m.clearcoat) &&
           f.Float("thinFilmThickness", m.thinFilmThickness) && f.Float("anisotropy", m.anisotropy) &&
           f.Float("subsurface", m.subsurface) && f.Float("hair", m.hair) && f.Float("cloth", m.cloth) &&
           f.Float("eye", m.eye) && f.Float("dispersion", m.dispersion);
}

bool ReadMeshComponent(const json& value, MeshComponent& m, SceneReadError* error) {
    if (!value.is_object()) return NotAnObject("MeshComponent", error);
    Fields f(value, "MeshComponent", error);
    // Set before reading, so a file without the key gets true whatever the record held.
    m.useLightmap = true;
    return f.Integer("meshID", m.meshID, true) && f.Integer("materialID", m.materialID, true) &&
           f.Flag("visible", m.visible, true) && f.Flag("useLightmap", m.useLightmap);
}

bool ReadDirectionalLight(const json& value, DirectionalLight& l, SceneReadError* error) {
    if (!value.is_object()) return NotAnObject("DirectionalLight", error);
    Fields f(value, "DirectionalLight", error);
    // As with useLightmap above, a missing key means true.
    l.castShadows = true;
    return f.Vec3("direction", l.direction, true) && f.Vec3("color", l.color, true) &&
           f.Float("intensity", l.intensity, true) && f.Flag("castShadows", l.castShadows);
}

bool ReadPointLight(const json& value, PointLight& l, SceneReadError* error) {
    if (!value.is_object()) return NotAnObject("PointLight", error);
    Fields f(value, "PointLight", error);
    // Every key of this component is required.
    return f.Vec3("position", l.position, true) && f.Vec3("color", l.color, true) &&
           f.Float("intensity", l.intensity, true) && f.Float("radius", l.radius, true);
}

bool ReadSpotLight(const json& value, SpotLight& l, SceneReadError* error) {
    if (!value.is_object()) return NotAnObject("SpotLight", error);
    Fields f(value, "SpotLight", error);
    // Only "castShadows" may be missing, and then the record's own default stays, unlike in
    // ReadDirectionalLight, which sets it first.
    return f.Vec3("position", l.position, true) && f.Vec3("direction", l.direction, true) &&
           f.Vec3("color", l.color, true) && f.Float("intensity", l.intensity, true) &&
           f.Float("range", l.range, true) && f.Float("innerConeAngle", l.innerConeAngle, true) &&
           f.Float("outerConeAngle", l.outerConeAngle, true) && f.Flag("castShadows", l.castShadows);
}

bool ReadStormVolume(const json& value, StormVolume& s, SceneReadError* error) {
    if (!value.is_object()) return NotAnObject("StormVolume", error);
    Fields f(value, "StormVolume", error);
    // Every key is optional, so an empty object is valid and gives a record of defaults.
    return f.Float("radius", s.radius) && f.Float("minRadius", s.minRadius) && f.Float("shrinkRate", s.shrinkRate) &&
           f.Float("graceTime", s.graceTime) && f.Float("damagePerSecond", s.damagePerSecond);
}

// Reads the body's own keys first and the nested "shape" second. Values that are not in the file
// are derived or reset here, so the record is complete when it returns true.
bool ReadRigidBody(const json& value, RigidBody& b, SceneReadError* error) {
    if (!value.is_object()) return NotAnObject("RigidBody", error);
    Fields f(value, "RigidBody", error);
    // The file's defaults differ from the constructor's for these two.
    b.motionType = 0;
    b.layer = 5;
    if (!f.Integer("motionType", b.motionType) || !f.Integer("layer", b.layer) || !f.Float("mass", b.mass) ||
        !f.Flag("isTrigger", b.isTrigger) || !f.Float("friction", b.friction) ||
        !f.Float("restitution", b.restitution) || !f.Text("physicalMaterial", b.physicalMaterial))
        return false;
    // Follows friction whether that was read or left at its default. It stands before the shape
    // part because a missing shape returns early.
    b.staticFriction = b.friction;

    const json* shapeValue = f.Find("shape");
    if (!shapeValue) return true; // the constructor's sphere of radius 0.5 stays
    if (!shapeValue->is_object()) return NotAnObject("RigidBody.shape", error);
    Fields shape(*shapeValue, "RigidBody.shape", error);
    // A shape object without "type" is a box. This differs from a missing shape object, which
    // keeps the constructor's sphere.
    uint8_t type = 1;
    if (!shape.Integer("type", type)) return false;
    // From here on a shape object is present, so all sizes start from the file's defaults. The
    // cases below overwrite only those of the chosen type.
    b.radius = 0.5f;
    b.halfExtents = glm::vec3(0.5f);
    b.capsuleRadius = 0.5f;
    b.capsuleHalfHeight = 1.0f;
    switch (type) {
    case 0:
        b.shapeType = 0;
        if (!shape.Float("radius", b.radius)) return false;
        break;
    case 2:
        // For a capsule, "radius" goes to capsuleRadius, while the sphere case stores the same key
        // in radius.
        b.shapeType = 2;
        if (!shape.Float("halfHeight", b.capsuleHalfHeight) || !shape.Float("radius", b.capsuleRadius)) return false;
        break;
    case 3:
    // No sizes are read for these two, so the defaults set above remain.
    case 4: b.shapeType = type; break;
    default: // 1 and every unknown type: a box
        // An unknown type is normalised to 1 and not refused: -1 narrows to 255, lands here and
        // becomes a box with its "half" sizes.
        b.shapeType = 1;
        if (!shape.Vec3("half", b.halfExtents)) return false;
        break;
    }
    // The two ids are not part of the file, so they are set to a fixed value whenever a shape
    // object is read.
    b.convexHullId = 0xFFFFFFFFu;
    b.triangleMeshId = 0xFFFFFFFFu;
    // Cleared first because WriteRigidBody leaves a zero offset out; a missing key has to mean
    // zero.
    b.offset = glm::vec3(0.0f);
    return shape.Vec3("offset", b.offset);
}

// Every key is optional. WriteEntityJson leaves out empty "params", which then stay at the
// record's default.
bool ReadScript(const json& value, Script& s, SceneReadError* error) {
    if (!value.is_object()) return NotAnObject("Script", error);
    Fields f(value, "Script", error);
    return f.Text("path", s.path) && f.Flag("enabled", s.enabled) && f.Text("params", s.params);
}

bool ReadPickup(const json& value, Pickup& p, SceneReadError* error) {
    if (!value.is_object()) return NotAnObject("Pickup", error);
    Fields f(value, "Pickup", error);
    // Both integers follow the wrapping rule of IntegerBits, so a negative quantity is not refused
    // but stored as a large unsigned value.
    return f.Integer("itemID", p.itemID) && f.Integer("quantity", p.quantity) && f.Float("bobSpeed", p.bobSpeed) &&
           f.Float("bobHeight", p.bobHeight) && f.Float("spinSpeed", p.spinSpeed) &&
           f.Float("respawnTime", p.respawnTime);
}

bool ReadDoor(const json& value, Door& d, SceneReadError* error) {
    if (!value.is_object()) return NotAnObject("Door", error);
    Fields f(value, "Door", error);
    // Each key is optional, but a present "hingeAxis" must have at least 3 numbers. It is stored
    // as given, without being normalised.
    return f.Float("openAngle", d.openAngle) && f.Float("openSpeed", d.openSpeed) && f.Flag("isOpen", d.isOpen) &&
           f.Flag("isLocked", d.isLocked) && f.Vec3("hingeAxis", d.hingeAxis);
}

bool ReadInteractable(const json& value, Interactable& i, SceneReadError* error) {
    if (!value.is_object()) return NotAnObject("Interactable", error);
    Fields f(value, "Interactable", error);
    // "type" is narrowed to its field but not checked against a list of known values.
    return f.Integer("type", i.type) && f.Float("radius", i.radius) && f.Float("angle", i.angle) &&
           f.Flag("enabled", i.enabled) && f.Flag("requiresKey", i.requiresKey) &&
           f.Integer("keyItemID", i.keyItemID) && f.Float("cooldown", i.cooldown) &&
           f.Flag("singleUse", i.singleUse) && f.Text("prompt", i.prompt);
}

bool ReadCharacter(const json& value, Character& c, SceneReadError* error) {
    if (!value.is_object()) return NotAnObject("Character", error);
    Fields f(value, "Character", error);
    // The key "class" is stored in characterClass, since class is a reserved word in C++. Health
    // is not compared with maxHealth.
    return f.Float("health", c.health) && f.Float("maxHealth", c.maxHealth) && f.Float("armor", c.armor) &&
           f.Float("moveSpeed", c.moveSpeed) && f.Float("jumpHeight", c.jumpHeight) &&
           f.Integer("class", c.characterClass);
}

bool ReadVFX(const json& value, VFX& v, SceneReadError* error) {
    // Needs no object check of its own: VisitEntity calls it only with an object. The same holds
    // for ReadSequence and ReadAIController.
    Fields f(value, "VFX", error);
    return f.Text("path", v.path) && f.Vec3("offset", v.offset) && f.Flag("active", v.active);
}

bool ReadSequence(const json& value, Sequence& s, SceneReadError* error) {
    Fields f(value, "Sequence", error);
    return f.Text("path", s.path) && f.Flag("autoPlay", s.autoPlay) && f.Flag("loop", s.loop);
}

bool ReadAIController(const json& value, AIController& a, SceneReadError* error) {
    Fields f(value, "AIController", error);
    return f.Text("behaviorTree", a.behaviorTree) && f.Text("blackboard", a.blackboard) && f.Flag("active", a.active);
}

bool ReadCamera(const json& value, Camera& c, SceneReadError* error) {
    if (!value.is_object()) return NotAnObject("Camera", error);
    Fields f(value, "Camera", error);
    // The file keys "near" and "far" map to nearPlane and farPlane. Their order and signs are not
    // checked.
    return f.Float("fov", c.fov) && f.Float("near", c.nearPlane) && f.Float("far", c.farPlane) &&
           f.Flag("orthographic", c.orthographic) && f.Float("orthoSize", c.orthoSize) && f.Flag("active", c.active);
}

bool ReadAudioSource(const json& value, AudioSource& a, SceneReadError* error) {
    if (!value.is_object()) return NotAnObject("AudioSource", error);
    Fields f(value, "AudioSource", error);
    // "bus" and "attenuation" are accepted as any number; values outside the known choices are not
    // filtered here.
    return f.Integer("bus", a.bus) && f.Integer("attenuation", a.attenuation) && f.Float("volume", a.volume) &&
           f.Float("pitch", a.pitch) && f.Float("minDistance", a.minDistance) &&
           f.Float("maxDistance", a.maxDistance) && f.Flag("looping", a.looping) &&
           f.Flag("spatialized", a.spatialized) && f.Flag("playOnAdd", a.playOnAdd) && f.Text("clip", a.clip);
}

bool ReadParticleEmitter(const json& value, ParticleEmitter& p, SceneReadError* error) {
    if (!value.is_object()) return NotAnObject("ParticleEmitter", error);
    Fields f(value, "ParticleEmitter", error);
    // The min and max velocities are read independently and not compared with each other.
    return f.Float("spawnRate", p.spawnRate) && f.Float("lifetime", p.lifetime) &&
           f.Vec3("velocityMin", p.velocityMin) && f.Vec3("velocityMax", p.velocityMax) &&
           f.Float("sizeStart", p.sizeStart) && f.Float("sizeEnd", p.sizeEnd) && f.Vec4("colorStart", p.colorStart) &&
           f.Vec4("colorEnd", p.colorEnd) && f.Float("gravity", p.gravity) && f.Float("drag", p.drag) &&
           f.Integer("maxParticles", p.maxParticles) && f.Flag("active", p.active);
}

bool ReadAreaLight(const json& value, AreaLight& l, SceneReadError* error) {
    if (!value.is_object()) return NotAnObject("AreaLight", error);
    Fields f(value, "AreaLight", error);
    // The sizes for every shape are read whichever "shape" is given, so all of them survive a
    // round trip.
    return f.Integer("shape", l.shape) && f.Vec3("color", l.color) && f.Float("intensity", l.intensity) &&
           f.Float("width", l.width) && f.Float("height", l.height) && f.Float("radius", l.radius) &&
           f.Float("range", l.range) && f.Float("falloffExponent", l.falloffExponent) &&
           f.Flag("castShadows", l.castShadows) && f.Flag("twoSided", l.twoSided);
}

bool ReadReflectionProbe(const json& value, ReflectionProbe& r, SceneReadError* error) {
    if (!value.is_object()) return NotAnObject("ReflectionProbe", error);
    Fields f(value, "ReflectionProbe", error);
    // Both keys are optional; an empty object gives a probe with the record's defaults.
    return f.Flag("enabled", r.enabled) && f.Float("influenceRadius", r.influenceRadius);
}

// A top-level integer key ("layer", "Replicated").
bool ReadTopInteger(const json& object, const char* key, uint32_t& out, SceneReadError* error) {
    // The empty path makes the error name only the key, for example "layer is not a number".
    Fields f(object, "", error);
    // A missing key returns true and leaves `out` alone. ValidateFileIds relies on that, while
    // VisitEntity tests for the key first.
    return f.Integer(key, out);
}

// Parses every component key of the entity object (an object) into a complete record and
// hands each record to `sink`. False, at the first refused key, with `error` filled.
template <typename Sink>
bool VisitEntity(const json& object, SceneReadError* error, Sink&& sink) {
    // Gives null both for a missing key and for a value that is not a string, so callers cannot
    // tell the two apart and skip both.
    const auto textValue = [&](const char* key) -> const std::string* {
        const json* value = FindKey(object, key);
        return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
    };
    // Same rule for objects: a value of another kind looks like a missing key.
    const auto objectValue = [&](const char* key) -> const json* {
        const json* value = FindKey(object, key);
        return value && value->is_object() ? value : nullptr;
    };
    // Reads a component given as an object (or refused when it is something else).
    const auto component = [&](const char* key, auto reader, auto record) {
        // `record` is a by-value parameter, so each call works on its own fresh defaults. A
        // present null is not skipped but reaches the reader, which refuses it.
        const json* value = FindKey(object, key);
        if (!value) return true;
        if (!reader(*value, record, error)) return false;
        // Reached only after the reader has accepted every key, so a sink never sees a half-filled
        // record.
        sink(record);
        return true;
    };

    // A "Name" that is not a string is ignored, unlike the components in the chain below.
    if (const std::string* text = textValue("Name")) {
        Name name;
        scene_text::SetUtf8(name.value, *text);
        sink(name);
    }
    // Both passes use this one chain, so a component added here is validated and stored alike. It
    // stops at the first refusal, which decides the error that gets reported.
    if (!component("Transform", ReadTransform, Transform{}) ||
        !component("MaterialParams", ReadMaterialParams, MaterialParams{}) ||
        !component("MeshComponent", ReadMeshComponent, MeshComponent{}) ||
        !component("DirectionalLight", ReadDirectionalLight, DirectionalLight{}) ||
        !component("PointLight", ReadPointLight, PointLight{}) ||
        !component("SpotLight", ReadSpotLight, SpotLight{}) ||
        !component("StormVolume", ReadStormVolume, StormVolume{}) ||
        !component("RigidBody", ReadRigidBody, RigidBody{}) || !component("Script", ReadScript, Script{}) ||
        !component("Pickup", ReadPickup, Pickup{}) || !component("Door", ReadDoor, Door{}) ||
        !component("Interactable", ReadInteractable, Interactable{}) ||
        !component("Character", ReadCharacter, Character{}) || !component("Camera", ReadCamera, Camera{}) ||
        !component("AudioSource", ReadAudioSource, AudioSource{}) ||
        !component("ParticleEmitter", ReadParticleEmitter, ParticleEmitter{}) ||
        !component("AreaLight", ReadAreaLight, AreaLight{}) ||
        !component("ReflectionProbe", ReadReflectionProbe, ReflectionProbe{}))
        return false;

    // The path-only components and the three object-valued ones below are skipped, not
    // refused, when their value has another kind.
    if (const std::string* text = textValue("MeshAsset")) {
        MeshAsset asset;
        scene_text::SetUtf8(asset.path, *text);
        sink(asset);
    }
    if (const std::string* text = textValue("AnimGraph")) {
        AnimGraph animGraph;
        scene_text::SetUtf8(animGraph.path, *text);
        sink(animGraph);
    }
    if (const std::string* text = textValue("ScriptGraph")) {
        ScriptGraph scriptGraph;
        scene_text::SetUtf8(scriptGraph.path, *text);
        sink(scriptGraph);
    }
    // The record keeps its default fromModel flag. WriteEntityJson writes only materials without
    // that flag, so the flag itself is not in the file.
    if (const std::string* text = textValue("Material")) {
        Material material;
        scene_text::SetUtf8(material.path, *text);
        sink(material);
    }
    if (const std::string* text = textValue("prefab")) {
        PrefabInstance prefab;
        scene_text::SetUtf8(prefab.path, *text);
        sink(prefab);
    }
    // Only a value of another kind is skipped. Once it is an object, a bad key inside it refuses
    // the whole entity.
    if (const json* value = objectValue("VFX")) {
        VFX vfx;
        if (!ReadVFX(*value, vfx, error)) return false;
        sink(vfx);
    }
    if (const json* value = objectValue("Sequence")) {
        Sequence sequence;
        if (!ReadSequence(*value, sequence, error)) return false;
        sink(sequence);
    }
    if (const json* value = objectValue("AIController")) {
        AIController controller;
        if (!ReadAIController(*value, controller, error)) return false;
        sink(controller);
    }
    // The presence test is needed: ReadTopInteger also returns true for a missing key, and every
    // entity would then get a Layer component.
    if (FindKey(object, "layer")) {
        Layer layer;
        if (!ReadTopInteger(object, "layer", layer.value, error)) return false;
        sink(layer);
    }
    // Tested for presence for the same reason as "layer".
    if (FindKey(object, "Replicated")) {
        Replicated replicated;
        if (!ReadTopInteger(object, "Replicated", replicated.networkId, error)) return false;
        sink(replicated);
    }
    return true;
}

// Stores one parsed record, replacing any earlier one whole.
struct StoreSink {
    // Held by reference, so the sink must not outlive the world. It is used as a temporary during
    // one VisitEntity call.
    World& world;
    EntityID id;

    template <typename T>
    void operator()(const T& record) const {
        if constexpr (std::is_same_v<T, RigidBody>) {
            RigidBody body = record;
            // bodyId is not in the file, so the one of an existing component is carried over;
            // otherwise reading over an entity would lose it. The pointer is used up before
            // AddComponent, which may move the storage.
            if (const RigidBody* existing = world.GetComponent<RigidBody>(id)) body.bodyId = existing->bodyId;
            world.AddComponent(id, body);
            // Marks the body as pending after each read, and leaves a marker that is already there
            // alone.
            if (!world.HasComponent<RigidBodyPending>(id)) world.AddComponent(id, RigidBodyPending{});
        } else {
            world.AddComponent(id, record);
        }
    }
};

// "id" and "parent" are read by the file loaders; a present one must be a number.
bool ValidateFileIds(const json& object, SceneReadError* error) {
    // The values are thrown away: only their kind matters here. Scene.cpp reads them again with
    // FileIdValue, which cannot report an error.
    uint32_t scratch = 0;
    return ReadTopInteger(object, "id", scratch, error) && ReadTopInteger(object, "parent", scratch, error);
}

// Logging is all that happens on failure: the callers go on with the next entry, so one bad
// callback does not stop the load or save.
void LogCallbackFailure(const CustomComponentSerializer& entry, const char* step, const char* what) {
    LogCore.Error("Custom component '{}' failed to {}: {}", entry.name, step, what);
}

} // namespace

// ---- Public entity functions -----------------------------------------------------------------

json WriteEntityJson(World& world, EntityID id) {
    // Adds one key for each component the entity has, in the form VisitEntity reads back. A new
    // field has to be added on both sides, or it is lost on a round trip.
    json out = json::object();
    // Only the slot index is written, without the generation. That is enough within one file,
    // because two live entities cannot share a slot.
    out["id"] = Uint(id.index);

    if (const Name* name = world.GetComponent<Name>(id); name && HasText(name->value)) out["Name"] = Text(name->value);
    // An entity without a Transform is written without this key, and the loaders in Scene.cpp then
    // skip it.
    if (const Transform* t = world.GetComponent<Transform>(id)) {
        // The nested braces become a JSON object because each element is a pair that starts with a
        // string. The rotation is written w first, as Fields::Quat expects.
        out["Transform"] = {{"position", Vec3(t->position)},
                            {"rotation", json::array({Num(t->rotation.w), Num(t->rotation.x), Num(t->rotation.y),
                                                      Num(t->rotation.z)})},
                            {"scale", Vec3(t->scale)}};
    }
    // Keys that are optional on reading are written as well, so a saved file does not depend on
    // later changes to the defaults.
    if (const MaterialParams* m = world.GetComponent<MaterialParams>(id)) {
        out["MaterialParams"] = {{"baseColor", Vec4(m->baseColor)},
                                 {"metallic", Num(m->metallic)},
                                 {"roughness", Num(m->roughness)},
                                 {"ao", Num(m->ao)},
                                 {"transmission", Num(m->transmission)},
                                 {"emissive", Vec3(m->emissive)},
                                 {"ior", Num(m->ior)},
                                 {"clearcoat", Num(m->clearcoat)},
                                 {"thinFilmThickness", Num(m->thinFilmThickness)},
                                 {"anisotropy", Num(m->anisotropy)},
                                 {"subsurface", Num(m->subsurface)},
                                 {"hair", Num(m->hair)},
                                 {"cloth", Num(m->cloth)},
                                 {"eye", Num(m->eye)},
                                 {"dispersion", Num(m->dispersion)}};
    }
    // "useLightmap" is written even when true, although the reader would assume true without it.
    if (const MeshComponent* m = world.GetComponent<MeshComponent>(id)) {
        out["MeshComponent"] = {{"meshID", Uint(m->meshID)},
                                {"materialID", Uint(m->materialID)},
                                {"visible", m->visible},
                                {"useLightmap", m->useLightmap}};
    }
    if (const DirectionalLight* l = world.GetComponent<DirectionalLight>(id)) {
        out["DirectionalLight"] = {{"direction", Vec3(l->direction)},
                                   {"color", Vec3(l->color)},
                                   {"intensity", Num(l->intensity)},
                                   {"castShadows", l->castShadows}};
    }
    if (const PointLight* l = world.GetComponent<PointLight>(id)) {
        out["PointLight"] = {{"position", Vec3(l->position)},
                             {"color", Vec3(l->color)},
                             {"intensity", Num(l->intensity)},
                             {"radius", Num(l->radius)}};
    }
    if (const SpotLight* l = world.GetComponent<SpotLight>(id)) {
        out["SpotLight"] = {{"position", Vec3(l->position)},
                            {"direction", Vec3(l->direction)},
                            {"color", Vec3(l->color)},
                            {"intensity", Num(l->intensity)},
                            {"range", Num(l->range)},
                            {"innerConeAngle", Num(l->innerConeAngle)},
                            {"outerConeAngle", Num(l->outerConeAngle)},
                            {"castShadows", l->castShadows}};
    }
    if (const StormVolume* s = world.GetComponent<StormVolume>(id)) {
        out["StormVolume"] = {{"radius", Num(s->radius)},
                              {"minRadius", Num(s->minRadius)},
                              {"shrinkRate", Num(s->shrinkRate)},
                              {"graceTime", Num(s->graceTime)},
                              {"damagePerSecond", Num(s->damagePerSecond)}};
    }
    // Unlike the other components, this one has a nested object whose keys depend on the shape
    // type, hence its own function.
    if (const RigidBody* b = world.GetComponent<RigidBody>(id)) out["RigidBody"] = WriteRigidBody(*b);
    if (const Script* s = world.GetComponent<Script>(id)) {
        // "path" is written even when empty, so a Script component without a path survives a save.
        // Only empty "params" are left out.
        json script = {{"path", Text(s->path)}, {"enabled", s->enabled}};
        if (HasText(s->params)) script["params"] = Text(s->params);
        out["Script"] = std::move(script);
    }
    if (const Pickup* p = world.GetComponent<Pickup>(id)) {
        out["Pickup"] = {{"itemID", Uint(p->itemID)},
                         {"quantity", Uint(p->quantity)},
                         {"bobSpeed", Num(p->bobSpeed)},
                         {"bobHeight", Num(p->bobHeight)},
                         {"spinSpeed", Num(p->spinSpeed)},
                         {"respawnTime", Num(p->respawnTime)}};
    }
    if (const Door* d = world.GetComponent<Door>(id)) {
        out["Door"] = {{"openAngle", Num(d->openAngle)},
                       {"openSpeed", Num(d->openSpeed)},
                       {"isOpen", d->isOpen},
                       {"isLocked", d->isLocked},
                       {"hingeAxis", Vec3(d->hingeAxis)}};
    }
    // "prompt" is written even when empty, so an empty prompt replaces the record's default on
    // reading.
    if (const Interactable* i = world.GetComponent<Interactable>(id)) {
        out["Interactable"] = {{"type", Uint(i->type)},
                               {"radius", Num(i->radius)},
                               {"angle", Num(i->angle)},
                               {"enabled", i->enabled},
                               {"requiresKey", i->requiresKey},
                               {"keyItemID", Uint(i->keyItemID)},
                               {"cooldown", Num(i->cooldown)},
                               {"singleUse", i->singleUse},
                               {"prompt", Text(i->prompt)}};
    }
    if (const Character* c = world.GetComponent<Character>(id)) {
        out["Character"] = {{"health", Num(c->health)},
                            {"maxHealth", Num(c->maxHealth)},
                            {"armor", Num(c->armor)},
                            {"moveSpeed", Num(c->moveSpeed)},
                            {"jumpHeight", Num(c->jumpHeight)},
                            {"class", Uint(c->characterClass)}};
    }
    // Components that are only a path are left out when it is empty, so after a reload the entity
    // does not have the component at all.
    if (const MeshAsset* a = world.GetComponent<MeshAsset>(id); a && HasText(a->path)) out["MeshAsset"] = Text(a->path);
    // Without a path the whole component is dropped, its offset and active flag included.
    if (const VFX* v = world.GetComponent<VFX>(id); v && HasText(v->path)) {
        out["VFX"] = {{"path", Text(v->path)}, {"offset", Vec3(v->offset)}, {"active", v->active}};
    }
    if (const AnimGraph* a = world.GetComponent<AnimGraph>(id); a && HasText(a->path))
        out["AnimGraph"] = Text(a->path);
    if (const Sequence* s = world.GetComponent<Sequence>(id); s && HasText(s->path)) {
        out["Sequence"] = {{"path", Text(s->path)}, {"autoPlay", s->autoPlay}, {"loop", s->loop}};
    }
    // Kept when either name is set; dropped only if both are empty.
    if (const AIController* a = world.GetComponent<AIController>(id);
        a && (HasText(a->behaviorTree) || HasText(a->blackboard))) {
        out["AIController"] = {
            {"behaviorTree", Text(a->behaviorTree)}, {"blackboard", Text(a->blackboard)}, {"active", a->active}};
    }
    if (const ScriptGraph* b = world.GetComponent<ScriptGraph>(id); b && HasText(b->path)) out["ScriptGraph"] = Text(b->path);
    // A material flagged fromModel is not saved, because on reading it would come back as one set
    // by path, without the flag.
    if (const Material* m = world.GetComponent<Material>(id); m && HasText(m->path) && !m->fromModel)
        out["Material"] = Text(m->path);
    if (const Camera* c = world.GetComponent<Camera>(id)) {
        out["Camera"] = {{"fov", Num(c->fov)},
                         {"near", Num(c->nearPlane)},
                         {"far", Num(c->farPlane)},
                         {"orthographic", c->orthographic},
                         {"orthoSize", Num(c->orthoSize)},
                         {"active", c->active}};
    }
    if (const AudioSource* a = world.GetComponent<AudioSource>(id)) {
        out["AudioSource"] = {{"bus", Uint(a->bus)},
                              {"attenuation", Uint(a->attenuation)},
                              {"volume", Num(a->volume)},
                              {"pitch", Num(a->pitch)},
                              {"minDistance", Num(a->minDistance)},
                              {"maxDistance", Num(a->maxDistance)},
                              {"looping", a->looping},
                              {"spatialized", a->spatialized},
                              {"playOnAdd", a->playOnAdd},
                              {"clip", Text(a->clip)}};
    }
    if (const ParticleEmitter* p = world.GetComponent<ParticleEmitter>(id)) {
        out["ParticleEmitter"] = {{"spawnRate", Num(p->spawnRate)},
                                  {"lifetime", Num(p->lifetime)},
                                  {"velocityMin", Vec3(p->velocityMin)},
                                  {"velocityMax", Vec3(p->velocityMax)},
                                  {"sizeStart", Num(p->sizeStart)},
                                  {"sizeEnd", Num(p->sizeEnd)},
                                  {"colorStart", Vec4(p->colorStart)},
                                  {"colorEnd", Vec4(p->colorEnd)},
                                  {"gravity", Num(p->gravity)},
                                  {"drag", Num(p->drag)},
                                  {"maxParticles", Uint(p->maxParticles)},
                                  {"active", p->active}};
    }
    if (const AreaLight* l = world.GetComponent<AreaLight>(id)) {
        out["AreaLight"] = {{"shape", Uint(l->shape)},
                            {"color", Vec3(l->color)},
                            {"intensity", Num(l->intensity)},
                            {"width", Num(l->width)},
                            {"height", Num(l->height)},
                            {"radius", Num(l->radius)},
                            {"range", Num(l->range)},
                            {"falloffExponent", Num(l->falloffExponent)},
                            {"castShadows", l->castShadows},
                            {"twoSided", l->twoSided}};
    }
    if (const ReflectionProbe* r = world.GetComponent<ReflectionProbe>(id)) {
        out["ReflectionProbe"] = {{"enabled", r->enabled}, {"influenceRadius", Num(r->influenceRadius)}};
    }

    if (const Replicated* r = world.GetComponent<Replicated>(id)) out["Replicated"] = Uint(r->networkId);
    if (const PrefabInstance* p = world.GetComponent<PrefabInstance>(id); p && HasText(p->path))
        out["prefab"] = Text(p->path);
    // Layer 0 is left out. After a reload the entity has no Layer component, not one with value 0.
    if (const Layer* l = world.GetComponent<Layer>(id); l && l->value != 0) out["layer"] = Uint(l->value);
    // The liveness test keeps a stale parent out of the file; its index could by now belong to
    // another entity and link the child to that one.
    if (const Parent* p = world.GetComponent<Parent>(id); p && p->entity.IsValid() && world.IsAlive(p->entity))
        out["parent"] = Uint(p->entity.index);

    // Custom writers run last and work directly on `out`, so they can see the keys written above
    // and could replace them.
    for (const CustomComponentSerializer& entry : CustomComponentRegistry::Get().Entries()) {
        if (!entry.has || !entry.serialize) continue;
        try {
            // If a writer throws midway, the keys it had already added stay in `out`. Only
            // exceptions derived from std::exception are caught.
            if (entry.has(world, id)) entry.serialize(world, id, out);
        } catch (const std::exception& e) {
            LogCallbackFailure(entry, "write", e.what());
        }
    }
    return out;
}

// Needs no World, because the sink drops every record. A missing "Transform" is no error here, and
// neither "id", "parent" nor custom component keys are checked.
bool ValidateEntityJson(const json& object, SceneReadError* error) {
    if (!object.is_object()) {
        // The empty key makes Describe print the problem alone.
        if (error) *error = SceneReadError{"", "entity is not an object"};
        return false;
    }
    return VisitEntity(object, error, [](const auto&) {});
}

// Merges the object into an existing entity: built-in components it names are replaced whole, and
// those it does not name stay. "id" and "parent" are ignored.
bool ReadEntityJson(World& world, EntityID id, const json& object, SceneReadError* error) {
    if (!ValidateEntityJson(object, error)) return false;
    // Checked after the object and before the first store, so either refusal leaves the world
    // unchanged.
    if (!world.IsAlive(id)) {
        if (error) *error = SceneReadError{"", "entity is not alive"};
        return false;
    }
    scene_detail::ApplyValidatedEntity(world, id, object);
    return true;
}

EntityID CreateEntityFromJson(World& world, const json& value, SceneReadError* error) {
    // Returns the null id without touching `error`, so a caller can tell an element to skip from a
    // refused one only if it cleared `error` beforehand.
    if (!value.is_object() || !value.contains("Transform")) return kNullEntity;
    if (!ValidateEntityJson(value, error)) return kNullEntity;
    // The entity is created only after validation, so a refused object leaves no empty entity
    // behind.
    return scene_detail::CreateValidatedEntity(world, value);
}

namespace scene_detail {

// The check for elements of an "entities" array: besides the components it covers the two keys
// from which the parent links are built.
bool ValidateFileEntity(const json& object, SceneReadError* error) {
    return ValidateEntityJson(object, error) && ValidateFileIds(object, error);
}

void ApplyValidatedEntity(World& world, EntityID id, const json& object) {
    // Result and error are ignored because the object must already have passed ValidateEntityJson.
    // With an unchecked object, the visit could stop midway and leave part of the components
    // stored.
    VisitEntity(object, nullptr, StoreSink{world, id});
    // Runs after the built-in components are stored, so custom callbacks can rely on finding them
    // on the entity.
    MergeCustomComponentsJson(world, id, object);
}

// The same precondition as ApplyValidatedEntity: validate first, since no failure is reported from
// here.
EntityID CreateValidatedEntity(World& world, const json& object) {
    const EntityID id = world.CreateEntity();
    ApplyValidatedEntity(world, id, object);
    return id;
}

// Gives 0 for a value that is not a number, so ids have to be validated first. Ids and parents go
// through the same narrowing, so they still match: -1 becomes 4294967295 in both.
uint32_t FileIdValue(const json& value) {
    uint64_t bits = 0;
    IntegerBits(value, bits);
    return static_cast<uint32_t>(bits);
}

} // namespace scene_detail

// ---- Custom components -----------------------------------------------------------------------

CustomComponentRegistry& CustomComponentRegistry::Get() {
    // Built on the first call and shared from then on, so code can register entries during static
    // initialisation, whatever order the source files are initialised in.
    static CustomComponentRegistry registry;
    return registry;
}

// Replaces the entity's custom components by those in the object, in two loops: first the present
// ones are removed, then the object is read. A component the object does not name is thus gone
// afterwards, unlike a built-in one.
void MergeCustomComponentsJson(World& world, EntityID id, const json& object) {
    const std::vector<CustomComponentSerializer>& entries = CustomComponentRegistry::Get().Entries();
    for (const CustomComponentSerializer& entry : entries) {
        // Without `has` there is no way to know whether the component is present, so it is not
        // removed.
        if (!entry.has) continue;
        try {
            if (!entry.has(world, id)) continue;
            bool keyPresent = false;
            // The registry entry does not say which JSON keys it owns. The present component is
            // therefore written to a scratch object, and its keys are looked up in the incoming
            // one.
            if (entry.serialize) {
                json current = json::object();
                entry.serialize(world, id, current);
                // One shared key is enough: if the component writes "a" and "b" and the object has
                // only "b", it counts as named.
                if (current.is_object())
                    for (const auto& item : current.items())
                        if (object.contains(item.key())) keyPresent = true;
            }
            // Without a reader, a component the file names would be lost: keep it.
            if (entry.remove && !(keyPresent && !entry.deserialize)) entry.remove(world, id);
        } catch (const std::exception& e) {
            LogCallbackFailure(entry, "replace", e.what());
        }
    }
    // A separate loop, so all removals are done before the first read and no later removal can
    // undo what a reader has just added.
    for (const CustomComponentSerializer& entry : entries) {
        if (!entry.deserialize) continue;
        try {
            // Called for every entry with a reader, even if its key is absent. The reader gets the
            // whole entity object and must look for its own keys.
            entry.deserialize(world, id, object);
        } catch (const std::exception& e) {
            LogCallbackFailure(entry, "read", e.what());
        }
    }
}

} // namespace nyra::core
