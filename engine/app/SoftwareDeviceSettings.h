// The start-up settings of a renderer whose Vulkan device draws on the processor (lavapipe,
// SwiftShader): the frame keeps to a budget of rendered pixels, so that the first command's
// window stays interactive. Each choice is an ordinary console setting, so every feature stays
// one command away; "--software-defaults=off" starts with the settings of a hardware device.
// Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nyra::app {

// Rendered pixels a frame on a software device keeps to: 640 x 360.
inline constexpr uint32_t kSoftwarePixelBudget = 640u * 360u;
// Windows up to 320 x 180 pixels keep every setting: their full frame is interactive as it is.
inline constexpr uint32_t kSoftwareFullSettingsPixels = 320u * 180u;

struct SoftwareDeviceSettings {
    // Render size over window size: 1 while the window fits the budget, else the scale whose
    // render size does (at least 0.5, in hundredths).
    float renderScale = 1.0f;
    // r.rt.resolution: 0 (the renderer's own choice) for a small window, else 4 (quarter).
    uint32_t traceResolution = 0;
    // On a device that traces rays, above the small window: the per-pixel RT GI off, so that
    // the scene's indirect light is what a device without ray tracing shows (the sky light),
    // and the screen-space AO and reflections off under the traced ones.
    bool rtGIOff = false;
    bool screenSpaceOff = false;
    // Whatever the window: the virtual shadow map's atlas on one allocation though the device
    // has sparse residency (the renderer chose it at start-up; the line names it).
    bool singleVsmAtlas = false;
    bool Changed() const { return renderScale < 0.999f || traceResolution != 0 || rtGIOff || screenSpaceOff; }
};

// The settings for a window of `width` x `height` pixels; `tracesRays` is whether the device
// runs the ray-traced effects.
SoftwareDeviceSettings ChooseSoftwareDeviceSettings(uint32_t width, uint32_t height, bool tracesRays);

// The console lines that apply them, in order (none when nothing changes).
std::vector<std::string> BuildSoftwareDeviceCommands(const SoftwareDeviceSettings& settings);

// The one log line saying what was chosen for the device `deviceName` and how to undo it.
std::string DescribeSoftwareDeviceSettings(const SoftwareDeviceSettings& settings, std::string_view deviceName,
                                           uint32_t width, uint32_t height);

// Whether the "software-defaults" option lets them apply: absent, "on", "1" or "true" yes;
// "off", "0" or "false" no. Any other value logs "--software-defaults={}: expected on|off —
// using on" (App, Warn) and applies them.
bool SoftwareDefaultsWanted(std::string_view value);

} // namespace nyra::app
