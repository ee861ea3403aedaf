// Test seam of the renderer's own optional steps: a step named here behaves as if its Vulkan
// call had failed ("cull.pipeline"), so that a test can watch the fallback. Main thread;
// empty (nothing fails) outside tests.
#pragma once

#include <string>

namespace nyra::rhi::detail {

extern std::string g_FailRendererStep;

inline bool RendererStepFails(const char* step) { return !g_FailRendererStep.empty() && g_FailRendererStep == step; }

} // namespace nyra::rhi::detail
