/*
 * Tests how streaming loads cell files of entities around a camera and takes them out again.
 * Enable sets directory, cell size, ring and source without touching a world; Tick then loads and
 * unloads cells for the camera position, a few per call, and Disable destroys what is still
 * tracked. Most cases write small cell files into a temporary directory, tick until no cell
 * operation is pending, and compare live entity counts with the streamer's own records. Others
 * check path building, the console command, texture mip requests by distance, and the request
 * queue and cache behind cell loads.
 */
#include "world/WorldStreaming.h"

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/Console.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

using namespace nyra;
using core::CellSource;
using core::WorldStreaming;

namespace {

// A cell file with `count` entities near the cell's centre, each with a mesh.
std::string CellJson(int32_t x, int32_t y, int count, float cellSize = 100.0f) {
    std::string entities;
    for (int i = 0; i < count; ++i) {
        if (i) entities += ",";
        // Doubled braces are fmt's escape for literal ones. For cell (-1, 0) with size 100, entity
        // 0 is named "c-1_0_0", sits at x = -50, z = 50, and has mesh 100; tests find entities by
        // that name and mesh number.
        entities += fmt::format(
            R"({{"id": {}, "Name": "c{}_{}_{}", "Transform": {{"position": [{}, 0, {}], "rotation": [1, 0, 0, 0], "scale": [1, 1, 1]}},
               "MeshComponent": {{"meshID": {}, "materialID": 0, "visible": true}}}})",
            i, x, y, i, (x + 0.5f) * cellSize, (y + 0.5f) * cellSize, 100 + i);
    }
    // This string does not pass through fmt, so its braces are single. A count of 0 still gives a
    // valid file with an empty entities array.
    return R"({"version": 2, "entities": [)" + entities + "]}";
}

// Takes the file name from CellFileName, so the files land where the streamer looks for them. The
// positions assume the default cell size of 100.
void WriteCell(const test::TempDir& dir, const std::string& sub, int32_t x, int32_t y, int count) {
    test::WriteTextFile(dir / (sub + "/" + core::CellFileName(x, y)), CellJson(x, y, count));
}

// Ticks until no cell operation is left.
void TickUntilSettled(WorldStreaming& streaming, core::World& world, const glm::vec3& camera) {
    // The pending list is checked after the tick, not before: once settled it is empty, and a
    // camera move shows up there only when a tick has seen it. The cap of 64 keeps a streamer that
    // never settles from hanging the run; the caller's own checks then fail.
    for (int i = 0; i < 64; ++i) {
        streaming.Tick(world, camera);
        if (streaming.Grid().Pending().empty()) break;
    }
}

} // namespace

TEST(WorldStreaming, LoadsTheRingAndUnloadsExactlyTheCellsEntities) {
    test::TempDir dir;
    // Four columns by three rows. A ring of 1 around cell (0, 0) covers columns -1 to 1, so column
    // 2 stays out until the camera moves.
    for (int32_t y = -1; y <= 1; ++y)
        for (int32_t x = -1; x <= 2; ++x) WriteCell(dir, "cells", x, y, 2);
    test::LogCapture log;
    core::World world;
    const EntityID before = world.CreateEntity();
    WorldStreaming streaming;
    streaming.Enable(dir / "cells/", 100.0f, 1, CellSource::User);
    // The directory was given with a trailing slash, but it is logged and kept without one.
    EXPECT_TRUE(log.Contains("[App] World streaming enabled: cellDir='" + (dir / "cells") + "' cellSize=100 ring=1"));

    // A single tick, so that the budget shows: 4 of the 9 cells in the ring are in, and the rest
    // need further ticks.
    streaming.Tick(world, {50, 0, 50});
    EXPECT_EQ(streaming.GetLoadedCells().size(), 4u);  // the per-frame budget
    TickUntilSettled(streaming, world, {50, 0, 50});
    EXPECT_EQ(streaming.GetLoadedCells().size(), 9u);
    EXPECT_EQ(world.LiveCount(), 1 + 18);
    EXPECT_TRUE(log.Contains("[App] Streamed in cell (0,0) - 2 entities"));

    // Gameplay adds an entity and destroys one of cell (-1, 0)'s.
    const EntityID gameplay = world.CreateEntity();
    world.AddComponent(gameplay, Transform{});
    // The id is noted during the walk and destroyed after it, so the world does not change while
    // Each is iterating.
    EntityID victim{};
    world.Each<Name>([&](EntityID id, Name& name) {
        if (name.View() == "c-1_0_0") victim = id;
    });
    ASSERT_TRUE(world.IsAlive(victim));
    world.DestroyEntity(victim);

    TickUntilSettled(streaming, world, {150, 0, 50});  // one cell over: column -1 leaves
    EXPECT_EQ(streaming.GetLoadedCells().size(), 9u);
    // The logged count is the number recorded when the cell was loaded, so it is still 2 although
    // one of them has already been destroyed.
    EXPECT_TRUE(log.Contains("[App] Streamed out cell (-1,0) - 2 entities"));
    EXPECT_TRUE(world.IsAlive(gameplay));
    EXPECT_TRUE(world.IsAlive(before));
    // The 2 are `before` and `gameplay`. Three cells of 2 come in and three leave, but the victim
    // is already gone, so unloading destroys 5: 2 + 18 - 1 + 6 - 5 = 20.
    EXPECT_EQ(world.LiveCount(), 2 + 18 - 1 + 6 - 5);  // column 2 in, column -1 out
    EXPECT_EQ(streaming.EntitiesStreamedOut(), 5u);  // the destroyed one is skipped

    // Disable clears the cells at once, without a tick, and leaves the two entities that streaming
    // did not create.
    streaming.Disable(world);
    EXPECT_FALSE(streaming.IsEnabled());
    EXPECT_EQ(world.LiveCount(), 2);
    EXPECT_EQ(streaming.TrackedEntityCount(), 0u);
    EXPECT_TRUE(streaming.GetLoadedCells().empty());
}

TEST(WorldStreaming, MissingAndBrokenCellsCountAsLoadedAndEmpty) {
    test::TempDir dir;
    test::WriteTextFile(dir / "c/cell_0_0.json", "{ not json");
    test::WriteTextFile(dir / "c/cell_1_0.json", R"({"version": 2})");
    test::LogCapture log;
    core::World world;
    WorldStreaming streaming;
    streaming.Enable(dir / "c", 100.0f, 0, CellSource::User);
    // With ring 0 each camera wants exactly one cell: (0,0) is not JSON, (1,0) has no entities
    // array, (2,0) has no file. One tick both drops the old cell and takes in the new one.
    for (const glm::vec3& camera : {glm::vec3(50, 0, 50), glm::vec3(150, 0, 50), glm::vec3(250, 0, 50)}) {
        streaming.Tick(world, camera);
        ASSERT_EQ(streaming.GetLoadedCells().size(), 1u);
        EXPECT_EQ(streaming.GetLoadedCells()[0].entityCount, 0);
    }
    EXPECT_EQ(log.Count("Failed to parse JSON '" + (dir / "c/cell_0_0.json") + "'"), 1u);
    EXPECT_EQ(log.Count("Scene file has no entities array"), 1u);
    EXPECT_EQ(log.Count("cell_2_0"), 0u);  // a missing file is no error
    EXPECT_EQ(world.LiveCount(), 0);
}

TEST(WorldStreaming, EnableWhileEnabledLeaksNoEntities) {
    test::TempDir dir;
    for (int32_t y = -1; y <= 1; ++y)
        for (int32_t x = -1; x <= 1; ++x) {
            WriteCell(dir, "a", x, y, 3);
            WriteCell(dir, "b", x, y, 1);
        }
    core::World world;
    WorldStreaming streaming;
    streaming.Enable(dir / "a", 100.0f, 1, CellSource::User);
    TickUntilSettled(streaming, world, {50, 0, 50});
    // Nine cells of 3 entities.
    ASSERT_EQ(world.LiveCount(), 27);

    // The same cells with a smaller ring: the centre cell stays, the others unload.
    streaming.Enable(dir / "a", 100.0f, 0, CellSource::User);
    TickUntilSettled(streaming, world, {50, 0, 50});
    EXPECT_EQ(world.LiveCount(), 3);
    EXPECT_EQ(streaming.GetLoadedCells().size(), 1u);

    // Another directory: the old cells go, the new ones come.
    streaming.Enable(dir / "b", 100.0f, 1, CellSource::User);
    // Enable is given no world and so cannot destroy anything. The centre cell's 3 entities from
    // the first directory stay tracked until a call that has the world releases them.
    EXPECT_EQ(streaming.TrackedEntityCount(), 3u);
    TickUntilSettled(streaming, world, {50, 0, 50});
    // Nine cells of 1 entity. Had the old centre cell been taken for the new one, the count would
    // be 3 + 8 = 11.
    EXPECT_EQ(world.LiveCount(), 9);
    EXPECT_EQ(streaming.TrackedEntityCount(), 9u);

    // Another cell size, then off: nothing of either directory is left behind.
    streaming.Enable(dir / "b", 50.0f, 1, CellSource::User);
    // No tick runs between Enable and Disable, so Disable itself has to release the cells left
    // over from the previous settings.
    streaming.Disable(world);
    EXPECT_EQ(world.LiveCount(), 0);
}

TEST(WorldStreaming, CellPaths) {
    struct Case {
        const char* directory;
        int32_t x;
        int32_t y;
        const char* path;
    };
    // Trailing slashes and backslashes are stripped as a run, while a backslash inside the path
    // stays. A directory that ends up empty adds no separator, so "/" gives a relative path, not
    // one at the root.
    const Case cases[] = {
        {"cells/", 0, 0, "cells/cell_0_0.json"},
        {"levels\\big//\\", -2, 5, "levels\\big/cell_-2_5.json"},
        {"", 3, -4, "cell_3_-4.json"},
        {"/", 1, 1, "cell_1_1.json"},
    };
    for (const Case& c : cases) {
        WorldStreaming streaming;
        streaming.Enable(c.directory, 100.0f, 1);
        EXPECT_EQ(streaming.CellPath(c.x, c.y), c.path) << c.directory;
    }
}

TEST(WorldStreaming, ConsoleCommand) {
    test::LogCapture log;
    WorldStreaming streaming;
    core::RegisterWorldStreamCommand(streaming);
    auto& console = core::ConsoleSystem::Get();
    // Without arguments the command reports the state and its usage, and does not switch streaming
    // on.
    EXPECT_EQ(console.Execute("r.worldstream"), "r.worldstream disabled (usage: r.worldstream <cellDir> [cellSize] [ring])");
    EXPECT_FALSE(streaming.IsEnabled());
    struct Case {
        const char* line;
        const char* reply;
        const char* directory;
        float cellSize;
        int32_t ring;
    };
    // Text that is no number, nan, and values out of range for the type fall back to the defaults,
    // size 100 and ring 1. A numeric prefix counts, so "25.5xyz" is 25.5. Numbers that parse but
    // lie outside the grid's limits are clamped: 0 and -4 become kMinCellSize and 0. The reply
    // repeats the directory as typed, while the stored one loses its slash.
    const Case cases[] = {
        {"r.worldstream cells abc 2", "r.worldstream enabled: cells", "cells", 100.0f, 2},
        {"r.worldstream cells/ 50", "r.worldstream enabled: cells/", "cells", 50.0f, 1},
        {"r.worldstream cells 25.5xyz 3q", "r.worldstream enabled: cells", "cells", 25.5f, 3},
        {"r.worldstream cells 1e99 99999999999", "r.worldstream enabled: cells", "cells", 100.0f, 1},
        {"r.worldstream cells 0 -4", "r.worldstream enabled: cells", "cells", core::CellGrid::kMinCellSize, 0},
        {"r.worldstream cells nan 2000000000", "r.worldstream enabled: cells", "cells", 100.0f, core::CellGrid::kMaxRing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(console.Execute(c.line), c.reply);
        EXPECT_TRUE(streaming.IsEnabled());
        EXPECT_EQ(streaming.CellDirectory(), c.directory);
        EXPECT_EQ(streaming.Grid().CellSize(), c.cellSize);
        EXPECT_EQ(streaming.Grid().Ring(), c.ring);
    }
    // The log line shows the values as requested, before the grid clamps them.
    EXPECT_TRUE(log.Contains("cellDir='cells' cellSize=0 ring=-4"));
    EXPECT_TRUE(log.Contains("ring 2000000000 is too large"));
    EXPECT_EQ(console.Execute("r.worldstream"), "r.worldstream enabled (usage: r.worldstream <cellDir> [cellSize] [ring])");
}

TEST(WorldStreaming, TextureMipRequestsByDistance) {
    core::World world;
    struct Mesh {
        glm::vec3 position;
        uint32_t meshId;
        bool visible;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The distances from the origin are 5, 100, 400 and 1000. The hidden mesh and the one at a NaN
    // position must produce no request.
    const Mesh meshes[] = {
        {{5, 0, 0}, 11, true}, {{0, 100, 0}, 12, true}, {{0, 0, -400}, 13, true},
        {{1000, 0, 0}, 14, true}, {{30, 0, 0}, 15, false}, {{nan, 0, 0}, 16, true},
    };
    for (const Mesh& m : meshes) {
        const EntityID e = world.CreateEntity();
        Transform t;
        t.position = m.position;
        world.AddComponent(e, t);
        world.AddComponent(e, MeshComponent{m.meshId, 0, m.visible, true});
    }
    struct Request {
        int32_t id;
        uint32_t mip;
        float priority;
    };
    std::vector<Request> streamed;
    WorldStreaming streaming;
    streaming.SetTextureStreamHooks({[&](int32_t id, uint32_t mip, float priority) {
                                         streamed.push_back({id, mip, priority});
                                     },
                                     nullptr});
    streaming.RequestTextureMips(world, {0, 0, 0});
    // (mesh, queue mip, bytes, streamer mip)
    const std::tuple<int32_t, int32_t, uint64_t, uint32_t> expected[] = {
        {11, 0, 1048576, 2}, {12, 2, 262144, 4}, {13, 3, 131072, 5}, {14, 3, 131072, 5}};
    ASSERT_EQ(streamed.size(), 4u);
    auto& mips = streaming.MipRequests();
    for (size_t i = 0; i < 4; ++i) {
        const auto& [id, mip, bytes, streamerMip] = expected[i];
        const core::TextureMipEntry* entry = mips.Find(id, mip);
        ASSERT_NE(entry, nullptr) << id;
        EXPECT_EQ(entry->bytes, bytes);
        EXPECT_EQ(entry->state, 1);
        EXPECT_EQ(streamed[i].id, id);
        EXPECT_EQ(streamed[i].mip, streamerMip);
    }
    // The priority is the distance to the camera, here 100 along y.
    EXPECT_FLOAT_EQ(streamed[1].priority, 100.0f);
    // Requested again every frame, each pair waits once.
    streaming.RequestTextureMips(world, {0, 0, 0});
    EXPECT_EQ(mips.QueuedCount(), 4u);
    EXPECT_EQ(mips.Front()->textureId, 14);  // the farthest is served first
}

TEST(WorldStreaming, CameraThatIsNotFiniteMovesNothing) {
    test::TempDir dir;
    WriteCell(dir, "c", 0, 0, 1);
    test::LogCapture log;
    core::World world;
    WorldStreaming streaming;
    int pumps = 0;
    streaming.SetTextureStreamHooks({nullptr, [&](uint32_t budget) {
                                         EXPECT_EQ(budget, 4u);
                                         ++pumps;
                                     }});
    streaming.Enable(dir / "c", 100.0f, 0, CellSource::User);
    streaming.Tick(world, {50, 0, 50});
    ASSERT_EQ(world.LiveCount(), 1);
    const float inf = std::numeric_limits<float>::infinity();
    // The bad position must neither unload the cell nor load another, and the warning appears once
    // for the three ticks.
    for (int i = 0; i < 3; ++i) streaming.Tick(world, {inf, 0, -inf});
    EXPECT_EQ(world.LiveCount(), 1);
    EXPECT_EQ(streaming.GetLoadedCells().size(), 1u);
    EXPECT_EQ(log.Count("is not finite"), 1u);
    // One finite tick and three others: the texture pump runs even when the camera is rejected.
    EXPECT_EQ(pumps, 4);
}

TEST(WorldStreaming, CellLoadsGoThroughTheRequestQueueAndCache) {
    test::TempDir dir;
    for (int32_t x = 0; x < 3; ++x) WriteCell(dir, "c", x, 0, 1);
    core::World world;
    WorldStreaming streaming;
    streaming.Enable(dir / "c", 100.0f, 0, CellSource::User);
    for (int32_t x = 0; x < 3; ++x) streaming.Tick(world, {x * 100.0f + 50.0f, 0, 50});
    // The camera stays put; this fourth tick just lets a release that is under way finish.
    streaming.Tick(world, {250, 0, 50});
    const auto& requests = streaming.Requests();
    EXPECT_EQ(requests.completedOk, 3u);
    EXPECT_EQ(requests.loaderCalls, 1u);  // every cell request shares one key
    EXPECT_EQ(requests.cacheHits, 2u);
    EXPECT_EQ(streaming.Cache().Size(), 1u);
    // Three released entities, three frames each.
    EXPECT_EQ(streaming.EntitiesStreamedOut(), 2u);
    // Cell 0's entity left in the second tick and cell 1's in the third, while cell 2 is still
    // loaded. By the fourth tick only the first has had its three frames.
    EXPECT_EQ(streaming.ReleasesCompleted(), 1u);
}

TEST(WorldStreaming, CustomCellLoaderRecordsOnlyLiveEntitiesOnce) {
    test::TempDir dir;
    WriteCell(dir, "c", 0, 0, 1);
    core::World world;
    WorldStreaming streaming;
    streaming.SetCellFileLoader([](core::World& w, const std::string&, CellSource, std::vector<EntityID>& created) {
        const EntityID kept = w.CreateEntity();
        const EntityID gone = w.CreateEntity();
        w.DestroyEntity(gone);
        // One id is listed twice and one is dead. Just `kept` may be recorded, or the cell's count
        // and the later unload would be wrong.
        created = {kept, gone, kept};
        return true;
    });
    streaming.Enable(dir / "c", 100.0f, 0, CellSource::User);
    streaming.Tick(world, {50, 0, 50});
    ASSERT_EQ(streaming.GetLoadedCells().size(), 1u);
    EXPECT_EQ(streaming.GetLoadedCells()[0].entityCount, 1);
    streaming.Disable(world);
    EXPECT_EQ(world.LiveCount(), 0);

    // An empty loader brings back the scene reader.
    streaming.SetCellFileLoader(nullptr);
    streaming.Enable(dir / "c", 100.0f, 0, CellSource::User);
    streaming.Tick(world, {50, 0, 50});
    EXPECT_EQ(world.LiveCount(), 1);
    // Indices are reused last freed first: `gone` gave up its index before Disable freed `kept`'s,
    // so the scene reader's entity takes index 0. Mesh 100 shows that it came from the cell file.
    EXPECT_EQ(world.GetComponent<MeshComponent>(world.EntityAtIndex(0))->meshID, 100u);
}

TEST(WorldStreaming, AfterASceneChangeTheCellsAroundTheCameraStreamInAgain) {
    test::TempDir dir;
    for (int32_t y = -1; y <= 1; ++y)
        for (int32_t x = -1; x <= 1; ++x) WriteCell(dir, "cells", x, y, 1);
    core::World world;
    WorldStreaming streaming;
    streaming.Enable(dir / "cells", 100.0f, 1, CellSource::User);
    TickUntilSettled(streaming, world, {50, 0, 50});
    ASSERT_EQ(world.LiveCount(), 9u);

    // The scene change destroys every entity with a Transform, the cells' among them.
    std::vector<EntityID> scene;
    world.Each<Transform>([&](EntityID id, Transform&) { scene.push_back(id); });
    for (EntityID id : scene) world.DestroyEntity(id);
    // Drops the cell records without destroying anything, since the entities are already dead, and
    // keeps the settings. Without it the nine cells would still count as loaded and would not be
    // read again.
    streaming.ForgetCells();
    EXPECT_TRUE(streaming.GetLoadedCells().empty());
    EXPECT_EQ(streaming.TrackedEntityCount(), 0u);
    EXPECT_TRUE(streaming.IsEnabled());
    EXPECT_EQ(streaming.CellDirectory(), dir / "cells");
    EXPECT_EQ(streaming.Grid().CellSize(), 100.0f);
    EXPECT_EQ(streaming.Grid().Ring(), 1);

    // Capturing starts after the first load, so the "Streamed in" line below can come only from
    // the second.
    test::LogCapture log;
    TickUntilSettled(streaming, world, {50, 0, 50});
    EXPECT_EQ(streaming.GetLoadedCells().size(), 9u);
    EXPECT_EQ(world.LiveCount(), 9u);
    EXPECT_TRUE(log.Contains("[App] Streamed in cell (0,0) - 1 entities"));
    EXPECT_FALSE(log.Contains("Streamed out")) << "the cells' entities were already gone";
}
