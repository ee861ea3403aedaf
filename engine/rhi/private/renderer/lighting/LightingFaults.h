// Test seam of the lighting features' creation: a step named here behaves as if its Vulkan
// call had failed, so that a test can watch a feature release what it made and stay off.
// Main thread; empty (no step fails) outside tests.
#pragma once

#include <string>

namespace nyra::rhi::detail {

extern std::string g_FailLightingStep;

// True when `step` ("shadow.pointAtlas", "atmosphere.skyView" ...) is the step set to fail.
bool LightingStepFails(const char* step);

} // namespace nyra::rhi::detail
