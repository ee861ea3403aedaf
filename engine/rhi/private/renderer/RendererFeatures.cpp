// The renderer's parts in their order. This file sits above every room and commands/: it is
// the one place that knows them all, so it also says when each room's console commands are
// registered. Each create keeps the line and the fallback its part has always had.
#include "rhi/private/renderer/RendererFeatures.h"

#include <algorithm>
#include <charconv>

#include "core/Clock.h"
#include "core/Console.h"
#include "core/Log.h"
#include "rhi/ShaderLibrary.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/commands/FrameCostCommands.h"
#include "rhi/private/renderer/commands/GICommands.h"
#include "rhi/private/renderer/commands/RayTracingCommands.h"
#include "rhi/private/renderer/commands/RendererCommands.h"
#include "rhi/private/renderer/commands/ShadowMaterialCommands.h"
#include "rhi/private/renderer/terrain/RVTCommands.h"
#include "rhi/private/vulkan/BindlessTextureRegistry.h"
#include "rhi/private/vulkan/TextureTable.h"
#include "rhi/private/vulkan/TrackedMemory.h"
#include "rhi/private/vulkan/VulkanDevice.h"

namespace nyra::rhi {

namespace {

// The TAA targets, and with them the post-processing and material-override commands.
void CreateTAAWithCommands(Renderer& r, bool created, const std::shared_ptr<RendererCommandHost>& host) {
    if (!created) return;
    RegisterPostCommands(r, host);
    RegisterMaterialOverrideCommands(r, host);
}

// A part whose create may fail without ending the start-up (it logs its own line) and that does
// not follow the render size.
template <auto Create, auto Destroy>
Renderer::Feature OptionalPart(const char* name) {
    return {name,
            [](Renderer& r) {
                (r.*Create)();
                return true;
            },
            nullptr, [](Renderer& r) { (r.*Destroy)(); }};
}

} // namespace

void Renderer::RegisterCommandsWithoutDevice() {
    RegisterCullPipelineCommands(*this, commandHost);
    RegisterFrameCommands(*this, commandHost);
    RegisterPostCommands(*this, commandHost);
    RegisterReflectionProbeCommands(*this, commandHost);
    RegisterVSMCommands(*this, commandHost);
    RegisterMaterialOverrideCommands(*this, commandHost);
    RegisterRayTracingCommands(*this, commandHost);
    RegisterFrameCostCommands(*this, commandHost);
    RegisterDDGICommands(*this, commandHost);
    RegisterGeometryCommands();
    InitializeRVT(*this, commandHost);
    RegisterGPUParticleCommands(*this, commandHost);
    RegisterDfgiCommands(*this, commandHost);
}

const std::vector<Renderer::Feature>& Renderer::Features() {
    static const std::vector<Feature> list = {
        // The atmosphere (its result only decides whether there is a sky), then the sky and the
        // shadow pipelines. Each is optional: without it its passes skip.
        {"atmosphere and image-based lighting",
         [](Renderer& r) {
             const double start = core::GetTimeSeconds();
             r.CreateAtmosphereLUT();
             if (r.bakeImageBasedLighting) {
                 r.CreateBRDFLUT();
                 r.CreateReflectionProbes();
             }
             r.lightingStartup.atmosphereSeconds = core::GetTimeSeconds() - start;
             return true;
         },
         nullptr,
         [](Renderer& r) {
             r.DestroyAtmosphereLUT();
             r.DestroyReflectionProbes();
             r.DestroyBRDFLUT();
         }},
        {"sky and shadow pipelines",
         [](Renderer& r) {
             const double start = core::GetTimeSeconds();
             r.CreateSkyPipeline();
             r.CreateShadowPipeline();
             r.lightingStartup.pipelinesSeconds = core::GetTimeSeconds() - start;
             return true;
         },
         nullptr,
         [](Renderer& r) {
             r.DestroyShadowPipeline();
             r.DestroySkyPipeline();
         }},
        {"texture table", [](Renderer& r) { return r.CreateTextureTable(); }, nullptr,
         [](Renderer& r) {
             r.gpu->textures.reset();
             r.gpu->bindless.reset();
             r.gpu->whiteFallback.Destroy(*r.gpu->device);
         }},
        {"scene buffers", [](Renderer& r) { return r.CreateSceneBuffers(); }, nullptr,
         [](Renderer& r) {
             for (FrameResources& f : r.gpu->frames) f = FrameResources{};
         }},
        {"shadow maps",
         [](Renderer& r) {
             const double start = core::GetTimeSeconds();
             if (!r.CreateShadowMaps()) LogRendering.Warn("Failed to create shadow maps — rendering without shadows");
             r.CreateVSMAtlas();
             RegisterVSMCommands(r, r.commandHost);
             r.lightingStartup.shadowMapsSeconds = core::GetTimeSeconds() - start;
             return true;
         },
         nullptr,
         [](Renderer& r) {
             r.DestroyShadowMaps();
             r.DestroyVSMAtlas();
         }},
        // SDF global illumination: each part left out logs why and stays inert.
        {"distance fields",
         [](Renderer& r) {
             if (!r.CreateMeshSDFs()) LogRendering.Warn("Failed to create Dfgi SDFs — r.dfgi will be inert");
             if (!r.CreateGlobalSDF()) LogRendering.Warn("Failed to create Dfgi global SDF — R7.2 path will be inert");
             if (!r.CreateDfgiScreenProbes()) LogRendering.Warn("Failed to create Dfgi screen probes — R7.4c viz will be inert");
             RegisterDfgiCommands(r, r.commandHost);
             return true;
         },
         nullptr, [](Renderer& r) { r.DestroyDfgi(); }},
        // Size-dependent targets. Every one is required: without a depth buffer, an HDR target,
        // a normal G-buffer or the composite, the scene pipeline's attachments would not exist.
        {"depth buffer",
         [](Renderer& r) {
             if (r.CreateDepthBuffer()) return true;
             LogRendering.Error("Failed to create depth buffer");
             return false;
         },
         [](Renderer& r) {
             r.DestroyDepthBuffer();
             if (!r.CreateDepthBuffer()) LogRendering.Warn("Failed to create depth buffer — frames are skipped until the next resize");
         },
         [](Renderer& r) { r.DestroyDepthBuffer(); }},
        {"distance-field probes and surface cache",
         [](Renderer& r) {
             if (!r.CreateDfgiProbeUpsample()) LogRendering.Warn("Failed to create Dfgi probe upsample — R7.4c-2 viz will be inert");
             if (!r.CreateSurfaceCache()) LogRendering.Warn("Failed to create Dfgi surface cache — R7.3 viz will be inert");
             if (!r.CreateSurfaceCacheBakePipeline())
                 LogRendering.Warn("Failed to create surface cache bake pipeline — atlas stays black");
             return true;
         },
         // The probe upsample reads the depth buffer: the probes are rebuilt after it.
         [](Renderer& r) {
             r.DestroyDfgiProbeUpsample();
             r.DestroyDfgiScreenProbes();
             if (r.CreateDfgiScreenProbes()) r.CreateDfgiProbeUpsample();
         },
         nullptr},
        {"visibility buffer",
         [](Renderer& r) {
             r.CreateVisibilityBuffer();
             return true;
         },
         [](Renderer& r) {
             r.DestroyVisibilityBuffer();
             r.CreateVisibilityBuffer();
         },
         [](Renderer& r) { r.DestroyVisibilityBuffer(); }},
        // The post targets read the HDR target: its resize rebuilds them, and only with it.
        {"HDR target and normal G-buffer",
         [](Renderer& r) {
             if (!r.CreateSizeTargets()) {
                 LogRendering.Error("Failed to create the HDR target and normal G-buffer");
                 return false;
             }
             RegisterFrameCommands(r, r.commandHost);
             RegisterReflectionProbeCommands(r, r.commandHost);
             RegisterRayTracingCommands(r, r.commandHost);
             RegisterFrameCostCommands(r, r.commandHost);
             return true;
         },
         [](Renderer& r) {
             r.DestroyBloomPyramid();
             r.DestroyTAATargets();
             r.DestroyMotionVectorTarget();
             r.DestroyUpscaleTargets();
             r.DestroyCompositeStage();
             r.DestroySizeTargets();
             r.gpu->FreePostSets();
             if (!r.CreateSizeTargets()) {
                 LogRendering.Warn("Failed to create the HDR target — frames are skipped until the next resize");
                 return;
             }
             CreateTAAWithCommands(r, r.CreateTAATargets(), r.commandHost);
             r.CreateBloomPyramid();
             r.CreateMotionVectorTarget();
             r.CreateUpscaleTargets();
             r.CreateCompositeStage();
             RegisterFrameCommands(r, r.commandHost); // replaces the earlier handlers with identical ones
         },
         [](Renderer& r) { r.DestroySizeTargets(); }},
        {"composite pipeline",
         [](Renderer& r) {
             const ShaderLibrary& library = ShaderLibrary::Get();
             const ShaderLibraryEntry* vertex = library.Find(kCompositeVertexShader);
             const ShaderLibraryEntry* fragment = library.Find(kCompositeFragmentShader);
             if (!vertex || !fragment || !r.BuildCompositePipeline(vertex->spirv, fragment->spirv)) {
                 LogRendering.Error("Failed to create composite pipeline");
                 return false;
             }
             LogRendering.Info("Composite pipeline created (HDR -> LDR + FXAA)");
             return true;
         },
         nullptr,
         [](Renderer& r) {
             r.gpu->compositePipeline.reset();
             r.gpu->compositeVertexShader.reset();
             r.gpu->compositeFragmentShader.reset();
         }},
        {"TAA",
         [](Renderer& r) {
             CreateTAAWithCommands(r, r.CreateTAATargets(), r.commandHost);
             return true;
         },
         nullptr, [](Renderer& r) { r.DestroyTAATargets(); }},
        OptionalPart<&Renderer::CreateBloomPyramid, &Renderer::DestroyBloomPyramid>("bloom"),
        OptionalPart<&Renderer::CreateMotionVectorTarget, &Renderer::DestroyMotionVectorTarget>("motion vectors"),
        OptionalPart<&Renderer::CreateUpscaleTargets, &Renderer::DestroyUpscaleTargets>("upscale"),
        // Without it the composite runs in one pass at the window's size.
        OptionalPart<&Renderer::CreateCompositeStage, &Renderer::DestroyCompositeStage>("composite stage"),
        {"ray-traced features",
         [](Renderer& r) {
             r.CreateRayTracedFeatures();
             return true;
         },
         [](Renderer& r) { r.ResizeRayTracedTargets(); }, [](Renderer& r) { r.DestroyRayTracedFeatures(); }},
        // Without ray tracing or the ray-tracing scene it stays inert; nothing else depends on it.
        {"path tracer",
         [](Renderer& r) {
             r.CreatePathTracer();
             return true;
         },
         [](Renderer& r) {
             if (r.gpu->pathTracer.sampler) r.ResizePathTracerTargets();
         },
         [](Renderer& r) { r.DestroyPathTracer(); }},
        {"mesh megabuffers",
         [](Renderer& r) {
             r.CreateMeshBuffers();
             return true;
         },
         nullptr,
         [](Renderer& r) {
             r.gpu->vertexMegaBuffer.reset();
             r.gpu->indexMegaBuffer.reset();
         }},
        // The mesh-shader pipelines come before the built-in meshes, so that their uploads write
        // their meshlet sets at once. Without the cube demo pipeline none of their commands exist.
        {"mesh shaders",
         [](Renderer& r) {
             if (r.SetupMeshShaderPipeline()) {
                 RegisterMeshShaderDemoCommand(r, r.commandHost);
                 RegisterMeshletCommands(r, r.commandHost);
             }
             r.CreateMeshletResolvePipeline();
             return true;
         },
         nullptr, [](Renderer& r) { r.DestroyMeshShaderPipelines(); }},
        {"built-in meshes",
         [](Renderer& r) {
             if (!r.UploadBuiltInMeshes()) return false;
             if (r.gpu->rt.hitGeometrySet) r.CreateRTHitGeometrySets();
             return true;
         },
         nullptr,
         [](Renderer& r) {
             for (MeshSlotGpu& s : r.gpu->meshSlots) s = MeshSlotGpu{};
         }},
        {"frame resources", [](Renderer& r) { return r.CreateFrameResources(); }, nullptr,
         [](Renderer& r) {
             for (FrameResources& f : r.gpu->frames) {
                 f.commandBuffer.reset();
                 f.fence.reset();
             }
         }},
        OptionalPart<&Renderer::CreateGpuProfiler, &Renderer::DestroyGpuProfiler>("GPU profiler"),
        // Without it the scene is culled on the CPU, and the scene renderer's commands are absent.
        {"GPU culling",
         [](Renderer& r) {
             if (r.SetupCullPipeline()) RegisterCullPipelineCommands(r, r.commandHost);
             return true;
         },
         nullptr, [](Renderer& r) { r.DestroyCullPipeline(); }},
        // Without them skinned meshes are skinned on the CPU and the face demo stays off.
        {"skinning and point clouds",
         [](Renderer& r) {
             r.CreateSkinningPipeline();
             r.CreatePointCloudPipeline();
             r.RegisterGeometryCommands();
             core::ConsoleSystem::Get().RegisterCommand(
                 "r.gpumem", "Live Vulkan device memory by allocation site: r.gpumem [top N, default 20].",
                 [](const std::vector<std::string>& args) {
                     int top = 20;
                     if (!args.empty()) std::from_chars(args[0].data(), args[0].data() + args[0].size(), top);
                     std::string reply = vulkan::FormatGpuMemoryReport(std::max(top, 1));
                     LogRendering.Info("{}", reply);
                     return reply;
                 });
             return true;
         },
         nullptr,
         [](Renderer& r) {
             r.DestroySkinning();
             r.DestroyPointCloud();
         }},
        {"terrain and its virtual texture",
         [](Renderer& r) {
             InitializeRVT(r, r.commandHost);
             r.InitializeRVTGpu();
             r.CreateTerrainPipeline();
             return true;
         },
         [](Renderer& r) { r.ResizeRVTFeedback(); },
         [](Renderer& r) {
             r.DestroyTerrain();
             r.ShutdownRVTGpu();
         }},
        // Every feature above exists now: the lighting images go into the composite input set,
        // and again into the new set after a resize.
        {"composite bindings",
         [](Renderer& r) {
             r.WriteSkyViewBinding();
             r.WriteAerialBinding();
             r.WriteVSMAtlasBinding();
             r.WriteVisibilityBufferBinding();
             r.WriteDfgiBindings();
             return true;
         },
         [](Renderer& r) {
             r.WriteSkyViewBinding();
             r.WriteAerialBinding();
             r.WriteVSMAtlasBinding();
             r.WriteGPUParticleDescriptors();
             r.WriteVisibilityBufferBinding();
             r.WriteMeshletResolveDescriptors();
             r.WriteDfgiBindings();
         },
         nullptr},
        // Ray-traced GI: its image is bound at environment binding 7 whether or not the trace can
        // run; DDGI builds on a ready trace. The GI images follow the render size and start
        // black again.
        {"global illumination",
         [](Renderer& r) {
             RegisterDDGICommands(r, r.commandHost);
             r.CreateRTGI();
             r.CreateDDGI();
             return true;
         },
         [](Renderer& r) {
             if (r.gpu->gi.sampler) r.ResizeRTGITarget();
             if (r.gpu->gi.denoiserReady) r.ResizeRTGIDenoiserTargets();
         },
         [](Renderer& r) {
             r.DestroyDDGI();
             r.DestroyRTGI();
         }},
        {"particles",
         [](Renderer& r) {
             r.CreateParticlePipeline();
             r.CreateGPUParticles();
             RegisterGPUParticleCommands(r, r.commandHost);
             return true;
         },
         nullptr,
         [](Renderer& r) {
             r.DestroyParticlePipeline();
             r.DestroyGPUParticles();
         }},
        // The default probe is captured once the first frame has drawn the world and the sun's
        // shadow maps it samples: before that there is nothing but the sky and the ground to see.
        {"reflection capture",
         [](Renderer& r) {
             r.probeCaptureRequested = true;
             return true;
         },
         nullptr, nullptr},
        OptionalPart<&Renderer::InitializeFluidSurface, &Renderer::ShutdownFluidSurface>("fluid surface"),
    };
    return list;
}

} // namespace nyra::rhi
