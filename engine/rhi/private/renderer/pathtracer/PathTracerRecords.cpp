/*
 * Packs path tracer settings and per-frame inputs into the fixed records for the lights, the
 * emissive triangles, the trace and the denoise passes, and tests whether the view has moved. The
 * functions hold no state between calls: results depend on the arguments alone, and only the
 * emissive header is written into a caller's buffer. Counts are clamped here, so the records carry
 * the limited values rather than the raw settings.
 */
#include "rhi/private/renderer/pathtracer/PathTracerRecords.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

namespace nyra::rhi::pathtracer {

bool Vec4Differs(const glm::vec4& a, const glm::vec4& b) {
    for (int i = 0; i < 4; ++i)
        // NOTE: written as !(a == b) so that a NaN on either side counts as a change.
        if (!(a[i] == b[i])) return true;
    return false;
}

bool ViewProjectionChanged(const glm::mat4& current, const glm::mat4& last) {
    for (int c = 0; c < 4; ++c)
        if (Vec4Differs(current[c], last[c])) return true;
    return false;
}

PTLightBuffer BuildLightBuffer(const PathTracerSettings& s) {
    PTLightBuffer b{};
    // Both copy loops run on the clamped counts, so a negative setting copies nothing.
    const int32_t points = std::clamp(s.lightCount, 0, kMaxPathTracerLights);
    const int32_t areas = std::clamp(s.areaLightCount, 0, kMaxPathTracerLights);
    b.meta[0] = points;
    b.meta[1] = s.areaLightVisible ? 1 : 0;
    b.meta[2] = s.areaLightMis ? 1 : 0;
    b.meta[3] = areas;
    for (int32_t i = 0; i < areas; ++i) b.areas[i] = s.areaLights[i];
    for (int32_t i = 0; i < points; ++i) b.lights[i] = s.lights[i];
    return b;
}

// Returns the bytes in use, a 16-byte header plus the counted triangles; with mesh lights off that
// is 16. The triangles themselves are not touched.
size_t FillEmissiveHeader(PTEmissiveBuffer& buffer, const PathTracerSettings& s, int32_t gatheredCount, float totalArea) {
    const int32_t count = s.meshLights ? std::clamp(gatheredCount, 0, static_cast<int32_t>(kMaxEmissiveTriangles)) : 0;
    buffer.emeta[0] = count;
    buffer.emeta[1] = s.meshLightMis ? 1 : 0;
    // Copies the float's bits unchanged into the header slot; an assignment could convert the
    // value.
    std::memcpy(&buffer.emeta[2], &totalArea, sizeof(float));
    buffer.emeta[3] = s.meshLightPattern;
    return 16 + sizeof(PTEmissiveTri) * static_cast<size_t>(count);
}

PushData BuildPushData(const PathTracerSettings& s, const FrameInputs& f) {
    PushData p{};
    p.invViewProj = glm::inverse(f.viewProjection);
    p.cameraPos = glm::vec4(f.cameraPosition, static_cast<float>(f.accumulatedFrames));
    // A zero direction falls back to straight up (+Y) instead of dividing by zero.
    const float sunLength = glm::length(f.sunDirection);
    const glm::vec3 sun = sunLength > 0.0f ? f.sunDirection / sunLength : glm::vec3(0.0f, 1.0f, 0.0f);
    p.sunDirection = glm::vec4(sun, s.sssG);
    p.sunColor = glm::vec4(f.sunColor, f.sunIntensity);
    p.params = glm::vec4(static_cast<float>(s.bounces), 10000.0f, std::cos(s.sunSize * 0.017453292f),
                         s.envImportance && f.envCdfReady ? 1.0f : 0.0f);
    p.params2 = glm::vec4(f.maxDispersion, s.dofAperture, s.dofFocus, static_cast<float>(s.dofBlades));
    p.params3 = glm::vec4(s.motionBlur, s.fogDensity);
    p.params4 = glm::vec4(s.fogG, s.fogColor);
    p.params5 = glm::vec4(s.fogHeight, s.fogAlbedo, 0.0f, 0.0f);
    p.params6 = glm::vec4(s.adaptive, 0.0f, 0.0f, 0.0f);
    p.params7 = glm::vec4(s.thinGlass ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f);
    return p;
}

uint32_t PassCount(const PathTracerSettings& s) {
    // The negated test also sends NaN to a single pass.
    if (!(s.adaptive > 0.0f)) return 1;
    return static_cast<uint32_t>(std::max(s.adaptiveMax, 1));
}

// Rises from 1/256 at 0 accumulated frames to 1 at 255, then stays there.
float DenoiseBlend(uint32_t accumulatedFrames) {
    return std::min(1.0f, (static_cast<float>(accumulatedFrames) + 1.0f) / 256.0f);
}

DenoisePC BuildDenoisePC(const PathTracerSettings& s, uint32_t width, uint32_t height, uint32_t pass,
                         uint32_t accumulatedFrames) {
    DenoisePC pc{};
    pc.size[0] = static_cast<int32_t>(width);
    pc.size[1] = static_cast<int32_t>(height);
    // Passes 0, 1, 2 step 1, 2, 4 pixels; only the last gets a nonzero blend.
    pc.stepSize = 1 << std::min(pass, 2u);
    pc.lastPass = pass >= 2 ? 1 : 0;
    pc.blend = pc.lastPass ? DenoiseBlend(accumulatedFrames) : 0.0f;
    pc.varianceMode = s.denoiseVariance;
    pc.fireflyK = s.denoiseFirefly;
    return pc;
}

} // namespace nyra::rhi::pathtracer
