// A game module's debug lines reach the renderer's line list once per rendered frame.
#include <gtest/gtest.h>

#include <vector>

#include "app/DebugLineHandoff.h"
#include "app/GameModule.h"
#include "rhi/Renderer.h"

namespace {

using nyra::app::DebugLine;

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

TEST(DebugLineHandoff, ModuleLinesReplaceTheRenderersListWithTheirEndsAndColours) {
    nyra::rhi::Renderer renderer;
    renderer.debugLines.push_back({glm::vec3(9.0f), glm::vec3(9.0f), glm::vec4(1.0f)});
    LinesModule module;
    module.lines = {{{1, 2, 3}, {4, 5, 6}, {0.1f, 0.2f, 0.3f, 0.4f}}, {{-1, 0, 0}, {1, 0, 0}, {1, 0, 0, 1}}};
    nyra::app::HandDebugLinesToRenderer(&module, renderer);
    EXPECT_EQ(module.calls, 1);
    ASSERT_EQ(renderer.debugLines.size(), 2u);
    EXPECT_EQ(renderer.debugLines[0].a, glm::vec3(1, 2, 3));
    EXPECT_EQ(renderer.debugLines[0].b, glm::vec3(4, 5, 6));
    EXPECT_EQ(renderer.debugLines[0].color, glm::vec4(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(renderer.debugLines[1].a, glm::vec3(-1, 0, 0));
    EXPECT_EQ(renderer.debugLines[1].color, glm::vec4(1, 0, 0, 1));
}

TEST(DebugLineHandoff, NoLinesOrNoModuleLeaveTheListAsItWas) {
    nyra::rhi::Renderer renderer;
    renderer.debugLines.push_back({glm::vec3(9.0f), glm::vec3(8.0f), glm::vec4(1.0f)});
    LinesModule empty;
    nyra::app::HandDebugLinesToRenderer(&empty, renderer);
    nyra::app::HandDebugLinesToRenderer(nullptr, renderer);
    EXPECT_EQ(empty.calls, 1);
    ASSERT_EQ(renderer.debugLines.size(), 1u);
    EXPECT_EQ(renderer.debugLines[0].b, glm::vec3(8.0f));
}

} // namespace
