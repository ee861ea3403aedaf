// Mobile render tiers: "--mobile-tier=low|medium|high" scales the renderer down the way a
// phone-class device would render. The tier fixes sizes before the renderer is created and
// switches features off through console lines afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nyra::app {

enum class MobileTier : int32_t { Low = 0, Medium = 1, High = 2 };

// "Low", "Medium", "High"; "?" for any other value.
const char* MobileTierName(int32_t tier);

struct MobileTierSettings {
    bool dfgi = false;
    bool godRays = false;
    bool ssr = false;
    bool bloom = false;
    bool taa = false;
    bool aerialPerspective = false;
    bool postFx = false;
    bool liteSceneShader = false;
    bool gpuCulling = false;
    uint32_t shadowMapResolution = 1024;
    float renderScale = 1.0f;
    uint32_t targetFps = 60;

    explicit MobileTierSettings(MobileTier tier);
};

// The tier of an option value, compared without ASCII case: "low"; "medium" or "med"; "high";
// "off", "none" or "0" give none. Any other value logs "--mobile-tier={}: expected
// low|medium|high|off — ignored" (App, Warn) and gives none.
std::optional<MobileTier> ParseMobileTier(std::string_view value);
// The tier of the command line's "mobile-tier" value; none when it is absent or empty.
std::optional<MobileTier> ApplyMobileTier();

// "r.renderScale <scale>" (two decimals) and "r.upscale 0" (the composite's spatial upsample)
// below scale 1; none at 1.
std::vector<std::string> ReducedRenderScaleCommands(float renderScale);

// The console lines that switch the tier's features off, in the order they run (Low 17 lines,
// Medium 15, High 8).
std::vector<std::string> BuildMobileTierCommands(const MobileTierSettings& settings);

} // namespace nyra::app
