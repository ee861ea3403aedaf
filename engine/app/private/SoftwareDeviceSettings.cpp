#include "app/SoftwareDeviceSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/MobileTier.h"
#include "core/Log.h"

namespace nyra::app {

SoftwareDeviceSettings ChooseSoftwareDeviceSettings(uint32_t width, uint32_t height, bool tracesRays) {
    SoftwareDeviceSettings s;
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    if (pixels <= static_cast<double>(kSoftwareFullSettingsPixels)) return s;
    // The traces are the frame's dearest passes on the processor: the GI trace (with its
    // denoiser) alone costs more than the shadow cascades a device without ray tracing draws,
    // the reflections go to a quarter of the render size, and the composite's screen-space
    // AO and reflections give way to the traced AO and reflections the scene already shows.
    s.traceResolution = 4;
    s.rtGIOff = tracesRays;
    s.screenSpaceOff = tracesRays;
    if (pixels <= static_cast<double>(kSoftwarePixelBudget)) return s;
    // Hundredths rounded down, so that the render size keeps inside the budget; below half the
    // picture loses more than the frame gains (the output-size passes stay).
    const double scale = std::floor(100.0 * std::sqrt(kSoftwarePixelBudget / pixels)) / 100.0;
    s.renderScale = static_cast<float>(std::max(scale, 0.5));
    return s;
}

std::vector<std::string> BuildSoftwareDeviceCommands(const SoftwareDeviceSettings& s) {
    // The composite's spatial upsample: the temporal upscaler is an output-size pass more.
    std::vector<std::string> lines = ReducedRenderScaleCommands(s.renderScale);
    if (s.traceResolution != 0) lines.push_back("r.rt.resolution " + std::to_string(s.traceResolution));
    if (s.rtGIOff) lines.emplace_back("r.rt.gi 0");
    if (s.screenSpaceOff) lines.insert(lines.end(), {"r.ssao 0", "r.ssr 0"});
    return lines;
}

std::string DescribeSoftwareDeviceSettings(const SoftwareDeviceSettings& s, std::string_view deviceName, uint32_t width,
                                           uint32_t height) {
    char text[720];
    if (!s.Changed()) {
        std::snprintf(text, sizeof(text), "Software device %.*s: a %ux%u window keeps every setting%s",
                      static_cast<int>(deviceName.size()), deviceName.data(), width, height,
                      s.singleVsmAtlas ? " but the virtual shadow map's atlas, on one allocation instead of sparse pages "
                                         "(--software-defaults=off for the sparse atlas)"
                                       : "");
        return text;
    }
    const uint32_t renderWidth = static_cast<uint32_t>(static_cast<float>(width) * s.renderScale);
    const uint32_t renderHeight = static_cast<uint32_t>(static_cast<float>(height) * s.renderScale);
    std::snprintf(text, sizeof(text),
                  "Software device %.*s: render scale %.2f (%ux%u of %ux%u; r.renderScale 1), RT reflections at 1/%u "
                  "of it (r.rt.resolution 0)%s%s%s; --software-defaults=off starts with every feature",
                  static_cast<int>(deviceName.size()), deviceName.data(), static_cast<double>(s.renderScale), renderWidth,
                  renderHeight, width, height, s.traceResolution, s.rtGIOff ? ", RT GI off (r.rt.gi 1)" : "",
                  s.screenSpaceOff ? ", screen-space AO and reflections off under the traced ones (r.ssao 1, r.ssr 1)" : "",
                  s.singleVsmAtlas ? ", the virtual shadow map's atlas on one allocation instead of sparse pages" : "");
    return text;
}

bool SoftwareDefaultsWanted(std::string_view value) {
    std::string lower(value);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower.empty() || lower == "on" || lower == "1" || lower == "true") return true;
    if (lower == "off" || lower == "0" || lower == "false") return false;
    LogApp.Warn("--software-defaults={}: expected on|off — using on", value);
    return true;
}

} // namespace nyra::app
