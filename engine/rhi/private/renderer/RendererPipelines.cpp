// The renderer's pipelines and their shaders in the shader library: the compiled-in SPIR-V is
// registered under each shader's file name with its GLSL source, so that a hot reload of an
// edited source rebuilds the pipelines that use it. A failed rebuild keeps the pipeline in use.
#include "rhi/Renderer.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "rhi/ShaderLibrary.h"
#include "rhi/ShaderPipeline.h"
#include "rhi/ShaderWatcher.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/post/CompositeVariant.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanSwapchain.h"

namespace nyra::rhi {

using vulkan::VulkanDevice;

namespace {

std::unique_ptr<IRHIShader> MakeShader(VulkanDevice& d, const std::vector<uint8_t>& spirv, ShaderStage stage) {
    if (spirv.empty() || spirv.size() % 4 != 0) return nullptr;
    return d.CreateShader(stage, reinterpret_cast<const uint32_t*>(spirv.data()), spirv.size());
}

} // namespace

void Renderer::RegisterRendererShaders() {
    ShaderLibrary& library = ShaderLibrary::Get();
    const std::string folder = FindShaderSourceDirectory();
    const std::pair<const char*, ShaderStage> shaders[] = {
        {kSceneVertexShader, ShaderStage::Vertex},
        {kSceneFragmentShader, ShaderStage::Fragment},
        {kSceneLiteFragmentShader, ShaderStage::Fragment},
        {kSceneLegacyVertexShader, ShaderStage::Vertex},
        {kSceneLegacyFragmentShader, ShaderStage::Fragment},
        {kCompositeVertexShader, ShaderStage::Vertex},
        {kCompositeFragmentShader, ShaderStage::Fragment},
    };
    for (const auto& [name, stage] : shaders) {
        size_t words = 0;
        const uint32_t* code = FindEmbeddedShader(name, &words);
        std::vector<uint8_t> spirv;
        if (code) spirv.assign(reinterpret_cast<const uint8_t*>(code), reinterpret_cast<const uint8_t*>(code + words));
        // Without the source folder the entry keeps its compiled-in code: nothing can change it.
        const std::string source = (folder.empty() ? std::string("engine/rhi/private/vulkan/shaders") : folder) + "/" + name;
        library.Register(name, source, stage, std::move(spirv));
    }
    // NOTE: a rebuild replaces pipelines the frames in flight may still use; the device is
    // idle before the old ones go (hot reload runs between frames).
    // The scene pipeline is rebuilt from the variant in use (bindless full or lite, or legacy).
    gpu->scenePipelineReload = std::make_unique<HotReloadPipeline>(
        library, "scene",
        std::vector<uint64_t>{ShaderLibrary::KeyOf(kSceneVertexShader), ShaderLibrary::KeyOf(kSceneFragmentShader),
                              ShaderLibrary::KeyOf(kSceneLiteFragmentShader), ShaderLibrary::KeyOf(kSceneLegacyVertexShader),
                              ShaderLibrary::KeyOf(kSceneLegacyFragmentShader)},
        [this](const std::vector<const ShaderLibraryEntry*>& entries) {
            if (!sceneBindless) return BuildScenePipelines(entries[3]->spirv, entries[4]->spirv);
            return BuildScenePipelines(entries[0]->spirv, entries[sceneLiteShader ? 2 : 1]->spirv);
        });
    gpu->compositePipelineReload = std::make_unique<HotReloadPipeline>(
        library, "composite",
        std::vector<uint64_t>{ShaderLibrary::KeyOf(kCompositeVertexShader), ShaderLibrary::KeyOf(kCompositeFragmentShader)},
        [this](const std::vector<const ShaderLibraryEntry*>& entries) {
            return BuildCompositePipeline(entries[0]->spirv, entries[1]->spirv);
        });
}

bool Renderer::BuildScenePipelines(const std::vector<uint8_t>& vertexSpirv, const std::vector<uint8_t>& fragmentSpirv) {
    VulkanDevice& d = *gpu->device;
    std::unique_ptr<IRHIShader> vertex = MakeShader(d, vertexSpirv, ShaderStage::Vertex);
    std::unique_ptr<IRHIShader> fragment = MakeShader(d, fragmentSpirv, ShaderStage::Fragment);
    if (!vertex || !fragment) return false;
    return BuildScenePipelines(std::move(vertex), std::move(fragment));
}

bool Renderer::BuildScenePipelines(std::unique_ptr<IRHIShader> vertex, std::unique_ptr<IRHIShader> fragment) {
    VulkanDevice& d = *gpu->device;
    GraphicsPipelineDesc scene;
    scene.vertexShader = vertex.get();
    scene.fragmentShader = fragment.get();
    scene.vertexBindings = {{0, static_cast<uint32_t>(sizeof(Vertex)), false}};
    scene.vertexAttributes = {{0, 0, RHIFormat::RGB32_FLOAT, 0},    {1, 0, RHIFormat::RGB32_FLOAT, 12},
                              {2, 0, RHIFormat::RG32_FLOAT, 24},    {3, 0, RHIFormat::RGB32_FLOAT, 32},
                              {4, 0, RHIFormat::RGBA32_UINT, 60},   {5, 0, RHIFormat::RGBA32_FLOAT, 76},
                              {6, 0, RHIFormat::RG32_FLOAT, 92},    {7, 0, RHIFormat::RGBA32_FLOAT, 44}};
    scene.topology = PrimitiveTopology::TriangleList;
    scene.cullMode = CullMode::Back;
    scene.frontFace = FrontFace::CounterClockwise;
    scene.depthTest = true;
    scene.depthWrite = true;
    scene.depthCompareOp = CompareOp::LessOrEqual;
    scene.colorFormats[0] = RHIFormat::RGBA16_FLOAT;
    scene.colorFormats[1] = RHIFormat::RGBA8_UNORM;
    scene.depthFormat = RHIFormat::D32_FLOAT;
    scene.shadingRateAttachment = d.fragmentShadingRate;
    scene.descriptorSetLayouts = {vulkan::ToHandle(gpu->MaterialSetLayout()), vulkan::ToHandle(gpu->sceneSetLayout),
                                  vulkan::ToHandle(gpu->shadowSetLayout), vulkan::ToHandle(gpu->environmentSetLayout)};
    std::unique_ptr<IRHIPipeline> pipeline = d.CreateGraphicsPipeline(scene);
    if (!pipeline) return false;
    GraphicsPipelineDesc wire = scene;
    wire.wireframe = true;
    wire.depthWrite = false;
    std::unique_ptr<IRHIPipeline> wireframe = d.CreateGraphicsPipeline(wire);
    // Decals fade out by their colour's alpha: blended over the scene, the destination alpha
    // kept, nothing written to depth.
    GraphicsPipelineDesc decal = scene;
    decal.depthWrite = false;
    decal.blendEnable = true;
    decal.srcColorBlendFactor = BlendFactor::SrcAlpha;
    decal.dstColorBlendFactor = BlendFactor::OneMinusSrcAlpha;
    decal.srcAlphaBlendFactor = BlendFactor::Zero;
    decal.dstAlphaBlendFactor = BlendFactor::One;
    std::unique_ptr<IRHIPipeline> decals = d.CreateGraphicsPipeline(decal);
    if (gpu->scenePipeline) d.WaitIdle();
    else if (wireframe) LogRendering.Info("Wireframe debug pipeline created");
    if (!decals) LogRendering.Warn("Decal pipeline could not be created; decals draw opaque");
    gpu->sceneDrawSkipLogged = false;
    gpu->scenePipeline = std::move(pipeline);
    gpu->wireframePipeline = std::move(wireframe);
    gpu->decalPipeline = std::move(decals);
    gpu->sceneVertexShader = std::move(vertex);
    gpu->sceneFragmentShader = std::move(fragment);
    return true;
}

namespace {

// The effects stage writes the half-float stage image; every other form the swap-chain image.
std::unique_ptr<IRHIPipeline> MakeCompositePipeline(VulkanDevice& d, const Renderer::Gpu& gpu, IRHIShader* vertex,
                                                    IRHIShader* fragment, uint32_t effects) {
    GraphicsPipelineDesc comp;
    comp.vertexShader = vertex;
    comp.fragmentShader = fragment;
    comp.cullMode = CullMode::None;
    comp.colorFormats[0] = (effects & kCompositeStageEffects) ? RHIFormat::RGBA16_FLOAT : gpu.swapchain->GetFormat();
    comp.descriptorSetLayouts = {vulkan::ToHandle(gpu.compositeSetLayout)};
    comp.fragmentConstants = {effects};
    return d.CreateGraphicsPipeline(comp);
}

} // namespace

bool Renderer::BuildCompositePipeline(const std::vector<uint8_t>& vertexSpirv, const std::vector<uint8_t>& fragmentSpirv) {
    VulkanDevice& d = *gpu->device;
    std::unique_ptr<IRHIShader> vertex = MakeShader(d, vertexSpirv, ShaderStage::Vertex);
    std::unique_ptr<IRHIShader> fragment = MakeShader(d, fragmentSpirv, ShaderStage::Fragment);
    if (!vertex || !fragment || !gpu->swapchain) return false;
    std::unique_ptr<IRHIPipeline> pipeline = MakeCompositePipeline(d, *gpu, vertex.get(), fragment.get(), kCompositeAllEffects);
    if (!pipeline) return false;
    if (gpu->compositePipeline) d.WaitIdle();
    gpu->compositePipeline = std::move(pipeline);
    // The variants of the old shaders go; the frames make the new shaders' on first use.
    gpu->compositeVariants.clear();
    gpu->compositeVertexShader = std::move(vertex);
    gpu->compositeFragmentShader = std::move(fragment);
    return true;
}

namespace {

// The composite specialised to `bits`, found among those made or made now; one that cannot be
// made is kept as null, so that it is not tried again every frame. `kind` and `fallback` name
// it and what the frame does without it in the log lines.
// NOTE: made while the frame records; the variants already made stay alive for the frames in
// flight that use them, so nothing is destroyed here.
const IRHIPipeline* FindOrMakeCompositeVariant(Renderer::Gpu& gpu, uint32_t bits, const char* kind,
                                               const char* fallback) {
    for (const auto& [made, pipeline] : gpu.compositeVariants)
        if (made == bits) return pipeline.get();
    const double start = core::GetTimeSeconds();
    std::unique_ptr<IRHIPipeline> pipeline = MakeCompositePipeline(*gpu.device, gpu, gpu.compositeVertexShader.get(),
                                                                   gpu.compositeFragmentShader.get(), bits);
    if (pipeline)
        LogRendering.Info("Composite {} 0x{:04x} made in {:.0f} ms", kind, bits, (core::GetTimeSeconds() - start) * 1e3);
    else
        LogRendering.Warn("Composite {} 0x{:04x} could not be made — the frame composites {}", kind, bits, fallback);
    const IRHIPipeline* chosen = pipeline.get();
    gpu.compositeVariants.emplace_back(bits, std::move(pipeline));
    return chosen;
}

} // namespace

const IRHIPipeline& Renderer::CompositePipelineFor(uint32_t effects) {
    effects &= kCompositeAllEffects;
    compositeEffects = kCompositeAllEffects;
    if (!compositeVariantsEnabled || effects == kCompositeAllEffects) return *gpu->compositePipeline;
    const IRHIPipeline* variant = FindOrMakeCompositeVariant(*gpu, effects, "variant", "with every effect");
    if (!variant) return *gpu->compositePipeline;
    compositeEffects = effects;
    return *variant;
}

const IRHIPipeline* Renderer::CompositeStagePipelineFor(uint32_t variant) {
    if (!gpu->compositeVertexShader || !gpu->compositeFragmentShader) return nullptr;
    return FindOrMakeCompositeVariant(*gpu, variant, "stage", "in one pass");
}

} // namespace nyra::rhi
