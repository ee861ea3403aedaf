// The renderer's UI font: baked on the CPU, then its atlas uploaded and the UI pipeline built
// (renderer/ui). A font that cannot reach the GPU is not kept: the engine then runs without UI.
#include "rhi/Renderer.h"

#include "core/Log.h"
#include "rhi/Font.h"

namespace nyra::rhi {

bool Renderer::LoadFontFromMemory(const uint8_t* data, size_t size, float pixelHeight, int atlasSize) {
    font.reset();
    auto baked = std::make_unique<ui::Font>();
    if (!baked->Bake(data, size, pixelHeight, atlasSize)) return false;
    font = std::move(baked);
    return InitializeFontAndUI();
}

bool Renderer::LoadFont(const std::string& path, float pixelHeight, int atlasSize) {
    font.reset();
    auto baked = std::make_unique<ui::Font>();
    if (!baked->LoadFromFile(path, pixelHeight, atlasSize)) return false;
    font = std::move(baked);
    return InitializeFontAndUI();
}

} // namespace nyra::rhi
