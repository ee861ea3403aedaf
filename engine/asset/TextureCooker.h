// The production importer of source images (".png", ".jpg", ".tga", ".bmp"): the image is always
// copied verbatim to the output path, and then, as the cook's format mask asks and this build
// can, GPU-ready siblings are written beside the copy:
//   <output>.dds         BC7, the full mip chain
//   <output>.astc.ktx2   ASTC, the mobile chain (block size by tier; normal maps finer)
//   <output>.etc2.ktx2   ETC2 RGBA, the mobile chain
// The image's ".texsettings" sidecar can keep it uncompressed or limit its size and mips. Each
// sibling fails on its own with one line; the copy stands. Lines go to the Asset category.
// One texture at a time on the caller's thread; the encoders spread over the job system.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "asset/CookTextureSettings.h"
#include "asset/MipChain.h"

namespace nyra::asset {

// An ImporterFn: false only when the verbatim copy fails ("CookTexture: failed to copy '{}'").
bool CookTexture(std::string_view source, std::string_view output);

// True for a file name whose stem (the name up to its first ".", lower-cased) has at least six
// characters and contains "normal", or ends in "_n", "_nrm" or "_norm" after at least one more
// character.
bool IsNormalMapName(std::string_view path);

// The first level of the mobile chain: the first whose longer side is at most maxTextureSize
// (0 accepts the first), and the last level in any case.
size_t MobileChainStart(std::span<const MipLevel> chain, uint32_t maxTextureSize);

// The BC7 sibling of `output` (<output>.dds) from the whole chain; false after its one line.
bool EncodeBc7Dds(std::string_view source, std::string_view output, std::span<const MipLevel> chain);

// The ASTC sibling of `output` from the mobile chain; false after its one line.
bool EncodeAstcKtx2(std::string_view source, std::string_view output, std::span<const MipLevel> chain,
                    const CookMobileTierProfile& profile, bool normalMap);

// The ETC2 RGBA sibling of `output` (<output>.etc2.ktx2) from the mobile chain; false after its
// one line.
bool EncodeEtc2Ktx2(std::string_view source, std::string_view output, std::span<const MipLevel> chain);

} // namespace nyra::asset
