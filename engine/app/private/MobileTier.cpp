/*
 * Maps a mobile quality tier to render settings, and those settings to console command lines.
 * ApplyMobileTier reads the tier from the command line through ParseMobileTier; a
 * MobileTierSettings built from it can then go to BuildMobileTierCommands. The functions only
 * return the lines, so running them is up to the caller.
 */
#include "app/MobileTier.h"

#include <cstdio>

#include "core/CommandLine.h"
#include "core/Log.h"

namespace nyra::app {

const char* MobileTierName(int32_t tier) {
    switch (tier) {
    case 0: return "Low";
    case 1: return "Medium";
    case 2: return "High";
    default: return "?";
    }
}

// Each case sets only what differs from the defaults of the members; a tier outside the three
// leaves them all as they are.
MobileTierSettings::MobileTierSettings(MobileTier tier) {
    switch (tier) {
    case MobileTier::Low:
        liteSceneShader = true;
        shadowMapResolution = 512;
        renderScale = 0.5f;
        targetFps = 30;
        break;
    case MobileTier::Medium:
        bloom = true;
        aerialPerspective = true;
        shadowMapResolution = 1024;
        renderScale = 0.67f;
        targetFps = 30;
        break;
    case MobileTier::High:
        godRays = true;
        bloom = true;
        taa = true;
        aerialPerspective = true;
        postFx = true;
        shadowMapResolution = 2048;
        renderScale = 1.0f;
        targetFps = 60;
        break;
    }
}

std::optional<MobileTier> ParseMobileTier(std::string_view value) {
    std::string lower(value);
    // Only ASCII letters are lowered, so "HIGH" and "High" both match whatever the locale.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Switching off and an unknown word both return no tier; only the unknown word logs a warning.
    if (lower == "off" || lower == "none" || lower == "0") return std::nullopt;
    if (lower == "low") return MobileTier::Low;
    if (lower == "medium" || lower == "med") return MobileTier::Medium;
    if (lower == "high") return MobileTier::High;
    LogApp.Warn("--mobile-tier={}: expected low|medium|high|off — ignored", value);
    return std::nullopt;
}

std::optional<MobileTier> ApplyMobileTier() {
    const std::optional<std::string> value = core::CommandLine::Get().GetValue("mobile-tier");
    if (!value || value->empty()) return std::nullopt;
    return ParseMobileTier(*value);
}

std::vector<std::string> ReducedRenderScaleCommands(float renderScale) {
    // The margin below 1 absorbs float rounding, so full scale yields no commands. A scale of 0.5
    // yields "r.renderScale 0.50" and "r.upscale 0".
    if (renderScale >= 0.999f) return {};
    char scale[48];
    std::snprintf(scale, sizeof(scale), "r.renderScale %.2f", static_cast<double>(renderScale));
    return {scale, "r.upscale 0"};
}

std::vector<std::string> BuildMobileTierCommands(const MobileTierSettings& settings) {
    std::vector<std::string> lines = ReducedRenderScaleCommands(settings.renderScale);
    if (!settings.dfgi) {
        lines.insert(lines.end(), {"r.dfgi.global 0", "r.dfgi.probes 0", "r.dfgi.surfacecache.enabled 0", "r.dfgi.indirect 0"});
    }
    // These two go off whatever the settings say.
    lines.insert(lines.end(), {"r.vsm 0", "r.ddgi 0"});
    // From here a line is added only to turn a feature off. A feature left on adds nothing, so its
    // console variable keeps the value it already has.
    if (!settings.gpuCulling) lines.emplace_back("r.cull 0");
    if (!settings.taa) lines.emplace_back("r.taa 0");
    if (!settings.bloom) lines.emplace_back("r.bloom 0");
    if (!settings.ssr) lines.emplace_back("r.ssr 0");
    if (!settings.godRays) lines.emplace_back("r.fog.godrays 0");
    if (!settings.aerialPerspective) lines.emplace_back("r.aerial 0");
    if (!settings.postFx) lines.insert(lines.end(), {"r.lensflare 0", "r.vignette 0", "r.dither 0"});
    return lines;
}

} // namespace nyra::app
