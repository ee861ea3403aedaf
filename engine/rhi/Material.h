// Material files and material instances. A base material (JSON with a "compiled" object)
// gives parameters and six texture paths; an instance (an "overrides" object, or a ".matinst"
// file) names a parent and overrides parameters. Files are read through the content reader
// (paths cannot leave the content folders); wrongly typed values keep their defaults and
// log one Warn line each in "Rendering"; nothing throws. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json_fwd.hpp>

#include "world/Components.h"

namespace nyra::core {
class World;
}

namespace nyra::rhi {

// Texture slots in the order materials load them.
enum class MaterialTextureSlot : uint32_t { Albedo = 0, Normal, Orm, Emissive, Ao, Height, Count };

struct MaterialDefinition {
    MaterialParams params;
    std::string texturePaths[static_cast<size_t>(MaterialTextureSlot::Count)];
};

// A component that asks for an override file to be applied to the entity's MaterialParams
// once `dirty` is set; the material pass clears the flag.
struct MaterialInstance {
    char path[256] = {};
    uint8_t dirty = 0;
};

// True when the bytes exist and parse to a JSON object. On failure `error` (when given) is
// "not found: <path>" or "not a material file (bad JSON): <path>".
bool LoadMaterialFile(std::string_view path, nlohmann::json& out, std::string* error = nullptr);

// Applies the entries of an "overrides" object; does nothing for a value that is not an
// object. `source` names the file in log lines.
void ParseMaterialParams(const nlohmann::json& overrides, MaterialParams& params, std::string_view source = {});

// Reads a "compiled" object into `out`; false (no message) when it is not an object.
bool ParseMaterialFile(const nlohmann::json& compiled, MaterialDefinition& out, std::string_view source = {});

// Resolves a material or instance chain (at most nine files) into `out`. `depth` is 0 for
// the top call.
bool ResolveMaterialInstance(std::string_view path, MaterialDefinition& out, std::string* error = nullptr,
                             int depth = 0);

// The material pass's step for one entity whose MaterialInstance is dirty: clears `dirty` and,
// when the path is not empty and `params` is not null, applies the file's "overrides" to it
// (textures, parents and the cache are not involved). Returns true when the file was applied;
// a file that does not load logs "Material instance {}: {}" and leaves `params` unchanged.
bool ApplyMaterialInstance(MaterialInstance& instance, MaterialParams* params);

// The process-wide cache of resolved materials and of the texture ids their textures got.
class MaterialCache {
public:
    using TextureLoader = std::function<uint32_t(const std::string& path, bool srgb)>;

    static MaterialCache& Get();

    // The cached definition, or null (one Warn line the first time) when the file does not
    // resolve; a failed path is not retried.
    const MaterialDefinition* Load(const std::string& path);

    // Installs the renderer whose textures the ids name. A different owner clears the texture
    // ids and raises the generation, so every entity resolves again; returns true then.
    bool BindRenderer(const void* owner, TextureLoader loader);
    uint32_t Generation() const { return m_Generation; }

    // Texture id for a material texture, 0 for an empty path or one that did not load (logged
    // once; not retried while the renderer stays).
    uint32_t LoadMaterialTexture(const std::string& path, bool srgb);

    // Drops everything; for tests.
    void Reset();

    // Entity index -> the generation at which the material pass last resolved it.
    std::unordered_map<uint32_t, uint32_t>& ResolveStamps() { return m_ResolveStamps; }

private:
    const void* m_Renderer = nullptr;
    TextureLoader m_Loader;
    std::unordered_map<std::string, MaterialDefinition> m_Materials;
    std::unordered_set<std::string> m_FailedPaths;
    std::unordered_map<std::string, uint32_t> m_TextureIds;
    std::unordered_map<uint32_t, uint32_t> m_ResolveStamps;
    uint32_t m_Generation = 1;
};

// The per-frame material pass (main loop, before the renderer's frame): resolves the Material
// of every entity not yet resolved in this generation into its MaterialParams (added when
// missing) with the ids of its six textures, then applies dirty MaterialInstance files.
// `renderer` names the texture table the ids belong to and `loader` loads into it; a new
// renderer resolves every entity again.
void UpdateMaterials(core::World& world, const void* renderer, MaterialCache::TextureLoader loader);

} // namespace nyra::rhi
