// The runtime virtual texture and lightmap commands on a renderer without a device: replies,
// argument edge cases, and the page table and cache they drive.
#include "rhi/private/renderer/terrain/RVTCommands.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/Console.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/terrain/RVTFeedback.h"

namespace nyra::rhi {
namespace {

// Runs the virtual texture, lightmap and test terrain commands as console lines and checks both
// the reply text and the renderer state behind it. Each test gets a fresh Renderer without a
// device, whose registration call makes the commands reachable through the global console. State
// then flows from a console line into public fields of the renderer, such as the page table, which
// the tests read and sometimes set by hand. One test swaps in its own renderer, because the atlas
// size has to be chosen before registration.
class RVTCommands : public ::testing::Test {
protected:
    void SetUp() override {
        renderer = std::make_unique<Renderer>();
        renderer->RegisterCommandsWithoutDevice();
    }
    static std::string Run(const std::string& line) { return core::ConsoleSystem::Get().Execute(line); }
    std::unique_ptr<Renderer> renderer;
};

TEST_F(RVTCommands, SwitchesAndCadenceStartOff) {
    EXPECT_EQ(Run("r.rvt.enabled"), "r.rvt.enabled = 0");
    EXPECT_EQ(Run("r.lightmap.enabled"), "r.lightmap.enabled = 0");
    EXPECT_EQ(Run("r.rvt.visualize"), "r.rvt.visualize = 0 (frames per log)");
    EXPECT_EQ(Run("r.rvt.enabled 1"), "r.rvt.enabled = 1");
    EXPECT_TRUE(renderer->rvtSamplingEnabled);
    // Text other than "0" switches a flag on, so "yes" reads as 1.
    EXPECT_EQ(Run("r.lightmap.enabled yes"), "r.lightmap.enabled = 1");
    EXPECT_TRUE(renderer->lightmapEnabled);
    // Negative values are raised to 0, and text that is not a number counts as 0 instead of giving
    // a usage reply.
    const std::pair<const char*, const char*> cadence[] = {
        {"r.rvt.visualize 30", "r.rvt.visualize = 30 (frames per log)"},
        {"r.rvt.visualize -5", "r.rvt.visualize = 0 (frames per log)"},
        {"r.rvt.visualize 7", "r.rvt.visualize = 7 (frames per log)"},
        {"r.rvt.visualize abc", "r.rvt.visualize = 0 (frames per log)"},
    };
    for (const auto& [line, reply] : cadence) EXPECT_EQ(Run(line), reply) << line;
}

TEST_F(RVTCommands, RequestFillsSlotZeroOnce) {
    EXPECT_EQ(Run("r.rvt.request 3"), "usage: r.rvt.request <pageX> <pageY>");
    EXPECT_EQ(Run("r.rvt.request 3 y"), "usage: r.rvt.request <pageX> <pageY>");
    EXPECT_EQ(Run("r.rvt.stats"), "r.rvt.stats: resident=0 pending=0 free=1024");
    EXPECT_EQ(Run("r.rvt.request 3 5"), "r.rvt.request: page (3, 5) requested; resident=1 free=1023");
    // The table is 256 pages wide, so page (3, 5) is entry 5 * 256 + 3 = 1283. A resident entry
    // has 0xFF in its top byte and the slot in its low bits: slot 0 here and slot 1 for the next
    // page. Zero means not resident.
    EXPECT_EQ(renderer->rvt->pageTable[5 * 256 + 3], 0xFF000000u);
    // A page that is already resident takes no second slot, so the counts stay at 1 and 1023.
    EXPECT_EQ(Run("r.rvt.request 3 5"), "r.rvt.request: page (3, 5) requested; resident=1 free=1023");
    EXPECT_EQ(Run("r.rvt.request 4 5"), "r.rvt.request: page (4, 5) requested; resident=2 free=1022");
    EXPECT_EQ(renderer->rvt->pageTable[5 * 256 + 4], 0xFF000001u);
    // Cleared by hand, since the requests also touch the table; the check below then shows that
    // invalidating sets it.
    renderer->rvt->pageTableDirty = false;
    EXPECT_EQ(Run("r.rvt.invalidate"), "r.rvt.invalidate: cache cleared");
    EXPECT_EQ(renderer->rvt->pageTable[5 * 256 + 3], 0u);
    EXPECT_TRUE(renderer->rvt->pageTableDirty);
    EXPECT_EQ(Run("r.rvt.stats"), "r.rvt.stats: resident=0 pending=0 free=1024");
}

TEST_F(RVTCommands, FeedbackDemoGoesThroughTheDecoder) {
    EXPECT_EQ(Run("r.rvt.feedback.demo 1"), "usage: r.rvt.feedback.demo <pageX> <pageY>");
    EXPECT_EQ(Run("r.rvt.feedback.demo 1 2"), "r.rvt.feedback.demo: feedback infra not initialised");
    uint32_t ring[4] = {0, 0, 0, 0};
    // A local array takes the place of the mapped feedback memory, so the demo can write a texel
    // and decode it without a device.
    renderer->rvtFeedbackMapped = ring;
    EXPECT_EQ(Run("r.rvt.feedback.demo 300 2"), "r.rvt.feedback.demo: requested (300, 2); resident=1 free=1023");
    EXPECT_EQ(ring[0], 0u) << "the texel is cleared again";
    // 300 & 255 = 44, so the page lands in entry 2 * 256 + 44 = 556, although the reply still
    // prints the 300 that was typed.
    EXPECT_EQ(renderer->rvt->pageTable[2 * 256 + 44], 0xFF000000u) << "300 is masked to 8 bits";
    EXPECT_EQ(Run("r.rvt.feedback.demo 1 x"), "usage: r.rvt.feedback.demo <pageX> <pageY>");
    // The array dies at the end of this body, before the fixture destroys the renderer, so the
    // pointer must not outlive it.
    renderer->rvtFeedbackMapped = nullptr;
}

TEST_F(RVTCommands, AtlasSizeSetterShapesTheCache) {
    renderer = std::make_unique<Renderer>();
    // The size is set before registration, because that is when the cache is created. 1000 is
    // rounded down to 7 slots of 128, giving 896, and 100 is raised to the minimum of 512.
    renderer->SetRVTAtlasSize(1000);
    EXPECT_EQ(renderer->RVTAtlasSize(), 896u);
    renderer->SetRVTAtlasSize(100);
    EXPECT_EQ(renderer->RVTAtlasSize(), 512u);
    test::LogCapture log;
    renderer->RegisterCommandsWithoutDevice();
    // 512 / 128 = 4 slots a side, 16 in all, which is also the free count of an empty cache.
    EXPECT_TRUE(log.Contains("RVTContext initialized: pageTable 256x256, atlas 512x512 (16 slots of 128px)"));
    EXPECT_EQ(Run("r.rvt.stats"), "r.rvt.stats: resident=0 pending=0 free=16");
    // The commands stay registered after the renderer is gone and must answer without touching it.
    renderer.reset();
    EXPECT_EQ(Run("r.rvt.stats"), "r.rvt.stats: no renderer");
}

} // namespace
} // namespace nyra::rhi

namespace nyra::rhi {
namespace {

// The test landscape is built again only when the switch goes from off to on; only "0" is off.
TEST_F(RVTCommands, TerrainTestSwitchRebuildsOnlyWhenTurnedOn) {
    EXPECT_EQ(Run("r.terrain.test"), "r.terrain.test = 0");
    // Set by hand to act as a landscape that has been built; a cleared flag afterwards means a
    // rebuild was asked for.
    renderer->terrainTestBuilt = true;
    EXPECT_EQ(Run("r.terrain.test on"), "r.terrain.test = 1");
    EXPECT_FALSE(renderer->terrainTestBuilt);
    renderer->terrainTestBuilt = true;
    EXPECT_EQ(Run("r.terrain.test 1"), "r.terrain.test = 1");
    EXPECT_TRUE(renderer->terrainTestBuilt) << "already on: the built landscape stays";
    EXPECT_EQ(Run("r.terrain.test 0"), "r.terrain.test = 0");
    EXPECT_TRUE(renderer->terrainTestBuilt) << "off keeps the landscape in memory";
    EXPECT_EQ(Run("r.terrain.test"), "r.terrain.test = 0");
}

} // namespace
} // namespace nyra::rhi
