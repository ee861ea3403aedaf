// The scene pipeline's variants: the bindless vertex stage with the full or the lite fragment
// stage, or the legacy pair for devices without bindless texturing, and their rebuild when the
// lite shader is switched. A rebuild drops the old pipeline first; while there is none the
// scene draws are skipped (RendererFrame.cpp).
#include "rhi/Renderer.h"

#include "core/Log.h"
#include "rhi/ShaderLibrary.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/vulkan/BindlessTextureRegistry.h"
#include "rhi/private/vulkan/VulkanDevice.h"

namespace nyra::rhi {

using vulkan::VulkanDevice;

namespace {

std::unique_ptr<IRHIShader> ShaderFromLibrary(VulkanDevice& d, const char* name, ShaderStage stage) {
    const ShaderLibraryEntry* entry = ShaderLibrary::Get().Find(name);
    if (!entry || entry->spirv.empty() || entry->spirv.size() % 4 != 0) return nullptr;
    return d.CreateShader(stage, reinterpret_cast<const uint32_t*>(entry->spirv.data()), entry->spirv.size());
}

} // namespace

bool Renderer::HasScenePipeline() const { return gpu && gpu->scenePipeline; }

bool Renderer::CreateScenePipeline() {
    if (!gpu || !gpu->device) return false;
    VulkanDevice& d = *gpu->device;
    sceneBindless = gpu->bindless && gpu->bindless->set;
    const bool lite = sceneLiteShader && sceneBindless;
    if (sceneLiteShader && !sceneBindless)
        LogRendering.Warn("Lite scene shader requested but bindless texturing is unavailable; using the full shader");

    gpu->wireframePipeline.reset();
    gpu->decalPipeline.reset();
    gpu->scenePipeline.reset();
    gpu->sceneFragmentShader.reset();
    gpu->sceneVertexShader.reset();

    std::unique_ptr<IRHIShader> vertex, fragment;
    if (sceneBindless) {
        vertex = ShaderFromLibrary(d, kSceneVertexShader, ShaderStage::Vertex);
        fragment = ShaderFromLibrary(d, lite ? kSceneLiteFragmentShader : kSceneFragmentShader, ShaderStage::Fragment);
        LogRendering.Info("Scene shader: {} (bindless)", lite ? "lite" : "full");
    } else {
        vertex = ShaderFromLibrary(d, kSceneLegacyVertexShader, ShaderStage::Vertex);
        fragment = ShaderFromLibrary(d, kSceneLegacyFragmentShader, ShaderStage::Fragment);
    }
    if (!vertex || !fragment) {
        LogRendering.Error("Failed to create shaders");
        return false;
    }
    if (!BuildScenePipelines(std::move(vertex), std::move(fragment))) {
        LogRendering.Error("Failed to create graphics pipeline");
        return false;
    }
    return true;
}

bool Renderer::SetLiteSceneShaderAndRebuild(bool lite) {
    // An unchanged wish rebuilds nothing, unless the last rebuild failed: then it retries.
    if (lite == sceneLiteShader && (!initialized || HasScenePipeline())) return true;
    sceneLiteShader = lite;
    if (!initialized) return true;
    if (!gpu || !gpu->device) return false;
    gpu->device->WaitIdle();
    return CreateScenePipeline();
}

} // namespace nyra::rhi
