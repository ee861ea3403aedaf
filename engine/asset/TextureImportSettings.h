// The ".texsettings" sidecar of a source texture (named by appending to the texture's whole
// path): colour space, sampler filter and wrap, whether cooked compressed siblings may be used,
// mip generation and a size limit. A JSON object; every key is optional and a wrongly typed or
// unknown value keeps its default.
//
//   {"srgb": "off", "filter": "bilinear", "wrap": "clamp", "compression": "uncompressed",
//    "generateMips": false, "maxSize": 512}
//
// The renderer's texture loader reads it through its settings hook (TextureLoadSettingsOf).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rhi/TextureLoader.h"

namespace nyra::asset {

struct TextureImportSettings {
    uint8_t srgb = 0;        // 0 "auto", 1 "on", 2 "off"
    uint8_t filter = 2;      // 0 "nearest", 1 "bilinear", 2 "trilinear"
    uint8_t wrap = 0;        // 0 "repeat", 1 "clamp", 2 "mirror"
    uint8_t compression = 0; // 0 "default", 1 "uncompressed"
    bool generateMips = true;
    uint32_t maxSize = 0;    // pixels on the longer side; 0 = no limit
};

// The texture path with ".texsettings" appended.
std::string TextureSettingsPath(const std::string& texturePath);

// Reads the sidecar through the content path of the virtual file system. `out` always starts
// from the defaults; true when a sidecar was found and is a JSON object. Logs nothing.
bool LoadTextureSettings(const std::string& texturePath, TextureImportSettings& out);

// The parsing step of LoadTextureSettings; false (defaults) for text that is not a JSON object.
// Never throws.
bool ParseTextureSettings(std::string_view jsonText, TextureImportSettings& out);

// The sidecar of a texture as the renderer's texture loader takes it: the settings hook that the
// engine installs in the renderer.
rhi::TextureLoadSettings TextureLoadSettingsOf(const std::string& texturePath);

// Halves an RGBA8 image until its longer side is at most maxSize (or both sides are 1); returns
// the number of halvings.
using rhi::DownsampleToMaxSize;

} // namespace nyra::asset
