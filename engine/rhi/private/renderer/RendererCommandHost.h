// How the renderer's rooms register their "r.*" console commands: the host a handler reaches
// the renderer through, and the registration that checks every argument before a handler
// sees it. The command groups themselves live in commands/. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <glm/mat4x4.hpp>

#include "core/Console.h"

namespace nyra::rhi {

// What the commands need of the renderer beyond its settings.
class RendererCommandHost {
public:
    virtual ~RendererCommandHost() = default;
    virtual bool HasSwapchain() const = 0;
    // The swap chain's pre-rotation in quarter turns; 0 without a swap chain.
    virtual uint32_t SwapchainRotation() const = 0;
    // Rebuilds the swap chain and the size-dependent targets at the current display size.
    virtual void ResizeToDisplay() = 0;
    // Attachment-based fragment shading rates; false without a device.
    virtual bool SupportsAttachmentVRS() const = 0;
    // The view-projection the last scene draw received (identity before the first).
    virtual glm::mat4 LastViewProjection() const = 0;
    // Whether path-traced primary visibility can run: ray-tracing pipelines and acceleration
    // structures on the device, the path tracer's resources and a scene TLAS. This renderer
    // has no path tracer, so false unless a host says otherwise.
    virtual bool PathTracingAvailable() const { return false; }
    // Blocks until the GPU has finished every submitted frame; nothing without a device.
    virtual void WaitDeviceIdle() {}
};

// What a command's registration does with an argument that reads as not-a-number. Refused:
// like infinity, it never reaches the handler. Bounded: the handler takes it and stores its
// lower bound (or answers its usage text).
enum class NanArgument { Refused, Bounded };

// Registers one renderer command whose handler runs only while the host lives (afterwards it
// replies "<name>: no renderer"). Every argument is checked before the handler sees it: one
// that reads as infinity, or as NaN when `nan` is Refused, changes nothing and gets the reply
// "<name>: <word> is not a finite number" with one warning.
void RegisterRendererCommand(const std::weak_ptr<RendererCommandHost>& host, const char* name, const char* description,
                             core::ConsoleHandler handler, NanArgument nan = NanArgument::Refused);

// The generic handlers. A switch: with an argument, off only for "0"; replies
// "<name> = 0|1". A number: with an argument, a real number stored as max(value, minimum)
// (NaN stores the minimum), "usage: <name> <float>" for an unreadable one; replies "%f".
core::ConsoleHandler MakeBoolSettingHandler(std::string name, bool* setting);
core::ConsoleHandler MakeFloatSettingHandler(std::string name, float* setting, float minimum);

} // namespace nyra::rhi
