// What the path tracer hands its shaders: the GPU layouts, the light and emissive buffers,
// the push block, the pass count, the denoiser fade and the camera-change restart test.
#include "rhi/private/renderer/pathtracer/PathTracerRecords.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace nyra::rhi::pathtracer {
namespace {

// The sizes and offsets here are what the shaders' own declarations assume, so a field added,
// removed or reordered on the C++ side shifts data without any compile error. In the light buffer
// the area records run from byte 16 to 400 and the lights from there to 912.
TEST(PathTracerRecords, LayoutsMatchTheShaders) {
    EXPECT_EQ(sizeof(PushData), 240u);
    EXPECT_EQ(offsetof(PushData, params6), 192u);
    EXPECT_EQ(sizeof(PTLightBuffer), 912u);
    EXPECT_EQ(offsetof(PTLightBuffer, areas), 16u);
    EXPECT_EQ(offsetof(PTLightBuffer, lights), 400u);
    // 16 bytes of header plus 256 triangle records of 80 bytes: 16 + 80 * 256 = 20496.
    EXPECT_EQ(sizeof(PTEmissiveBuffer), 20496u);
    EXPECT_EQ(sizeof(DenoisePC), 28u);
}

TEST(PathTracerRecords, LightBufferCopiesOnlyTheCountedRecords) {
    PathTracerSettings s;
    s.lightCount = 2;
    s.areaLightCount = 1;
    // Every slot gets a non-zero value, also those beyond the counts of 2 and 1, so a copy that
    // ignored the counts would show up in lights[2] or areas[1].
    for (int i = 0; i < kMaxPathTracerLights; ++i) {
        s.lights[i].posInt = glm::vec4(float(i + 1));
        s.areaLights[i].a0 = glm::vec4(float(i + 10));
    }
    s.areaLightMis = true;
    const PTLightBuffer b = BuildLightBuffer(s);
    EXPECT_EQ(b.meta[0], 2);
    EXPECT_EQ(b.meta[1], 0);
    EXPECT_EQ(b.meta[2], 1);
    EXPECT_EQ(b.meta[3], 1);
    EXPECT_EQ(b.lights[1].posInt, glm::vec4(2.0f));
    EXPECT_EQ(b.lights[2].posInt, glm::vec4(0.0f)); // stale records beyond the count stay zero
    EXPECT_EQ(b.areas[0].a0, glm::vec4(10.0f));
    EXPECT_EQ(b.areas[1].a0, glm::vec4(0.0f));
}

TEST(PathTracerRecords, EmissiveHeaderCountsOnlyWhileMeshLightsAreOn) {
    PathTracerSettings s;
    PTEmissiveBuffer b{};
    // The return value is the number of bytes in use. With mesh lights off the 12 triangles are
    // ignored and only the 16-byte header remains; with them on it is 16 + 80 * 12 = 976.
    EXPECT_EQ(FillEmissiveHeader(b, s, 12, 3.5f), 16u);
    EXPECT_EQ(b.emeta[0], 0);
    s.meshLights = true;
    s.meshLightMis = true;
    s.meshLightPattern = 1;
    EXPECT_EQ(FillEmissiveHeader(b, s, 12, 3.5f), 16u + 80u * 12u);
    EXPECT_EQ(b.emeta[0], 12);
    EXPECT_EQ(b.emeta[1], 1);
    float area = 0.0f;
    // The total area travels as raw float bits in an integer slot, so it is copied out bit for
    // bit; a numeric cast would give a different value.
    std::memcpy(&area, &b.emeta[2], 4);
    EXPECT_EQ(area, 3.5f);
    EXPECT_EQ(b.emeta[3], 1);
    // 999 triangles would need 79936 bytes, so the size is held to that of the whole buffer.
    EXPECT_EQ(FillEmissiveHeader(b, s, 999, 1.0f), sizeof(PTEmissiveBuffer));
}

TEST(PathTracerRecords, PushDataCarriesTheSettings) {
    PathTracerSettings s;
    FrameInputs f;
    f.cameraPosition = glm::vec3(1, 2, 3);
    f.accumulatedFrames = 17;
    f.sunDirection = glm::vec3(0, 2, 0);
    s.envImportance = true;
    PushData p = BuildPushData(s, f);
    // The accumulated frame count rides in the w of the camera position.
    EXPECT_EQ(p.cameraPos, glm::vec4(1, 2, 3, 17));
    // The sun direction of length 2 arrives normalised.
    EXPECT_EQ(p.sunDirection, glm::vec4(0, 1, 0, 0));
    EXPECT_EQ(p.params.x, 8.0f);
    EXPECT_EQ(p.params.y, 10000.0f);
    EXPECT_EQ(p.params.z, 1.0f); // a delta sun
    EXPECT_EQ(p.params.w, 0.0f); // no sky table yet
    // Importance sampling of the sky needs both the setting and a finished table: envImportance
    // was already on above, yet params.w stayed 0 until this flag was set.
    f.envCdfReady = true;
    s.sunSize = 30.0f;
    s.dofBlades = 6;
    p = BuildPushData(s, f);
    EXPECT_EQ(p.params.w, 1.0f);
    // The shader gets the cosine of sunSize, which is in degrees: 30 gives about 0.866.
    EXPECT_NEAR(p.params.z, std::cos(30.0f * 0.017453292f), 1e-6f);
    EXPECT_EQ(p.params2.w, 6.0f);
    EXPECT_EQ(p.params2.z, 5.0f);
}

TEST(PathTracerRecords, PushDataCarriesTheMedia) {
    PathTracerSettings s;
    s.fogDensity = 0.25f;
    s.fogG = -0.3f;
    s.fogColor = glm::vec3(1.0f, 0.5f, 0.25f);
    s.fogHeight = 2.0f;
    s.fogAlbedo = 0.6f;
    s.sssG = 0.7f;
    s.motionBlur = glm::vec3(1, 2, 3);
    // Scalars share vectors with the colours and directions: the fog density follows the motion
    // blur, and fogG comes before the fog colour.
    const PushData p = BuildPushData(s, FrameInputs{});
    EXPECT_EQ(p.params3, glm::vec4(1, 2, 3, 0.25f));
    EXPECT_EQ(p.params4, glm::vec4(-0.3f, 1.0f, 0.5f, 0.25f));
    EXPECT_EQ(p.params5, glm::vec4(2.0f, 0.6f, 0.0f, 0.0f));
    EXPECT_EQ(p.sunDirection.w, 0.7f);
}

TEST(PathTracerRecords, AdaptiveOffTracesOnePassWhateverTheMaximum) {
    PathTracerSettings s;
    s.adaptiveMax = 9;
    EXPECT_EQ(PassCount(s), 1u);
    s.adaptive = 0.5f;
    EXPECT_EQ(PassCount(s), 9u);
    // A maximum of 0 still yields one pass, so a frame is traced even with adaptive sampling on.
    s.adaptiveMax = 0;
    EXPECT_EQ(PassCount(s), 1u);
}

TEST(PathTracerRecords, DenoiserFadesToTheRawImageBy256Frames) {
    // The weights fit (frames + 1) / 256, capped at 1: frame 0 gives 1/256 and frame 255 reaches
    // 1.
    EXPECT_FLOAT_EQ(DenoiseBlend(0), 1.0f / 256.0f);
    EXPECT_LT(DenoiseBlend(254), 1.0f);
    EXPECT_EQ(DenoiseBlend(255), 1.0f);
    EXPECT_EQ(DenoiseBlend(100000), 1.0f);
    PathTracerSettings s;
    s.denoiseVariance = 2;
    s.denoiseFirefly = 3.0f;
    const int steps[3] = {1, 2, 4};
    // The step doubles with each pass, and only the last pass carries the blend; the earlier ones
    // get 0, whatever the frame count.
    for (uint32_t pass = 0; pass < 3; ++pass) {
        const DenoisePC pc = BuildDenoisePC(s, 64, 36, pass, 255);
        EXPECT_EQ(pc.stepSize, steps[pass]);
        EXPECT_EQ(pc.lastPass, pass == 2 ? 1 : 0);
        EXPECT_EQ(pc.blend, pass == 2 ? 1.0f : 0.0f);
        EXPECT_EQ(pc.size[0], 64);
        EXPECT_EQ(pc.varianceMode, 2);
        EXPECT_EQ(pc.fireflyK, 3.0f);
    }
}

TEST(PathTracerRecords, AnyChangeOfTheViewProjectionRestarts) {
    const glm::vec4 a(1.0f, 2.0f, 3.0f, 4.0f);
    EXPECT_FALSE(Vec4Differs(a, a));
    glm::vec4 b = a;
    // The next float above 4 already counts as a change, so the comparison has no tolerance.
    b.w = std::nextafter(4.0f, 5.0f);
    EXPECT_TRUE(Vec4Differs(a, b));
    const glm::vec4 nan(std::numeric_limits<float>::quiet_NaN());
    // NaN is unequal to itself, so a broken matrix restarts each time, while 0 and -0 compare
    // equal although their bits differ.
    EXPECT_TRUE(Vec4Differs(nan, nan));
    EXPECT_FALSE(Vec4Differs(glm::vec4(0.0f), glm::vec4(-0.0f)));

    glm::mat4 m(1.0f);
    m[3] = glm::vec4(0.5f, 1.0f, -2.0f, 1.0f);
    EXPECT_FALSE(ViewProjectionChanged(m, m));
    for (int c = 0; c < 4; ++c) {
        glm::mat4 moved = m;
        // c % 3 picks the diagonal in columns 0 to 2 and the 0.5 at the top of column 3, so a
        // column left out of the comparison fails its own round.
        moved[c][c % 3] = std::nextafter(moved[c][c % 3], 10.0f); // one ulp in one column
        EXPECT_TRUE(ViewProjectionChanged(moved, m)) << c;
    }
}

} // namespace
} // namespace nyra::rhi::pathtracer
