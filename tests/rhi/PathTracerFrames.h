#pragma once

// The path-tracer GPU suites' shared steps: the sky-lit start and its end, and the frame loop.

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <gtest/gtest.h>

#include "RendererRig.h"
#include "core/Console.h"
#include "rhi/PathTracerSettings.h"
#include "rhi/Renderer.h"
#include "world/World.h"

namespace nyra::test {

// Starts a test of a scene the sky (or its own emitters) lights: the traced effects off, the sun
// keeping the sky table lit but adding no light of its own, the path tracer at its default
// settings and on. Returns the sun colour for StopPathTrace.
inline glm::vec3 StartSkyLitPathTrace(rhi::Renderer& r) {
    StartRayTracedTest(r, false, glm::vec3(0.3f, 1.0f, 0.5f));
    const glm::vec3 sunColor = r.sunColor;
    r.sunColor = glm::vec3(0.0f);
    r.pathTracer = rhi::PathTracerSettings{};
    EXPECT_EQ(core::ConsoleSystem::Get().Execute("r.pt 1"), "r.pt = 1");
    return sunColor;
}

inline void StopPathTrace(rhi::Renderer& r, glm::vec3 sunColor) {
    core::ConsoleSystem::Get().Execute("r.pt 0");
    r.sunColor = sunColor;
    r.pathTracer = rhi::PathTracerSettings{};
}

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
