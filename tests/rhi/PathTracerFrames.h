#pragma once

// The path-tracer GPU suites' frame loop: restart the accumulation, trace a number of frames of
// a world and read the traced HDR image back.

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <gtest/gtest.h>

#include "rhi/Renderer.h"
#include "world/World.h"

namespace nyra::test {

inline std::vector<float> TracePathFrames(rhi::Renderer& r, core::World& world, const glm::mat4& viewProjection,
                                          glm::vec3 eye, int frames, uint32_t width, uint32_t height) {
    r.ResetTemporalAccumulation();
    for (int i = 0; i < frames; ++i) {
        r.BeginFrame();
        r.DrawScene(world, viewProjection, eye, EntityID{});
        r.EndFrame();
    }
    std::vector<float> rgba;
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(r.ReadPostImage(rhi::Renderer::PostImage::Hdr, rgba, w, h));
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    return rgba;
}

} // namespace nyra::test
