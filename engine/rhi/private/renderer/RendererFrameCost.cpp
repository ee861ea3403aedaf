// What a frame costs: the frame plan (what this frame's shaders, debug views and callers read,
// from the switches and ready flags, before DrawScene records its first pass) and the device
// facts a game weighs its settings by.
#include "rhi/Renderer.h"

#include "core/Log.h"
#include "rhi/private/renderer/FramePlan.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/vulkan/VulkanDevice.h"

namespace nyra::rhi {

void Renderer::PlanFrame() {
    const RTSceneGpu& rt = gpu->rt;
    const VirtualShadowMap& vsm = gpu->vsm;
    const bool lite = sceneLiteShader && sceneBindless;
    FrameReaders in;
    in.skipUnread = skipUnreadPasses;
    in.keptPasses = keptFramePasses;
    in.fullShading = (sceneBindless && !lite) || meshletDemoEnabled;
    in.cascadeOnlyShading = !sceneBindless || lite;
    in.sunCastsShadows = sunCastsShadows;
    in.rtShadowsActive = rtShadowsEnabled && rt.shadows.ready;
    in.vsmRenders = vsmEnabled && vsm && !vsm.placeholder && gpu->shadows.pipeline;
    in.vsmDebug = vsmDebug;
    in.giActive = GIActive();
    in.rtAOViz = rtAOViz;
    in.rtAORuns = rtAOEnabled && rt.ao.ready;
    in.rtReflectionsRun = (rtRefractionEnabled && rt.refractionReady) || (rtReflectionsEnabled && rt.reflections.ready);
    in.rtShadowsRun = rtShadowsEnabled && rt.shadows.ready;
    in.rtGIRuns = GIActive();
    in.pathTracerRuns = pathTracedPrimary && gpu->pathTracer.ready;
    in.dfgiIndirect = dfgiIndirect;
    in.dfgiSurfaceCache = dfgiSurfaceCacheEnabled;
    in.dfgiViz = dfgiSdfViz;
    in.probeCapturePending = probeCaptureRequested && gpu->probes.image;
    const FramePlan plan = PlanFramePasses(in);
    gpu->probes.samplesPlanned = probeCaptureRequested;
    // One line whenever what the frame records changes (the first frame, a switch, a view).
    if (plan.passes != framePasses) LogRendering.Info("Frame passes: {}", DescribeFramePasses(plan.passes));
    framePasses = plan.passes;
    cascadesReplacedByVSM = plan.cascadesReplacedByVSM;
}

bool Renderer::IsSoftwareDevice() const {
    if (!gpu || !gpu->device || !gpu->device->physicalDevice) return false;
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(gpu->device->physicalDevice, &properties);
    return properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
}

std::string Renderer::GetDeviceName() const {
    if (!gpu || !gpu->device || !gpu->device->physicalDevice) return {};
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(gpu->device->physicalDevice, &properties);
    return properties.deviceName;
}

} // namespace nyra::rhi
