// The command host of a renderer without a device: no swap chain to rotate or resize, no
// attachment shading rate, an identity view-projection. For the console-command tests.
#pragma once

#include <cstdint>

#include <glm/mat4x4.hpp>

#include "rhi/private/renderer/commands/RendererCommands.h"

namespace nyra::rhi {

struct NoDeviceCommandHost final : RendererCommandHost {
    bool HasSwapchain() const override { return false; }
    uint32_t SwapchainRotation() const override { return 0; }
    void ResizeToDisplay() override {}
    bool SupportsAttachmentVRS() const override { return false; }
    glm::mat4 LastViewProjection() const override { return glm::mat4(1.0f); }
};

} // namespace nyra::rhi
