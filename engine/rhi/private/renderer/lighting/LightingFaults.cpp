/*
 * Holds one global step name and answers whether a given step equals it.
 */
#include "rhi/private/renderer/lighting/LightingFaults.h"

namespace nyra::rhi::detail {

std::string g_FailLightingStep;

bool LightingStepFails(const char* step) { return !g_FailLightingStep.empty() && g_FailLightingStep == step; }

} // namespace nyra::rhi::detail
