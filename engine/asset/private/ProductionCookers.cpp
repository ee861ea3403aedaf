/*
 * Ties file extensions to the texture and mesh cookers in CookPipeline, once until
 * ForgetProductionCookers clears the flag. That call only resets the flag, so the next
 * registration runs in full again.
 */
#include "asset/ProductionCookers.h"

#include "asset/CookPipeline.h"
#include "asset/CookTextureSettings.h"
#include "asset/MeshCooker.h"
#include "asset/TextureCooker.h"
#include "core/Log.h"

namespace nyra::asset {
namespace {
bool g_Registered = false;
}

bool ProductionCookersRegistered() { return g_Registered; }

void detail::ForgetProductionCookers() { g_Registered = false; }

void RegisterProductionCookers() {
    if (g_Registered) return;
    g_Registered = true;

    for (const char* extension : {".png", ".jpg", ".tga", ".bmp"}) CookPipeline::RegisterImporter(extension, CookTexture);
    // Wanted bits 111 and available bits 101 leave 010 missing, which only costs a warning: the
    // importers are registered anyway, and CookTexture masks out unavailable formats for itself.
    const uint32_t wanted = GetCookTextureSettings().formats & kCookTextureFormatBits;
    const uint32_t available = AvailableCookTextureFormats();
    if (const uint32_t missing = wanted & ~available; missing != 0)
        LogAsset.Warn("Texture cook formats unavailable on this host and skipped: {} (BC7 and ETC2 need the engine's "
                      "own encoders, ASTC needs libastcenc)",
                      CookTextureFormatNames(missing));
    for (const char* extension : {".gltf", ".glb", ".fbx", ".obj"}) CookPipeline::RegisterImporter(extension, CookMesh);
    LogAsset.Info("Production cookers registered (textures: {}, models: NMSH)", CookTextureFormatNames(wanted & available));
}

} // namespace nyra::asset
