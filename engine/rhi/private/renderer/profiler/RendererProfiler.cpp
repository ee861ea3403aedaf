// The GPU profiler on the device: a timestamp query pool of 90 queries per frame slot, the
// scopes recording code opens, and the readback of a slot once its fence has signalled. The
// readback never waits: results that are not ready leave the last table as it was.
#include "rhi/Renderer.h"

#include "core/Console.h"
#include "core/Log.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/profiler/GpuProfile.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"

namespace nyra::rhi {

namespace {

constexpr uint32_t kNoScope = 0xFFFFFFFFu;

void RegisterGpuProfilerCommands(const std::shared_ptr<GpuProfile>& profile) {
    std::weak_ptr<GpuProfile> weak = profile;
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    console.RegisterCommand("r.profilegpu", "Print per-pass GPU timings (last/avg/min/max ms over the last 60 frames).",
                            [weak](const std::vector<std::string>&) -> std::string {
                                const auto p = weak.lock();
                                return p ? p->Format() : "r.profilegpu: no renderer";
                            });
    console.RegisterCommand("r.profilegpu.auto", "Log the r.profilegpu table after N frames (default 60). For headless A/B runs.",
                            [weak](const std::vector<std::string>& args) -> std::string {
                                const auto p = weak.lock();
                                if (!p) return "r.profilegpu.auto: no renderer";
                                p->autoFrames = GpuProfile::ParseAutoFrames(args);
                                return "r.profilegpu.auto: reporting in " + std::to_string(p->autoFrames) + " frames";
                            });
}

} // namespace

void Renderer::CreateGpuProfiler() {
    if (!gpuProfile) gpuProfile = std::make_shared<GpuProfile>();
    gpuProfile->active = false;
    vulkan::VulkanDevice& d = *gpu->device;
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(d.physicalDevice, &properties);
    if (properties.limits.timestampPeriod > 0.0f && properties.limits.timestampComputeAndGraphics) {
        gpu->profiler.timestampPeriod = static_cast<double>(properties.limits.timestampPeriod);
        VkQueryPoolCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
        info.queryType = VK_QUERY_TYPE_TIMESTAMP;
        info.queryCount = 2 * kGpuQueriesPerFrame;
        if (vkCreateQueryPool(d.device, &info, nullptr, &gpu->profiler.pool) == VK_SUCCESS) {
            gpuProfile->active = true;
            LogRendering.Info("GPU timestamp pool created (period={}ns)", gpu->profiler.timestampPeriod);
        } else {
            gpu->profiler.pool = VK_NULL_HANDLE;
            LogRendering.Warn("Failed to create GPU timestamp pool");
        }
    } else {
        LogRendering.Warn("Device does not support timestamp queries");
    }
    RegisterGpuProfilerCommands(gpuProfile);
}

void Renderer::DestroyGpuProfiler() {
    if (gpuProfile) gpuProfile->active = false;
    if (!gpu || !gpu->device) return;
    if (gpu->profiler.pool) vkDestroyQueryPool(gpu->device->device, gpu->profiler.pool, nullptr);
    gpu->profiler = GpuProfilerGpu{};
}

uint32_t Renderer::BeginGPUScope(const char* name) {
    // Only while a frame's command buffer records: EndFrame's passes come after frameInProgress
    // is cleared.
    if (!gpuProfile || !gpuProfile->active || !gpu || !gpu->profiler.pool) return kNoScope;
    GpuProfilerGpu& p = gpu->profiler;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    const uint32_t i = p.scopeCount[frameIndex];
    if (!cmd || i >= kMaxGpuScopes) return kNoScope;
    p.scopeCount[frameIndex] = i + 1;
    p.scopes[frameIndex][i] = {name, static_cast<uint8_t>(p.scopeDepth)};
    ++p.scopeDepth;
    vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, p.pool, kGpuQueriesPerFrame * frameIndex + 2 * i + 2);
    return i;
}

void Renderer::EndGPUScope(uint32_t index) {
    if (index == kNoScope || !gpu || !gpu->profiler.pool) return;
    GpuProfilerGpu& p = gpu->profiler;
    if (p.scopeDepth > 0) --p.scopeDepth;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    if (cmd && index < kMaxGpuScopes)
        vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, p.pool, kGpuQueriesPerFrame * frameIndex + 2 * index + 3);
}

std::string Renderer::FormatGPUProfile() const {
    return gpuProfile ? gpuProfile->Format() : "GPU timestamps unavailable on this device";
}

void Renderer::ReadBackGpuTimings() {
    if (!gpuProfile || !gpuProfile->active || !gpu || !gpu->profiler.pool) return;
    // The report's countdown runs by frames whose timings were read back: a slot never
    // written (the first two frames) or results not yet ready do not tick it, so the table
    // it logs always holds N frames' timings.
    if (!ReadBackGpuSlot() || !gpuProfile->TickAuto()) return;
    // One log line per row: the log escapes a newline inside a message, which would fold the
    // whole table into one unreadable line.
    LogRendering.Info("r.profilegpu report:");
    const std::string table = gpuProfile->Format();
    for (size_t begin = 0; begin < table.size();) {
        const size_t end = std::min(table.find('\n', begin), table.size());
        if (end > begin) LogRendering.Info("{}", std::string_view(table).substr(begin, end - begin));
        begin = end + 1;
    }
}

bool Renderer::ReadBackGpuSlot() {
    GpuProfilerGpu& p = gpu->profiler;
    if (!p.queriesWritten[frameIndex]) return false;
    const uint32_t n = p.scopeCount[frameIndex];
    std::array<uint64_t, kGpuQueriesPerFrame> results{};
    const VkResult r = vkGetQueryPoolResults(gpu->device->device, p.pool, kGpuQueriesPerFrame * frameIndex, 2 * n + 2,
                                             sizeof(results), results.data(), sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
    if (r != VK_SUCCESS) return false; // not ready yet: this frame's timings are skipped
    GpuProfile& profile = *gpuProfile;
    profile.BeginReadback();
    profile.Record("Frame", 0, GpuProfile::PairMs(results[0], results[1], p.timestampPeriod));
    for (uint32_t i = 0; i < n; ++i) {
        const GpuScopeEntry& scope = p.scopes[frameIndex][i];
        profile.Record(scope.name, static_cast<uint8_t>(scope.depth + 1),
                       GpuProfile::PairMs(results[2 * i + 2], results[2 * i + 3], p.timestampPeriod));
    }
    return true;
}

void Renderer::WriteGpuFrameStart() {
    if (!gpuProfile || !gpuProfile->active || !gpu || !gpu->profiler.pool) return;
    GpuProfilerGpu& p = gpu->profiler;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    if (!cmd) return;
    vkCmdResetQueryPool(cmd, p.pool, kGpuQueriesPerFrame * frameIndex, kGpuQueriesPerFrame);
    vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, p.pool, kGpuQueriesPerFrame * frameIndex);
    p.queriesWritten[frameIndex] = true;
    p.scopeCount[frameIndex] = 0;
    p.scopeDepth = 0;
}

void Renderer::WriteGpuFrameEnd() {
    if (!gpuProfile || !gpuProfile->active || !gpu || !gpu->profiler.pool) return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    if (cmd) vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, gpu->profiler.pool, kGpuQueriesPerFrame * frameIndex + 1);
}

} // namespace nyra::rhi
