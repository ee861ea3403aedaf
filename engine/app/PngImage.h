// 8-bit RGBA images read from and written to PNG files (stb underneath). Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nyra::app {

struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4 bytes, rows top to bottom
};

// Decodes any image stb reads into 8-bit RGBA. Empty when the file cannot be read or decoded,
// has no pixels, or would decode to more than rhi::kMaxDecodedImageBytes (told from its
// header); no log line (the caller reports in its own category).
std::optional<RgbaImage> LoadPngRgba(const std::string& path);

// Writes `pixels` (width * height * 4 bytes) as an RGBA PNG with a row stride of 4 * width.
// False when the sizes disagree, an image is empty or the file cannot be written.
bool WritePngRgba(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels);

} // namespace nyra::app
