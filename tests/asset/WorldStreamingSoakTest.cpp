// A camera path across 200 cells whose files come from a pak: every entity streamed in is
// streamed out again and the World ends with the entities it started with.
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "asset/PakWriter.h"
#include "core/VirtualFileSystem.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"
#include "world/WorldStreaming.h"

using namespace nyra;

namespace {

constexpr int32_t kColumns = 20;
constexpr int32_t kRows = 10;

int EntitiesOfCell(int32_t x, int32_t y) { return 1 + (x * 7 + y * 3) % 5; }

std::string CellJson(int32_t x, int32_t y) {
    std::string entities;
    for (int i = 0; i < EntitiesOfCell(x, y); ++i) {
        if (i) entities += ",";
        entities += fmt::format(
            R"({{"id": {}, "Transform": {{"position": [{}, 0, {}], "rotation": [1, 0, 0, 0], "scale": [1, 1, 1]}},
               "MeshComponent": {{"meshID": {}, "materialID": 0, "visible": true}}{}}})",
            i, x * 100 + 10 * i, y * 100 + 50, x * 16 + i, i > 0 ? R"(, "parent": 0)" : "");
    }
    return R"({"version": 2, "entities": [)" + entities + "]}";
}

} // namespace

TEST(WorldStreamingSoak, CameraPathAcrossTwoHundredCellsFromAPak) {
    test::TempDir dir;
    asset::PakWriter writer;
    int total = 0;
    for (int32_t y = 0; y < kRows; ++y) {
        for (int32_t x = 0; x < kColumns; ++x) {
            const std::string json = CellJson(x, y);
            writer.AddBytes("world/cells/" + core::CellFileName(x, y), std::vector<uint8_t>(json.begin(), json.end()));
            total += EntitiesOfCell(x, y);
        }
    }
    writer.SetCompress(true);
    ASSERT_TRUE(writer.Write(dir / "cells.pak"));
    ASSERT_TRUE(core::VirtualFileSystem::Get().MountPak(dir / "cells.pak"));

    core::World world;
    for (int i = 0; i < 3; ++i) world.AddComponent(world.CreateEntity(), Transform{});
    const int32_t start = world.LiveCount();

    core::WorldStreaming streaming;
    streaming.Enable("world/cells/", 100.0f, 1);
    std::set<std::pair<int32_t, int32_t>> seen;
    int32_t most = start;
    // A snake through every row, two frames per cell and a few at each turn.
    for (int32_t y = 0; y < kRows; ++y) {
        for (int32_t step = 0; step < kColumns; ++step) {
            const int32_t x = y % 2 == 0 ? step : kColumns - 1 - step;
            for (int frame = 0; frame < 2; ++frame) {
                streaming.Tick(world, {x * 100.0f + 50.0f, 3.0f, y * 100.0f + 50.0f});
                most = std::max(most, world.LiveCount());
                for (const core::LoadedCellInfo& cell : streaming.GetLoadedCells()) seen.insert({cell.x, cell.y});
            }
        }
    }
    // Far away from the level, where no cell exists: everything streams out.
    for (int frame = 0; frame < 40; ++frame) streaming.Tick(world, {-50000.0f, 0.0f, -50000.0f});

    for (int32_t y = 0; y < kRows; ++y)
        for (int32_t x = 0; x < kColumns; ++x) EXPECT_EQ(seen.count({x, y}), 1u) << x << "," << y;
    EXPECT_EQ(streaming.EntitiesStreamedIn(), streaming.EntitiesStreamedOut());
    EXPECT_GE(streaming.EntitiesStreamedIn(), static_cast<uint64_t>(total));
    EXPECT_EQ(streaming.TrackedEntityCount(), 0u);
    EXPECT_EQ(world.LiveCount(), start);
    // Never more than the ring's nine cells (plus one row of slack while a border is crossed).
    EXPECT_LE(most, start + 15 * 5);
    int32_t meshes = 0;
    world.Each<MeshComponent>([&](EntityID, MeshComponent&) { ++meshes; });
    EXPECT_EQ(meshes, 0);

    streaming.Disable(world);
    EXPECT_EQ(world.LiveCount(), start);
}
