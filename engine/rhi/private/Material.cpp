/*
 * Turns material JSON into the parameters and textures that entities render with. A path goes
 * through MaterialCache::Load to ResolveMaterialInstance, which either reads a "compiled" section
 * or climbs the parent chain and lays each file's overrides on top. UpdateMaterials drives this:
 * it binds the renderer first, resolves the entities not yet stamped with the current generation,
 * then applies dirty instances over the result. The cache remembers definitions, failed paths and
 * texture ids, so a bad file is not read again on every update.
 */
#include "rhi/Material.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <glm/gtc/type_ptr.hpp>
#include <nlohmann/json.hpp>

#include "core/ContentNumbers.h"
#include "core/Log.h"
#include "world/World.h"
#include "rhi/ContentFiles.h"

namespace nyra::rhi {
namespace {

using nlohmann::json;

struct ScalarKey {
    const char* key;
    float MaterialParams::*field;
};

// Table order is also the order in which instance overrides are applied.
const ScalarKey kScalarKeys[] = {
    {"metallic", &MaterialParams::metallic},
    {"roughness", &MaterialParams::roughness},
    {"ambientOcclusion", &MaterialParams::ao},
    {"transmission", &MaterialParams::transmission},
    {"ior", &MaterialParams::ior},
    {"clearcoat", &MaterialParams::clearcoat},
    {"thinFilmThickness", &MaterialParams::thinFilmThickness},
    {"anisotropy", &MaterialParams::anisotropy},
    {"subsurface", &MaterialParams::subsurface},
    {"hair", &MaterialParams::hair},
    {"cloth", &MaterialParams::cloth},
    {"eye", &MaterialParams::eye},
    {"dispersion", &MaterialParams::dispersion},
    {"heightScale", &MaterialParams::heightScale},
    {"uvScaleU", &MaterialParams::uvScaleU},
    {"uvScaleV", &MaterialParams::uvScaleV},
    {"uvOffsetU", &MaterialParams::uvOffsetU},
    {"uvOffsetV", &MaterialParams::uvOffsetV},
    {"uvRotation", &MaterialParams::uvRotation},
};

// A key's position is its index in texturePaths, which UpdateMaterials reads by
// MaterialTextureSlot, so this order and that enum must stay in step.
const char* const kTextureKeys[] = {"albedo", "normal", "orm", "emissive", "ao", "height"};

void WrongType(std::string_view source, std::string_view key, const char* expected) {
    LogRendering.Warn("Material {}: \"{}\" is not {}; keeping the default", source, key, expected);
}

// Reads an array of exactly `count` numbers (booleans are not numbers here); false for any other
// shape. An array holding a number beyond the float range is refused as a whole, `out` untouched
// (counted by the caller's core::ContentNumberScope).
bool ReadFloats(const json& value, float* out, size_t count, const char* key) {
    if (!value.is_array() || value.size() != count) return false;
    for (const json& element : value)
        if (!element.is_number()) return false;
    float read[4];
    // A number out of range returns true although nothing is written: the shape was right, so the
    // caller must not add a wrong-type warning.
    for (size_t i = 0; i < count && i < 4; ++i)
        if (!core::ContentFloat(value[i].get<double>(), read[i], key)) return true;
    std::copy(read, read + std::min<size_t>(count, 4), out);
    return true;
}

void ReadVector(const json& object, const char* key, float* out, size_t count, const char* expected,
                std::string_view source) {
    auto it = object.find(key);
    if (it == object.end()) return;
    // Starts as a copy of `out` because ReadFloats can return true without writing; the copy back
    // then puts the same defaults in place. `count` must not exceed 4, the size of this buffer.
    float values[4];
    std::copy(out, out + std::min<size_t>(count, 4), values);
    if (!ReadFloats(*it, values, count, key)) {
        WrongType(source, key, expected);
        return;
    }
    std::copy(values, values + count, out);
}

void ReadScalar(const json& value, const char* key, float& out, std::string_view source) {
    if (value.is_number())
        core::ContentFloat(value.get<double>(), out, key);
    else
        WrongType(source, key, "a number");
}

bool HasMatinstExtension(std::string_view path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of("/\\");
    // A dot before the last slash belongs to a folder: in "a.matinst/rock" the dot is at 1 and the
    // slash at 9, so the path has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return false;
    std::string ext(path.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".matinst";
}

} // namespace

bool LoadMaterialFile(std::string_view path, json& out, std::string* error) {
    const std::optional<std::vector<uint8_t>> bytes = ReadContentFile(path);
    if (!bytes || bytes->empty()) {
        if (error) *error = "not found: " + std::string(path);
        return false;
    }
    std::string storage;
    const std::string_view text = core::ContentJsonText(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), storage);
    json parsed = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        if (error) *error = "not a material file (bad JSON): " + std::string(path);
        return false;
    }
    out = std::move(parsed);
    return true;
}

// Lays the overrides over whatever `params` already holds. A key that is absent or not enabled
// keeps the incoming value, which is how an instance inherits from its parent.
void ParseMaterialParams(const json& overrides, MaterialParams& params, std::string_view source) {
    if (!overrides.is_object()) return;
    const core::ContentNumberScope numbers(LogRendering, "Material", source);
    // Only entries {"override": true, "value": ...} apply.
    auto valueOf = [&](const char* key) -> const json* {
        auto it = overrides.find(key);
        if (it == overrides.end()) return nullptr;
        if (!it->is_object()) {
            WrongType(source, key, "an override entry");
            return nullptr;
        }
        auto flag = it->find("override");
        auto value = it->find("value");
        if (flag == it->end() || value == it->end()) return nullptr;
        if (!flag->is_boolean()) {
            WrongType(source, std::string(key) + ".override", "a boolean");
            return nullptr;
        }
        return flag->get<bool>() ? &*value : nullptr;
    };
    if (const json* v = valueOf("baseColor"))
        if (!ReadFloats(*v, glm::value_ptr(params.baseColor), 4, "baseColor")) WrongType(source, "baseColor", "an array of 4 numbers");
    if (const json* v = valueOf("emissive"))
        if (!ReadFloats(*v, glm::value_ptr(params.emissive), 3, "emissive")) WrongType(source, "emissive", "an array of 3 numbers");
    if (const json* v = valueOf("ao")) ReadScalar(*v, "ao", params.ao, source);
    // "ambientOcclusion" in the table fills the same field as "ao" above, so it wins when both are
    // enabled.
    for (const ScalarKey& scalar : kScalarKeys)
        if (const json* v = valueOf(scalar.key)) ReadScalar(*v, scalar.key, params.*scalar.field, source);
    // Read after the table, so tiling beats uvScaleU and uvScaleV: a uvScaleU of 5 with a tiling
    // of [2, 3] ends as scales 2 and 3.
    if (const json* v = valueOf("tiling")) {
        float tiling[2] = {params.uvScaleU, params.uvScaleV};
        if (ReadFloats(*v, tiling, 2, "tiling")) {
            params.uvScaleU = tiling[0];
            params.uvScaleV = tiling[1];
        } else {
            WrongType(source, "tiling", "an array of 2 numbers");
        }
    }
}

// Fails only when the section is not an object. A bad value inside costs just that field, which
// keeps what `out` held, so the caller passes in a fresh definition.
bool ParseMaterialFile(const json& compiled, MaterialDefinition& out, std::string_view source) {
    if (!compiled.is_object()) return false;
    const core::ContentNumberScope numbers(LogRendering, "Material", source);
    MaterialParams& params = out.params;
    ReadVector(compiled, "baseColor", glm::value_ptr(params.baseColor), 4, "an array of 4 numbers", source);
    ReadVector(compiled, "emissive", glm::value_ptr(params.emissive), 3, "an array of 3 numbers", source);
    for (const ScalarKey& scalar : kScalarKeys) {
        auto it = compiled.find(scalar.key);
        if (it != compiled.end()) ReadScalar(*it, scalar.key, params.*scalar.field, source);
    }
    auto textures = compiled.find("textures");
    if (textures != compiled.end()) {
        if (!textures->is_object()) {
            WrongType(source, "textures", "an object");
        } else {
            for (size_t slot = 0; slot < std::size(kTextureKeys); ++slot) {
                auto it = textures->find(kTextureKeys[slot]);
                if (it == textures->end()) continue;
                if (it->is_string())
                    out.texturePaths[slot] = it->get<std::string>();
                else
                    WrongType(source, std::string("textures.") + kTextureKeys[slot], "a string");
            }
        }
    }
    return true;
}

// The parent is resolved into `out` first and this file's overrides go on top, so the file nearest
// the entity wins: a parent roughness of 0.8 overridden here with 0.3 gives 0.3.
bool ResolveMaterialInstance(std::string_view path, MaterialDefinition& out, std::string* error, int depth) {
    // The first file has depth 0, so nine files can chain and a tenth is refused. A loop of
    // parents ends there too, and the file at depth 8 carries on from defaults.
    if (depth > 8) {
        if (error) *error = "material instance parents nest too deep (a loop?) at " + std::string(path);
        return false;
    }
    json file;
    if (!LoadMaterialFile(path, file, error)) return false;

    // Tested before "compiled", so a file with both sections is treated as an instance. The
    // extension alone is enough for an instance that overrides nothing.
    if (file.contains("overrides") || HasMatinstExtension(path)) {
        out = MaterialDefinition{};
        std::string parent;
        auto parentIt = file.find("parent");
        if (parentIt != file.end()) {
            if (parentIt->is_string())
                parent = parentIt->get<std::string>();
            else
                WrongType(path, "parent", "a string");
        }
        if (!parent.empty()) {
            std::string parentError;
            // A failing parent is only a warning: the instance still resolves, with defaults in
            // place of the inherited values, and the caller's `error` stays untouched.
            if (!ResolveMaterialInstance(parent, out, &parentError, depth + 1)) {
                LogRendering.Warn("Material instance {}: parent {} ({}); using defaults", path, parent, parentError);
                out = MaterialDefinition{};
            }
        }
        auto overrides = file.find("overrides");
        if (overrides != file.end()) {
            if (overrides->is_object())
                ParseMaterialParams(*overrides, out.params, path);
            else
                WrongType(path, "overrides", "an object");
        }
        return true;
    }
    auto compiled = file.find("compiled");
    if (compiled != file.end()) {
        out = MaterialDefinition{};
        if (!ParseMaterialFile(*compiled, out, path)) {
            if (error) error->clear();
            return false;
        }
        return true;
    }
    if (error)
        *error = "material has no compiled section (open and save it in the Material Editor): " + std::string(path);
    return false;
}

// Works on the parameters the entity already has; the file's parent is not read here. On false,
// `params` is unchanged.
bool ApplyMaterialInstance(MaterialInstance& instance, MaterialParams* params) {
    // Cleared before anything can fail, so a missing file is tried once each time the flag is set
    // and not on every update.
    instance.dirty = 0;
    const std::string_view path(instance.path, strnlen(instance.path, sizeof(instance.path)));
    if (path.empty() || !params) return false;
    json file;
    std::string error;
    if (!LoadMaterialFile(path, file, &error)) {
        LogRendering.Warn("Material instance {}: {}", path, error);
        return false;
    }
    auto overrides = file.find("overrides");
    if (overrides != file.end()) ParseMaterialParams(*overrides, *params, path);
    return true;
}

MaterialCache& MaterialCache::Get() {
    static MaterialCache cache;
    return cache;
}

// Reads a path at most once until Reset, whether it resolves or fails. The pointer is to the
// cache's own entry, so Reset ends its life.
const MaterialDefinition* MaterialCache::Load(const std::string& path) {
    if (auto it = m_Materials.find(path); it != m_Materials.end()) return &it->second;
    if (m_FailedPaths.count(path)) return nullptr;
    MaterialDefinition definition;
    std::string error;
    if (!ResolveMaterialInstance(path, definition, &error, 0)) {
        LogRendering.Warn("Material {}: {}", path, error);
        m_FailedPaths.insert(path);
        return nullptr;
    }
    return &m_Materials.emplace(path, std::move(definition)).first->second;
}

// Texture ids belong to the renderer that made them, so a new owner drops them and raises the
// generation, which makes UpdateMaterials resolve its entities again. Definitions stay, since they
// name textures by path. The loader is replaced even for the same owner.
bool MaterialCache::BindRenderer(const void* owner, TextureLoader loader) {
    m_Loader = std::move(loader);
    if (owner == m_Renderer) return false;
    m_Renderer = owner;
    m_TextureIds.clear();
    m_ResolveStamps.clear();
    ++m_Generation;
    return true;
}

uint32_t MaterialCache::LoadMaterialTexture(const std::string& path, bool srgb) {
    if (path.empty()) return 0;
    // The colour space is part of the key: one image used as both albedo and normal becomes two
    // textures, "1|x.png" and "0|x.png".
    const std::string key = (srgb ? "1|" : "0|") + path;
    if (auto it = m_TextureIds.find(key); it != m_TextureIds.end()) return it->second;
    const uint32_t id = m_Loader ? m_Loader(path, srgb) : 0;
    // A 0 is stored too, so a failing texture is tried and warned about once per renderer and
    // colour space.
    m_TextureIds[key] = id;
    if (id == 0) LogRendering.Warn("Material texture {} did not load", path);
    return id;
}

void MaterialCache::Reset() {
    m_Renderer = nullptr;
    m_Loader = nullptr;
    m_Materials.clear();
    m_FailedPaths.clear();
    m_TextureIds.clear();
    // Must go together with the generation: a leftover stamp of 1 would match the restarted count
    // and its entity would be skipped.
    m_ResolveStamps.clear();
    m_Generation = 1;
}

void UpdateMaterials(core::World& world, const void* renderer, MaterialCache::TextureLoader loader) {
    MaterialCache& cache = MaterialCache::Get();
    cache.BindRenderer(renderer, std::move(loader));
    const uint32_t generation = cache.Generation();
    auto& stamps = cache.ResolveStamps();

    // Collect first: adding MaterialParams moves entities between archetypes.
    std::vector<EntityID> pending;
    world.Each<Material>([&](EntityID id, Material& material) {
        // Stamps are kept by index alone, so `resolved` catches a new entity on a reused index,
        // while the stamp catches a component marked resolved under an earlier renderer.
        auto stamp = stamps.find(id.index);
        if (!material.resolved || stamp == stamps.end() || stamp->second != generation) pending.push_back(id);
    });
    for (EntityID id : pending) {
        Material* material = world.GetComponent<Material>(id);
        if (!material) continue;
        // Marked before the load, so an empty path or a failed material is not tried again on the
        // next update.
        material->resolved = true;
        stamps[id.index] = generation;
        const std::string path(FixedTextView(material->path));
        if (path.empty()) continue;
        const MaterialDefinition* definition = cache.Load(path);
        if (!definition) continue;
        if (!world.HasComponent<MaterialParams>(id)) world.AddComponent(id, MaterialParams{});
        using Slot = MaterialTextureSlot;
        auto texture = [&](Slot slot, bool srgb) {
            return cache.LoadMaterialTexture(definition->texturePaths[size_t(slot)], srgb);
        };
        // Only albedo and emissive hold colours and load as sRGB; the other maps are data whose
        // numbers must stay linear.
        const uint32_t albedo = texture(Slot::Albedo, true);
        const uint32_t normal = texture(Slot::Normal, false);
        const uint32_t orm = texture(Slot::Orm, false);
        const uint32_t emissive = texture(Slot::Emissive, true);
        const uint32_t ao = texture(Slot::Ao, false);
        const uint32_t height = texture(Slot::Height, false);
        // Fetched after AddComponent, which can move the entity's components and leave an earlier
        // pointer dangling.
        MaterialParams* params = world.GetComponent<MaterialParams>(id);
        if (!params) continue;
        *params = definition->params;
        params->albedoTexture = albedo;
        params->normalTexture = normal;
        params->ormTexture = orm;
        params->emissiveTexture = emissive;
        params->aoTexture = ao;
        params->heightTexture = height;
    }

    // Runs after the loop above, which overwrites the parameters as a whole; in the other order a
    // new entity's overrides would be lost.
    std::vector<EntityID> dirty;
    world.Each<MaterialInstance>([&](EntityID id, MaterialInstance& instance) {
        if (instance.dirty) dirty.push_back(id);
    });
    for (EntityID id : dirty) {
        MaterialInstance* instance = world.GetComponent<MaterialInstance>(id);
        if (instance) ApplyMaterialInstance(*instance, world.GetComponent<MaterialParams>(id));
    }
}

} // namespace nyra::rhi
