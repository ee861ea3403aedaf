// Mobile render tiers: "--mobile-tier=low|medium|high" scales the renderer down to a phone-class
// device's quality. The tier fixes creation-time sizes before the renderer starts and turns
// features off through console lines after it started.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nyra::app {

enum class MobileTier : int32_t { Low = 0, Medium = 1, High = 2 };

// "Low", "Medium", "High"; "?" for any other value.
const char* MobileTierName(int32_t tier);

struct MobileTierSettings {
    explicit MobileTierSettings(MobileTier tier);

    bool lumen = false;
    bool godRays = false;
    bool ssr = false;
    bool bloom = false;
    bool taa = false;
    bool aerialPerspective = false;
    bool postFx = false;
    bool liteSceneShader = false;
    bool gpuCulling = false;
    uint32_t shadowMapResolution = 0;
    float renderScale = 1.0f;
    uint32_t targetFps = 0;
};

// The tier the command line asks for ("mobile-tier", case-insensitive: low; medium or med;
// high; off, none or 0 for none). Any other value logs one warning and gives none.
std::optional<MobileTier> ApplyMobileTier();

// The console lines that switch the tier's features off, in the order they must run.
std::vector<std::string> BuildMobileTierCommands(const MobileTierSettings& settings);

} // namespace nyra::app
