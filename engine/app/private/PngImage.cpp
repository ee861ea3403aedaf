#include "app/PngImage.h"

#include <climits>

#include "core/Files.h"
#include "rhi/TextureLoader.h"

// NOTE: other areas may compile stb's implementation into their own libraries; the static
// forms keep this copy private to this file so the linker never sees two definitions.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace nyra::app {

std::optional<RgbaImage> LoadPngRgba(const std::string& path) {
    const std::optional<std::string> bytes = core::ReadWholeFile(path);
    if (!bytes || bytes->empty() || bytes->size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
    int width = 0, height = 0, channels = 0;
    // A small file can name a huge image; its header is read before anything is decoded.
    if (stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes->data()), static_cast<int>(bytes->size()), &width,
                              &height, &channels) &&
        uint64_t(width) * uint64_t(height) * 4 > rhi::kMaxDecodedImageBytes)
        return std::nullopt;
    stbi_uc* data = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes->data()),
                                          static_cast<int>(bytes->size()), &width, &height, &channels, 4);
    if (!data) return std::nullopt;
    RgbaImage image;
    if (width > 0 && height > 0) {
        image.width = static_cast<uint32_t>(width);
        image.height = static_cast<uint32_t>(height);
        image.pixels.assign(data, data + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    }
    stbi_image_free(data);
    if (image.pixels.empty()) return std::nullopt;
    return image;
}

bool WritePngRgba(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels) {
    if (width == 0 || height == 0 || width > INT_MAX / 4 || height > INT_MAX) return false;
    if (pixels.size() != static_cast<size_t>(width) * height * 4) return false;
    std::string encoded;
    auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
    };
    if (!stbi_write_png_to_func(append, &encoded, static_cast<int>(width), static_cast<int>(height), 4,
                                pixels.data(), static_cast<int>(width * 4)))
        return false;
    return core::WriteFileAtomic(path, encoded);
}

} // namespace nyra::app
