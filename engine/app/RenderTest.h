// The render-test harness: for each scenario of a scenario file it runs console lines, places
// the camera and the sun, renders frames of the current world, captures the presented image
// and compares it with a stored baseline PNG, writing a diff image. Nothing is simulated.
//
//   EngineRenderTestHost host(engine);          // the renderer and window behind the harness
//   RenderTestOptions options;
//   options.recordBaselines = CommandLine::Get().HasFlag("render-test-record");
//   int exitCode = RunRenderTestScenarios(configPath, host, options);
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "app/RenderTestCompare.h"

namespace nyra::app {

// The camera of one render-test frame.
struct RenderTestCamera {
    glm::mat4 view{1.0f};
    glm::mat4 projection{1.0f};
    glm::vec3 eye{0.0f};
};

// What the harness needs of the engine; the engine implements it over its renderer and
// window, tests over plain images.
class RenderTestHost {
public:
    virtual ~RenderTestHost() = default;

    virtual bool HasRenderer() const = 0;
    // Clears temporal history so the scenario's first frame starts fresh.
    virtual void ResetTemporalAccumulation() = 0;
    // Runs one console line; returns its reply.
    virtual std::string ExecuteCommand(const std::string& line) = 0;
    // The sun the frames are lit with; it stays for the whole scenario.
    virtual void SetSun(const glm::vec3& direction, float intensity) = 0;
    // Drains window events; false once quitting was requested.
    virtual bool PollEvents() = 0;
    virtual bool IsMinimized() const = 0;
    // The drawable size in pixels (the capture's size).
    virtual void GetDrawableSize(uint32_t& width, uint32_t& height) const = 0;
    // Renders and presents one frame of the world with this camera. `capturePath` is set on
    // the scenario's last frame: that frame's image is the one CaptureToPng writes.
    virtual void RenderFrame(const RenderTestCamera& camera, const std::string& capturePath) = 0;
    // Writes the image of the frame rendered with `path` as an RGBA PNG there (its folder
    // exists). When no such frame was presented (no frames, a closed or minimised window) the
    // host renders one with `camera` for the capture, or fails.
    virtual bool CaptureToPng(const std::string& path, const RenderTestCamera& camera) = 0;
    virtual void Sleep(double seconds) = 0;
};

struct RenderTestOptions {
    // Writes every capture over its baseline instead of comparing ("--render-test-record").
    bool recordBaselines = false;
};

// Runs every scenario of the file in order and logs a summary. Returns the exit code: 0 when
// every scenario passed, 1 when any failed, the file could not be loaded, an output folder
// could not be created or there is no renderer. A scenario without a baseline fails unless
// baselines are being recorded. `results`, when given, receives one result per scenario.
int RunRenderTestScenarios(const std::string& configPath, RenderTestHost& host, const RenderTestOptions& options,
                           std::vector<RenderTestResult>* results = nullptr);

} // namespace nyra::app
