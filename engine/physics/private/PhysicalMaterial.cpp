/*
 * Turns JSON bytes into surface properties and keeps the results by path. Resolve reads and parses
 * a file once and remembers success and failure alike. Apply looks only in the loaded results and
 * never reads a file, so a path must have been resolved before Apply changes anything. Parsing is
 * lenient per field: a missing or mistyped value leaves the struct's default in place.
 */
#include "physics/PhysicalMaterial.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/Log.h"
#include "core/ContentNumbers.h"
#include "core/VirtualFileSystem.h"

namespace nyra::physics {
namespace {

void ReadNumber(const nlohmann::json& object, const char* key, float& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return;
    // A number no float can hold is refused: the default stays (core/ContentNumbers.h).
    core::ContentFloat(it->get<double>(), out, key);
}

void ReadText(const nlohmann::json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it != object.end() && it->is_string()) out = it->get<std::string>();
}

} // namespace

PhysicalMaterial ParsePhysicalMaterial(const nlohmann::json& object) {
    PhysicalMaterial material;
    if (!object.is_object()) return material;
    ReadText(object, "name", material.name);
    ReadNumber(object, "friction", material.friction);
    ReadNumber(object, "restitution", material.restitution);
    ReadNumber(object, "density", material.density);
    ReadText(object, "surfaceTag", material.surfaceTag);
    return material;
}

// Nullopt means the root is not a JSON object; an empty object is accepted and yields a material
// made of defaults.
std::optional<PhysicalMaterial> ParsePhysicalMaterialFile(std::span<const uint8_t> bytes) {
    std::string storage;
    const std::string_view text =
        core::ContentJsonText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), storage);
    // With exceptions off, a syntax error gives a discarded value. That is not an object either,
    // so the one check below covers both cases.
    const nlohmann::json root = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (!root.is_object()) return std::nullopt;
    return ParsePhysicalMaterial(root);
}

PhysicalMaterialRegistry& PhysicalMaterialRegistry::Get() {
    static PhysicalMaterialRegistry registry(core::VirtualFileSystem::Get());
    return registry;
}

const PhysicalMaterial* PhysicalMaterialRegistry::Resolve(const std::string& path) {
    if (const auto it = m_Loaded.find(path); it != m_Loaded.end()) return &it->second;
    // A path that failed before is answered here, without a second read or warning.
    if (m_Failed.count(path)) return nullptr;
    const std::optional<std::vector<uint8_t>> bytes = m_Files.ReadFile(path);
    if (!bytes) {
        LogPhysics.Warn("Physical material {}: {}", path, "not found");
        m_Failed.insert(path);
        return nullptr;
    }
    std::optional<PhysicalMaterial> material;
    {
        const core::ContentNumberScope numbers(LogPhysics, "Physical material", path);
        material = ParsePhysicalMaterialFile(*bytes);
    }
    if (!material) {
        LogPhysics.Warn("Physical material {}: {}", path, "not a physical material file");
        m_Failed.insert(path);
        return nullptr;
    }
    return &m_Loaded.emplace(path, std::move(*material)).first->second;
}

void PhysicalMaterialRegistry::Apply(const std::string& path, BodyDesc& desc) const {
    const auto it = m_Loaded.find(path);
    if (it == m_Loaded.end()) return;
    // One friction value fills both fields: 0.6 in the material gives 0.6 static and 0.6 sliding
    // friction, replacing whatever the description held.
    desc.staticFriction = it->second.friction;
    desc.friction = it->second.friction;
    desc.restitution = it->second.restitution;
    desc.density = it->second.density;
}

} // namespace nyra::physics
