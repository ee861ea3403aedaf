// The ray-traced features' place in the renderer's lifecycle: set-up order, resize, the traces
// of EndFrame, teardown, and the read-backs tests use.
#include "rhi/Renderer.h"

#include <cstring>

#include "core/Clock.h"
#include "core/Log.h"
#include "rhi/private/renderer/FramePlan.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/raytracing/RayTracingScene.h"
#include "rhi/private/vulkan/VulkanDevice.h"

namespace nyra::rhi {

// The TLAS comes first because the traces need it, and each lap covers the work since the lap
// before it. The upsampling set-up therefore counts towards the TLAS time.
void Renderer::CreateRayTracedFeatures() {
    // Results are ignored: a feature that fails stays off and its image keeps its cleared value.
    double start = core::GetTimeSeconds();
    // Milliseconds per phase. A lap from 10.000 s to 10.025 s stores 25 and moves the start to
    // 10.025 s.
    double phase[5] = {};
    auto lap = [&](int i) {
        const double now = core::GetTimeSeconds();
        phase[i] = (now - start) * 1e3;
        start = now;
    };
    // Before the first resize of a traced image: it decides whether they trace at a divisor.
    if (gpu->device->rayTracing) CreateTraceUpsample();
    CreateTLAS();
    lap(0);
    CreateRTAO();
    lap(1);
    CreateRTReflections();
    lap(2);
    CreateRTRefraction();
    lap(3);
    CreateRTShadows();
    lap(4);
    // Pipeline compiles dominate a start with ray tracing.
    if (DeviceTracesRays())
        LogRendering.Info("Ray-traced set-up: TLAS {:.1f} ms, AO {:.1f} ms, reflections {:.1f} ms, refraction {:.1f} ms, "
                          "shadows {:.1f} ms",
                          phase[0], phase[1], phase[2], phase[3], phase[4]);
}

// The sampler serves as the sign that a feature was set up, so features without one get no image.
// The caller must have a valid gpu, as it is not checked here.
void Renderer::ResizeRayTracedTargets() {
    if (gpu->rt.ao.sampler) ResizeRTAOTarget();
    if (gpu->rt.reflections.sampler) ResizeRTReflectionTarget();
    if (gpu->rt.shadows.sampler) ResizeRTShadowTarget();
}

// Decides first which effects run, then moves the depth image once for all of them, then records
// each trace in its own GPU timing scope.
void Renderer::DispatchRayTracedEffects() {
    if (!gpu || !gpu->device) return;
    const RTSceneGpu& rt = gpu->rt;
    // Each trace runs only while a shader or a view of this frame reads its image.
    const bool ao = FramePassRuns(kPassRTAO) && RTTraceAllowed(rt.ao.ready, rtAOEnabled);
    // Refraction shares the reflection pass and takes its place when it is both enabled and ready,
    // so at most one of the two is traced in a frame.
    const bool refracting = rtRefractionEnabled && rt.refractionReady;
    // The refraction branch passes true twice because its own switch and readiness were tested
    // just above; whatever else RTTraceAllowed checks still applies. Either trace also needs the
    // hit-geometry set written, since an unwritten descriptor must not be read by a hit shader.
    const bool reflections = FramePassRuns(kPassRTReflections) &&
                             (refracting ? RTTraceAllowed(true, true) : RTTraceAllowed(rt.reflections.ready, rtReflectionsEnabled)) &&
                             rt.hitGeometryWritten;
    const bool shadows = FramePassRuns(kPassRTShadows) && RTTraceAllowed(rt.shadows.ready, rtShadowsEnabled);
    // The traces sample the scene depth in its read-only layout.
    if (ao || reflections || shadows) DepthToSampled();
    if (ao) {
        GpuScope scope(*this, "RT-AO");
        DispatchRTAO();
    }
    if (reflections) {
        GpuScope scope(*this, "RT-Reflections");
        if (refracting) DispatchRTRefraction();
        else DispatchRTReflections();
    }
    if (shadows) {
        GpuScope scope(*this, "RT-Shadows");
        DispatchRTShadows();
    }
}

// Puts the outputs back to fixed values outside a frame. It does nothing while a frame is being
// recorded, because that frame's commands may already refer to these images.
void Renderer::ClearRayTracedImages() {
    if (!gpu || !gpu->device || frameInProgress) return;
    RTSceneGpu& rt = gpu->rt;
    if (!rt.ao.ready && !rt.shadows.ready && !rt.reflections.ready) return;
    // Earlier frames may still read or write the images, so the device must finish before they are
    // filled.
    gpu->device->WaitIdle();
    const float one[4] = {1.0f, 0.0f, 0.0f, 0.0f}, zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (rt.ao.image) FillColorImage(*gpu->device, rt.ao.image, one);
    if (rt.shadows.image) FillColorImage(*gpu->device, rt.shadows.image, one);
    if (rt.reflections.image) FillColorImage(*gpu->device, rt.reflections.image, zero);
    // The separate trace image is cleared along with the reflection output, or old contents could
    // be carried back into it.
    if (rt.reflectionTrace) FillColorImage(*gpu->device, rt.reflectionTrace, zero);
}

// The features go before the scene because their descriptors refer to the TLAS and the buffers
// that DestroyRTScene releases.
void Renderer::DestroyRayTracedFeatures() {
    if (!gpu || !gpu->device) return;
    DestroyRTRefraction();
    DestroyRTReflections();
    DestroyRTVisibility();
    DestroyRTScene();
}

// Copies counters and flags without touching the device. Without gpu the result keeps its initial
// values.
Renderer::RTStats Renderer::GetRTStats() const {
    RTStats s;
    if (!gpu) return s;
    const RTSceneGpu& rt = gpu->rt;
    s.tlasReady = rt.tlasReady;
    s.instanceCount = rt.instanceCount;
    s.tlasBuilds = rt.tlasBuildsRecorded;
    s.blasBuilds = rtBlasBuilds;
    s.emissiveTriangles = static_cast<uint32_t>(rt.emissive.count);
    s.maxDispersion = rt.maxDispersion;
    s.aoReady = rt.ao.ready;
    s.shadowsReady = rt.shadows.ready;
    s.reflectionsReady = rt.reflections.ready;
    s.refractionReady = rt.refractionReady;
    s.aoTraces = rt.ao.tracesRecorded;
    s.shadowTraces = rt.shadows.tracesRecorded;
    s.reflectionTraces = rt.reflections.tracesRecorded;
    s.refractionTraces = rt.refractionTracesRecorded;
    s.aoFrame = rt.ao.frameCounter;
    s.shadowFrame = rt.shadows.frameCounter;
    s.reflectionFrame = rt.reflections.frameCounter;
    s.refractionFrame = rt.refractionFrameCounter;
    // Reports the image that rays are really traced into: the separate trace image when it exists,
    // otherwise the full reflection output with a divisor of 1.
    const GpuImage& traced = rt.reflectionTrace ? rt.reflectionTrace : rt.reflections.image;
    s.reflectionDivisor = rt.reflectionTrace ? rt.reflectionDivisor : 1u;
    s.reflectionTraceWidth = traced.width;
    s.reflectionTraceHeight = traced.height;
    if (gpu->device) {
        s.sbtHandleSize = gpu->device->rtShaderGroupHandleSize;
        s.sbtBaseAlignment = gpu->device->rtShaderGroupBaseAlignment;
    }
    return s;
}

// Width and height are written only on success, so a caller must check the result before using
// them. Any image kind other than AO or Shadows selects the reflection output.
bool Renderer::ReadRTImage(RTImage image, std::vector<float>& values, uint32_t& width, uint32_t& height) {
    if (!gpu || !gpu->device) return false;
    const GpuImage& img = image == RTImage::AO ? gpu->rt.ao.image
                          : image == RTImage::Shadows ? gpu->rt.shadows.image
                                                      : gpu->rt.reflections.image;
    if (!img || !ReadRTOutputImage(*gpu->device, img, values)) return false;
    width = img.width;
    height = img.height;
    return true;
}

// Returns the CPU records of the last gathered scene, not a read-back from the GPU. The size
// follows instanceCount, so three instances give three records and an empty scene gives an empty
// vector.
std::vector<uint8_t> Renderer::ReadTLASMaterialRecords() const {
    std::vector<uint8_t> bytes;
    if (!gpu) return bytes;
    const RTSceneGpu& rt = gpu->rt;
    bytes.resize(static_cast<size_t>(rt.instanceCount) * kRTMaterialBytes);
    if (!bytes.empty()) std::memcpy(bytes.data(), rt.materials.data(), bytes.size());
    return bytes;
}

} // namespace nyra::rhi
