// Physical materials: a surface's friction, restitution and density, read from a JSON file
// ("*.nyraphysm", any path works) that a RigidBody names in its physicalMaterial field.
//
//   {"name": "Wet stone", "friction": 0.9, "restitution": 0.1, "density": 2400, "surfaceTag": "stone"}
//
// Every key is optional; a missing key, or one holding another JSON type (or a number no
// float can hold), keeps its default.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json_fwd.hpp>

#include "physics/PhysicsTypes.h"

namespace nyra::core {
class VirtualFileSystem;
}

namespace nyra::physics {

struct PhysicalMaterial {
    std::string name;
    float friction = 0.5f;
    float restitution = 0.0f;
    float density = 1000.0f;
    std::string surfaceTag;
};

// The material of a parsed JSON object (defaults for anything missing or mistyped).
PhysicalMaterial ParsePhysicalMaterial(const nlohmann::json& object);
// The material of a file's bytes; none when they are not a JSON object. Never throws.
std::optional<PhysicalMaterial> ParsePhysicalMaterialFile(std::span<const uint8_t> bytes);

// Materials by path, each path read once per process: a success and a failure are both
// remembered (a file added or edited later is not seen under a path already tried). Paths are
// compared as written. Main thread only.
class PhysicalMaterialRegistry {
public:
    // The process-wide registry, over the process-wide virtual file system.
    static PhysicalMaterialRegistry& Get();
    // A registry reading through `files` (tests and tools).
    explicit PhysicalMaterialRegistry(const core::VirtualFileSystem& files) : m_Files(files) {}

    // The material at a content path, or null: a missing file logs Warn "Physical material
    // {path}: not found", one that is not a JSON object "... not a physical material file",
    // each once.
    const PhysicalMaterial* Resolve(const std::string& path);
    // Copies a material already resolved into the description: friction (both friction
    // fields), restitution and density. Nothing for a path not loaded.
    void Apply(const std::string& path, BodyDesc& desc) const;

private:
    const core::VirtualFileSystem& m_Files;
    std::unordered_map<std::string, PhysicalMaterial> m_Loaded;
    std::unordered_set<std::string> m_Failed;
};

} // namespace nyra::physics
