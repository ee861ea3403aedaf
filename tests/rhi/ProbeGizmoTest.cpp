// The reflection-probe gizmo's circles: three of the influence radius around the probe, in the
// XZ, XY and YZ planes, coloured by whether the probe is enabled.
#include "rhi/private/renderer/lighting/ProbeGizmo.h"

#include <cmath>
#include <limits>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

namespace nyra::rhi {
namespace {

TEST(ProbeGizmo, ThreeClosedCirclesOfTheInfluenceRadius) {
    std::vector<LineSegment> lines;
    const glm::vec3 c(1.0f, 2.0f, -3.0f);
    AppendProbeGizmoLines(c, 4.0f, true, lines);
    ASSERT_EQ(lines.size(), 96u);
    for (size_t i = 0; i < lines.size(); ++i) {
        const LineSegment& s = lines[i];
        EXPECT_NEAR(glm::length(s.a - c), 4.0f, 1e-4f) << i;
        EXPECT_NEAR(glm::length(s.b - c), 4.0f, 1e-4f) << i;
        EXPECT_EQ(s.color, glm::vec4(0.25f, 0.85f, 1.0f, 1.0f)) << i;
        // Each circle lies in its plane: y, z, then x stay at the centre's.
        const int flat = i % 3 == 0 ? 1 : (i % 3 == 1 ? 2 : 0);
        EXPECT_FLOAT_EQ(s.a[flat], c[flat]) << i;
        EXPECT_FLOAT_EQ(s.b[flat], c[flat]) << i;
        // One segment ends where the next of its circle starts; the last closes the circle.
        const LineSegment& next = lines[(i + 3) % 96];
        EXPECT_NEAR(glm::length(s.b - next.a), 0.0f, 1e-4f) << i;
    }
    // The first XZ segment starts on +X.
    EXPECT_NEAR(lines[0].a.x, 5.0f, 1e-5f);
    EXPECT_NEAR(lines[0].a.z, -3.0f, 1e-5f);
}

TEST(ProbeGizmo, DisabledProbesAreGreyAndTinyRadiiTakeTheFloor) {
    struct Case {
        float radius;
        float drawn;
    };
    const Case cases[] = {{0.0f, 0.01f}, {-5.0f, 0.01f}, {0.005f, 0.01f}, {std::numeric_limits<float>::quiet_NaN(), 0.01f},
                          {0.5f, 0.5f}};
    for (const Case& k : cases) {
        std::vector<LineSegment> lines;
        AppendProbeGizmoLines(glm::vec3(0.0f), k.radius, false, lines);
        ASSERT_EQ(lines.size(), 96u);
        EXPECT_NEAR(glm::length(lines[5].a), k.drawn, 1e-6f) << k.radius;
        EXPECT_EQ(lines[5].color, glm::vec4(0.45f, 0.45f, 0.45f, 1.0f));
    }
}

} // namespace
} // namespace nyra::rhi
