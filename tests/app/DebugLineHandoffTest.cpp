// A game module's debug lines, and the outlines of the engine's cloths and ropes, reach the
// renderer's line list once per rendered frame.
#include <gtest/gtest.h>

#include <vector>

#include "app/DebugLineHandoff.h"
#include "app/GameModule.h"
#include "rhi/ClothManager.h"
#include "rhi/Renderer.h"
#include "rhi/RopeManager.h"

namespace {

using nyra::app::DebugLine;

// Stands in for a game module: it hands out a fixed set of lines and counts how often it is asked.
// It appends to `out`, as the list may be shared with other sources of lines.
class LinesModule final : public nyra::app::GameModule {
public:
    std::vector<DebugLine> lines;
    int calls = 0;
    bool Initialize(const nyra::app::GameModuleContext&) override { return true; }
    void FixedUpdate(double) override {}
    void Update() override {}
    void CollectDebugLines(std::vector<DebugLine>& out) override {
        ++calls;
        out.insert(out.end(), lines.begin(), lines.end());
    }
    void Shutdown() override {}
};

// The line at 9 is left over from before the call and must be gone afterwards. Cloth and ropes may
// be null.
TEST(DebugLineHandoff, ModuleLinesReplaceTheRenderersListWithTheirEndsAndColours) {
    nyra::rhi::Renderer renderer;
    renderer.debugLines.push_back({glm::vec3(9.0f), glm::vec3(9.0f), glm::vec4(1.0f)});
    LinesModule module;
    module.lines = {{{1, 2, 3}, {4, 5, 6}, {0.1f, 0.2f, 0.3f, 0.4f}}, {{-1, 0, 0}, {1, 0, 0}, {1, 0, 0, 1}}};
    nyra::app::HandDebugLinesToRenderer(&module, nullptr, nullptr, renderer);
    EXPECT_EQ(module.calls, 1);
    ASSERT_EQ(renderer.debugLines.size(), 2u);
    EXPECT_EQ(renderer.debugLines[0].a, glm::vec3(1, 2, 3));
    EXPECT_EQ(renderer.debugLines[0].b, glm::vec3(4, 5, 6));
    EXPECT_EQ(renderer.debugLines[0].color, glm::vec4(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(renderer.debugLines[1].a, glm::vec3(-1, 0, 0));
    EXPECT_EQ(renderer.debugLines[1].color, glm::vec4(1, 0, 0, 1));
}

// When nothing is collected the old list stays, rather than being cleared. The module is still
// asked once; the second call has no module to ask, so the count remains 1.
TEST(DebugLineHandoff, NoLinesOrNoModuleLeaveTheListAsItWas) {
    nyra::rhi::Renderer renderer;
    renderer.debugLines.push_back({glm::vec3(9.0f), glm::vec3(8.0f), glm::vec4(1.0f)});
    LinesModule empty;
    nyra::rhi::ClothManager noCloths;
    nyra::rhi::RopeManager noRopes;
    nyra::app::HandDebugLinesToRenderer(&empty, &noCloths, &noRopes, renderer);
    nyra::app::HandDebugLinesToRenderer(nullptr, nullptr, nullptr, renderer);
    EXPECT_EQ(empty.calls, 1);
    ASSERT_EQ(renderer.debugLines.size(), 1u);
    EXPECT_EQ(renderer.debugLines[0].b, glm::vec3(8.0f));
}

// The order in the list is fixed: the module's lines, then the cloth's, then the ropes'. The index
// checks below depend on it.
TEST(DebugLineHandoff, ClothGridAndRopeChainFollowTheModulesLines) {
    nyra::rhi::ClothManager cloth;
    ASSERT_EQ(cloth.AddCloth(3, 3, glm::vec3(0.0f, 3.0f, 0.0f), 0.5f, 1.0f, 0.0f, 1, true), 0u);
    nyra::rhi::RopeManager ropes;
    ASSERT_EQ(ropes.AddRope(glm::vec3(0.0f), glm::vec3(4.0f, 0.0f, 0.0f), 5, 1.0f, 0.0f, 1, true), 0u);
    // A rope of one point draws nothing.
    nyra::rhi::Rope single;
    // Added straight to the list, after the five-point rope, so a stray line from it would raise
    // the total above 17.
    single.particles.resize(1);
    ropes.ropes.push_back(single);
    LinesModule module;
    module.lines = {{{1, 2, 3}, {4, 5, 6}, {0.1f, 0.2f, 0.3f, 0.4f}}};
    nyra::rhi::Renderer renderer;
    nyra::app::HandDebugLinesToRenderer(&module, &cloth, &ropes, renderer);
    // One module line, 12 cloth lines (6 across, 6 down) and 4 rope lines.
    ASSERT_EQ(renderer.debugLines.size(), 1u + 12u + 4u);
    EXPECT_EQ(renderer.debugLines[0].a, glm::vec3(1, 2, 3));
    // Particles are stored row by row, so (x, y) sits at y * 3 + x: particle 3 lies one row below
    // particle 0, and the last cloth line joins (1, 2) at 7 to (2, 2) at 8.
    const auto& p = cloth.cloths[0].particles;
    // Row by row: from (0, 0) to its right, then down; the last point (2, 2) has neither.
    EXPECT_EQ(renderer.debugLines[1].a, p[0].position);
    EXPECT_EQ(renderer.debugLines[1].b, p[1].position);
    EXPECT_EQ(renderer.debugLines[2].a, p[0].position);
    EXPECT_EQ(renderer.debugLines[2].b, p[3].position);
    EXPECT_EQ(renderer.debugLines[12].a, p[7].position);
    EXPECT_EQ(renderer.debugLines[12].b, p[8].position);
    for (size_t i = 1; i <= 12; ++i) EXPECT_EQ(renderer.debugLines[i].color, glm::vec4(0.9f, 0.9f, 0.9f, 0.8f)) << i;
    for (size_t i = 13; i < 17; ++i) {
        EXPECT_EQ(renderer.debugLines[i].a, ropes.ropes[0].particles[i - 13].position) << i;
        EXPECT_EQ(renderer.debugLines[i].b, ropes.ropes[0].particles[i - 12].position) << i;
        EXPECT_EQ(renderer.debugLines[i].color, glm::vec4(0.8f, 0.6f, 0.2f, 1.0f)) << i;
    }
}

TEST(DebugLineHandoff, ClothAndRopesDrawWithoutAModule) {
    nyra::rhi::ClothManager cloth;
    // Two columns and three rows: each row has one line across, making 3, and each column two
    // lines down, making 4.
    cloth.AddCloth(2, 3, glm::vec3(0.0f), 1.0f, 1.0f, 0.0f, 1, false);
    nyra::rhi::RopeManager ropes;
    nyra::rhi::Renderer renderer;
    renderer.debugLines.push_back({glm::vec3(9.0f), glm::vec3(8.0f), glm::vec4(1.0f)});
    nyra::app::HandDebugLinesToRenderer(nullptr, &cloth, &ropes, renderer);
    // 2 x 3: three lines across and four down replace the old list.
    ASSERT_EQ(renderer.debugLines.size(), 7u);
    EXPECT_NE(renderer.debugLines[0].b, glm::vec3(8.0f));
    // A hand-edited cloth that holds fewer particles than its grid names draws what it holds.
    cloth.cloths[0].particles.resize(3);
    std::vector<DebugLine> lines;
    // Only indices 0 to 2 are left. The missing point (1, 1) would be index 3, so the two lines
    // that end there are dropped, as are those to the third row.
    nyra::app::AppendClothAndRopeLines(&cloth, nullptr, lines);
    EXPECT_EQ(lines.size(), 2u); // (0, 0)-(1, 0) and (0, 0)-(0, 1)
}

} // namespace
