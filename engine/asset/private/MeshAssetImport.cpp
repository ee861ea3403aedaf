/*
 * Turns a model file into one renderable mesh. LoadMeshAssetModel joins the submeshes, settles on
 * a single texture and applies the import scale; ImportModelMesh then measures the bounds, adds
 * back faces, takes a mesh slot, builds the LOD levels and loads the texture. Outcomes, failures
 * included, are kept by path in a static cache tied to one renderer instance, so a path is read
 * and uploaded once for that renderer. That cache takes no lock, so calls must not overlap.
 */
#include "asset/MeshAssetImport.h"

#include <algorithm>
#include <unordered_map>

#include <glm/geometric.hpp>

#include "asset/MeshImportSettings.h"
#include "asset/ModelLoader.h"
#include "core/Log.h"
#include "core/VirtualFileSystem.h"
#include "rhi/Renderer.h"

namespace nyra::asset {

// The suffix is added to the whole name and does not replace its extension: "a.png" also counts as
// present when only "a.png.dds" exists.
bool TextureVariantExists(const std::string& path) {
    const core::VirtualFileSystem& vfs = core::VirtualFileSystem::Get();
    for (const char* suffix : {"", ".dds", ".astc.ktx2", ".etc2.ktx2"}) {
        if (vfs.Exists(path + suffix)) return true;
    }
    return false;
}

// Appends a second copy of the mesh with negated normals and reversed winding, so the back is
// drawn and lit when back faces are culled. With 3 vertices, triangle 0,1,2 gains the partner
// 3,5,4. Every call doubles the mesh again, so run it once per mesh.
void MakeDoubleSided(rhi::MeshData& mesh) {
    const size_t n = mesh.vertices.size();
    // Both counts are taken before anything is appended, since the loops below read the originals
    // while the vectors grow.
    const size_t t = mesh.indices.size() / 3;
    mesh.vertices.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        rhi::Vertex back = mesh.vertices[i];
        for (float& c : back.normal) c = -c;
        mesh.vertices.push_back(back);
    }
    const uint32_t offset = static_cast<uint32_t>(n);
    mesh.indices.reserve(mesh.indices.size() + t * 3);
    for (size_t i = 0; i < t; ++i) {
        const uint32_t a = mesh.indices[i * 3], b = mesh.indices[i * 3 + 1], c = mesh.indices[i * 3 + 2];
        mesh.indices.insert(mesh.indices.end(), {a + offset, c + offset, b + offset});
    }
}

// The mesh is emptied first, so a false return leaves it empty and the two optional outputs
// untouched. Either of those pointers may be null.
bool LoadMeshAssetModel(const std::string& path, rhi::MeshData& mesh, std::string* texturePath, int32_t* meshCount) {
    mesh.vertices.clear();
    mesh.indices.clear();
    if (!ModelExists(path)) {
        LogRendering.Warn("MeshAsset: model '{}' not found", path);
        return false;
    }
    const Model model = LoadModel(path);
    if (!model.loaded || model.meshes.empty()) {
        LogRendering.Warn("MeshAsset: '{}' failed to load", path);
        return false;
    }

    // The merged mesh has room for one texture: the first in material order that exists is used
    // for all submeshes, whichever of them refers to it. If none exists the string stays empty,
    // which turns on the colour tint below.
    std::string texture;
    for (const ModelMaterial& material : model.materials) {
        if (!material.baseColorTexture.empty() && TextureVariantExists(material.baseColorTexture)) {
            texture = material.baseColorTexture;
            break;
        }
    }

    size_t vertexTotal = 0, indexTotal = 0;
    for (const ModelMesh& m : model.meshes) {
        vertexTotal += m.mesh.vertices.size();
        indexTotal += m.mesh.indices.size();
    }
    mesh.vertices.reserve(vertexTotal);
    mesh.indices.reserve(indexTotal);
    for (const ModelMesh& m : model.meshes) {
        // Submesh indices count from their own first vertex, so they are shifted by the vertices
        // already merged. After a submesh of 4 vertices, index 2 of the next one becomes 6.
        const uint32_t base = static_cast<uint32_t>(mesh.vertices.size());
        float tint[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        // Without a texture, each submesh's base colour is multiplied into its vertex colours,
        // which keeps the materials distinct in one mesh. A material index that is negative or
        // past the end leaves the tint white.
        if (texture.empty() && m.materialIndex >= 0 && static_cast<size_t>(m.materialIndex) < model.materials.size())
            std::copy(std::begin(model.materials[m.materialIndex].baseColor), std::end(model.materials[m.materialIndex].baseColor), tint);
        for (rhi::Vertex v : m.mesh.vertices) {
            for (int c = 0; c < 4; ++c) v.color[c] *= tint[c];
            mesh.vertices.push_back(v);
        }
        for (uint32_t index : m.mesh.indices) mesh.indices.push_back(index + base);
    }

    // Only positions are scaled; one factor for all three axes leaves the normals' directions
    // right. The caller measures its bounds afterwards, so they include the scale.
    const float scale = LoadMeshSettings(path).importScale;
    for (rhi::Vertex& v : mesh.vertices) {
        for (float& p : v.position) p *= scale;
    }
    if (texturePath) *texturePath = texture;
    if (meshCount) *meshCount = static_cast<int32_t>(model.meshes.size());
    return true;
}

} // namespace nyra::asset

namespace nyra::rhi {

namespace {

// Textures are keyed apart from the models, so two models that name the same image share one load.
struct ImportCaches {
    uint64_t rendererId = 0; // 0: no renderer yet
    std::unordered_map<std::string, ImportedModelMesh> imports;
    std::unordered_map<std::string, uint32_t> textures;
};

ImportCaches& Caches() {
    static ImportCaches caches;
    return caches;
}

} // namespace

// A model that fails to load or finds no free slot is cached as well: later calls return that
// result without another attempt or warning until the renderer changes.
ImportedModelMesh ImportModelMesh(Renderer& renderer, const std::string& path) {
    ImportCaches& caches = Caches();
    // NOTE: told by the renderer's instance id: a renderer created where the last one was
    // destroyed has its address but none of its mesh slots or textures.
    if (caches.rendererId != renderer.GetInstanceId()) {
        caches.imports.clear();
        caches.textures.clear();
        caches.rendererId = renderer.GetInstanceId();
    }
    if (const auto it = caches.imports.find(path); it != caches.imports.end()) return it->second;

    ImportedModelMesh result;
    MeshData merged;
    std::string texturePath;
    int32_t meshCount = 0;
    if (!asset::LoadMeshAssetModel(path, merged, &texturePath, &meshCount)) {
        caches.imports.emplace(path, result);
        return result;
    }
    const asset::MeshImportSettings& settings = asset::LoadMeshSettings(path);

    if (!merged.vertices.empty()) {
        const Vertex& first = merged.vertices.front();
        // Starting from a real vertex and not from zero keeps the origin out of the box when the
        // mesh lies away from it.
        result.boundsMin = result.boundsMax = glm::vec3(first.position[0], first.position[1], first.position[2]);
        for (const Vertex& v : merged.vertices) {
            const glm::vec3 p(v.position[0], v.position[1], v.position[2]);
            result.boundsMin = glm::min(result.boundsMin, p);
            result.boundsMax = glm::max(result.boundsMax, p);
        }
    }
    // Count and copy are taken before the doubling: the log reports the one-sided count, and the
    // LOD builder gets the one-sided mesh and doubles each level through the callback. Without LOD
    // settings the copy is skipped.
    const size_t singleSidedVertices = merged.vertices.size();
    const MeshData singleSided = settings.lods.empty() ? MeshData{} : merged;
    asset::MakeDoubleSided(merged);

    const uint32_t slot = renderer.AllocateRuntimeMesh(merged, 0);
    if (slot == 0xFFFFFFFFu) {
        LogRendering.Warn("MeshAsset: no runtime mesh slot left for '{}'", path);
        caches.imports.emplace(path, result);
        return result;
    }
    result.meshId = static_cast<int32_t>(slot);

    if (!settings.lods.empty()) {
        // There is one more threshold than there are reductions, and the last is 0. Two LODs with
        // screen sizes 0.5 and 0.2 give thresholds 0.5, 0.2, 0.
        const uint32_t count = static_cast<uint32_t>(std::min<size_t>(settings.lods.size(), asset::kMaxMeshLODSettings));
        float reductions[asset::kMaxMeshLODSettings] = {};
        float thresholds[asset::kMaxMeshLODSettings + 1] = {};
        for (uint32_t i = 0; i < count; ++i) {
            reductions[i] = settings.lods[i].reduction;
            thresholds[i] = settings.lods[i].screenSize;
        }
        thresholds[count] = 0.0f;
        // Half the box diagonal, the radius of the sphere around the bounds: a 2 x 2 x 1 box has
        // diagonal 3 and radius 1.5. The floor of 0.01 keeps a single-point mesh from having
        // radius zero.
        const float radius = std::max(0.5f * glm::length(result.boundsMax - result.boundsMin), 0.01f);
        result.lodGroup = BuildRuntimeLODGroup(renderer, slot, singleSided, reductions, count, thresholds, radius,
                                               [](MeshData& level) { asset::MakeDoubleSided(level); });
    }

    if (!texturePath.empty()) {
        auto it = caches.textures.find(texturePath);
        if (it == caches.textures.end()) {
            // The texture table records the path and the colour space of what it loads.
            it = caches.textures.emplace(texturePath, renderer.LoadTextureFile(texturePath, true)).first;
        }
        result.textureId = it->second;
    }

    // Set only once a mesh slot is held, so callers must test it before they use the mesh id.
    result.loaded = true;
    const glm::vec3 size = result.boundsMax - result.boundsMin;
    LogRendering.Info("MeshAsset: imported '{}' -> mesh {} ({} verts, {} submeshes{}, {:.2f} x {:.2f} x {:.2f}{})", path,
                      result.meshId, singleSidedVertices, meshCount, texturePath.empty() ? "" : ", textured", size.x,
                      size.y, size.z, settings.importScale != 1.0f ? ", scaled" : "");
    caches.imports.emplace(path, result);
    return result;
}

} // namespace nyra::rhi
