// What the cook tests share: synthetic RGBA8 images, PNG and TGA files written by the tests,
// PSNR, a runner for the outside tools (astcenc, the Python checker) and the folder of the test
// tree's own scripts.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "core/Files.h"
#include "rhi/TextureLoader.h"

namespace nyra::test {

// The folder of this area's test sources (scripts and fixtures).
inline std::string AssetTestDir() { return NYRA_TEST_SOURCE_DIR; }

struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

inline RgbaImage FlatImage(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    RgbaImage image{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        image.pixels[i * 4 + 0] = r;
        image.pixels[i * 4 + 1] = g;
        image.pixels[i * 4 + 2] = b;
        image.pixels[i * 4 + 3] = a;
    }
    return image;
}

// An image file decoded to RGBA8, or the `size`×`size` square of it at (`cropX`, `cropY`) when
// `size` is not 0; nothing when the file cannot be read or decoded.
inline std::optional<RgbaImage> LoadImage(const std::string& path, uint32_t cropX = 0, uint32_t cropY = 0,
                                          uint32_t size = 0) {
    const auto bytes = core::ReadWholeFileBytes(path);
    if (!bytes) return std::nullopt;
    RgbaImage image;
    image.pixels = rhi::DecodeImageRGBA8(*bytes, image.width, image.height);
    if (image.pixels.empty()) return std::nullopt;
    if (size == 0) return image;
    RgbaImage crop{size, size, std::vector<uint8_t>(size_t(size) * size * 4)};
    for (uint32_t y = 0; y < size; ++y)
        std::memcpy(&crop.pixels[size_t(y) * size * 4], &image.pixels[(size_t(cropY + y) * image.width + cropX) * 4],
                    size_t(size) * 4);
    return crop;
}

// Smooth gradients with a soft ring, the kind of content a colour texture holds; alpha varies
// slowly.
inline RgbaImage GradientImage(uint32_t width, uint32_t height) {
    RgbaImage image{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const double u = double(x) / double(width), v = double(y) / double(height);
            const double ring = 0.5 + 0.5 * std::sin(12.0 * std::hypot(u - 0.5, v - 0.5));
            uint8_t* p = &image.pixels[(size_t(y) * width + x) * 4];
            p[0] = uint8_t(std::lround(255.0 * u));
            p[1] = uint8_t(std::lround(255.0 * v));
            p[2] = uint8_t(std::lround(255.0 * ring));
            p[3] = uint8_t(std::lround(160.0 + 95.0 * u * v));
        }
    }
    return image;
}

// PSNR over the listed channels (first `channels` of RGBA) of two images of one size; 99 for
// identical images.
inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int channels = 3) {
    if (a.size() != b.size() || a.empty()) return 0.0;
    double sum = 0.0;
    size_t count = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        for (int c = 0; c < channels; ++c) {
            const double d = double(a[i + c]) - double(b[i + c]);
            sum += d * d;
            ++count;
        }
    }
    if (sum == 0.0) return 99.0;
    const double mse = sum / double(count);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

// An uncompressed 32-bit TGA (top-left origin), which the engine's decoder reads.
inline std::vector<uint8_t> TgaFile(const RgbaImage& image) {
    std::vector<uint8_t> out(18, 0);
    out[2] = 2; // uncompressed true colour
    out[12] = uint8_t(image.width & 0xFF);
    out[13] = uint8_t(image.width >> 8);
    out[14] = uint8_t(image.height & 0xFF);
    out[15] = uint8_t(image.height >> 8);
    out[16] = 32;
    out[17] = 0x28; // 8 alpha bits, top-left origin
    out.reserve(18 + image.pixels.size());
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        out.push_back(image.pixels[i + 2]);
        out.push_back(image.pixels[i + 1]);
        out.push_back(image.pixels[i + 0]);
        out.push_back(image.pixels[i + 3]);
    }
    return out;
}

// Runs a shell command; its exit status, with standard output and error in `output`.
inline int RunCommand(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

} // namespace nyra::test
