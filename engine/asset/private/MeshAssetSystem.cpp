/*
 * Gives entities with a MeshAsset the components needed to draw their model. Update first collects
 * the entities not yet imported, because components must not be added while Each is walking them,
 * then imports each path and writes the mesh, LOD, texture and material components. An entity is
 * handled once; it is taken up again only if its imported flag is cleared.
 */
#include "asset/MeshAssetSystem.h"

#include <string>
#include <vector>

#include "asset/MeshAssetImport.h"
#include "asset/MeshImportSettings.h"
#include "rhi/LODGroup.h"
#include "rhi/Renderer.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::asset {

void MeshAssetSystem::Update(core::World& world, rhi::Renderer& renderer) {
    std::vector<EntityID> fresh;
    world.Each<MeshAsset>([&](EntityID id, MeshAsset& asset) {
        if (!asset.imported) fresh.push_back(id);
    });

    for (const EntityID id : fresh) {
        // Component pointers are fetched again after every structural change below.
        MeshAsset* asset = world.GetComponent<MeshAsset>(id);
        if (!asset) continue;
        // Set ahead of every early exit, so an empty path or a failed model is not tried again on
        // each update.
        asset->imported = true;
        // Copied out of the component, since adding components below may move it.
        const std::string path(FixedTextView(asset->path));
        if (path.empty()) continue;
        if (const AnimGraph* animGraph = world.GetComponent<AnimGraph>(id);
            animGraph && !FixedTextView(animGraph->path).empty() && !animGraph->failed)
            continue;

        const rhi::ImportedModelMesh result = rhi::ImportModelMesh(renderer, path);
        if (!result.loaded) continue;

        if (!world.HasComponent<MeshComponent>(id)) world.AddComponent(id, MeshComponent{0, 0, true, true});
        // Only the mesh id is replaced; a component that was already there keeps its other fields.
        world.GetComponent<MeshComponent>(id)->meshID = static_cast<uint32_t>(result.meshId);

        if (result.lodGroup.levelCount > 1) {
            if (!world.HasComponent<rhi::LODGroup>(id)) world.AddComponent(id, rhi::LODGroup{});
            *world.GetComponent<rhi::LODGroup>(id) = result.lodGroup;
        } else {
            // A group left from an earlier import would still refer to the previous model's
            // levels.
            world.RemoveComponent<rhi::LODGroup>(id);
        }

        // A Material already on the entity wins over both the model's texture and the material
        // named in the settings.
        const bool hasMaterial = world.HasComponent<Material>(id);
        if (result.textureId != 0 && !hasMaterial) {
            if (!world.HasComponent<MaterialParams>(id)) world.AddComponent(id, MaterialParams{});
            world.GetComponent<MaterialParams>(id)->albedoTexture = result.textureId;
        }

        const MeshImportSettings& settings = LoadMeshSettings(path);
        if (!settings.material.empty() && !hasMaterial) {
            Material material;
            SetFixedText(material.path, settings.material);
            material.resolved = false;
            material.fromModel = true;
            world.AddComponent(id, material);
        }
    }
}

} // namespace nyra::asset
