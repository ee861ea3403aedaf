// Feeds arbitrary text to the ".meshsettings" and ".texsettings" readers: nothing may throw, and
// every value they keep stays inside its documented range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "asset/MeshImportSettings.h"
#include "asset/TextureImportSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nyra::asset;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const MeshImportSettings mesh = ParseMeshSettings(text);
    if (!(mesh.importScale > 0.0f) || !std::isfinite(mesh.importScale) || mesh.lods.size() > kMaxMeshLODSettings)
        __builtin_trap();
    for (const MeshLODSetting& level : mesh.lods) {
        if (!(level.reduction >= 0.01f && level.reduction <= 1.0f)) __builtin_trap();
        if (!(level.screenSize >= 0.0f && level.screenSize <= 2.0f)) __builtin_trap();
    }
    for (const MeshSocket& socket : mesh.sockets) {
        if (socket.name.empty()) __builtin_trap();
    }
    TextureImportSettings texture;
    (void)ParseTextureSettings(text, texture);
    if (texture.srgb > 2 || texture.filter > 2 || texture.wrap > 2 || texture.compression > 1) __builtin_trap();
    return 0;
}
