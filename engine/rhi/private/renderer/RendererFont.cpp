// The renderer's UI font: baked on the CPU and kept for the UI overlay.
#include "rhi/Renderer.h"

#include "rhi/Font.h"

namespace nyra::rhi {

bool Renderer::LoadFontFromMemory(const uint8_t* data, size_t size, float pixelHeight, int atlasSize) {
    font.reset();
    auto baked = std::make_unique<ui::Font>();
    if (!baked->Bake(data, size, pixelHeight, atlasSize)) return false;
    font = std::move(baked);
    return true;
}

bool Renderer::LoadFont(const std::string& path, float pixelHeight, int atlasSize) {
    font.reset();
    auto baked = std::make_unique<ui::Font>();
    if (!baked->LoadFromFile(path, pixelHeight, atlasSize)) return false;
    font = std::move(baked);
    return true;
}

} // namespace nyra::rhi
