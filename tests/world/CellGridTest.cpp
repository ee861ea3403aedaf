/*
 * Drives CellGrid through Configure, Update and PopOps and compares its queue of loads and unloads
 * with cell sets worked out by hand. Update turns the camera position into a cell and queues the
 * difference between the cells wanted around it and those already held; PopOps takes operations
 * off the queue and moves the cell states on. Configure comes before the first Update, and
 * table-driven tests build a fresh grid for each case so that no state carries over. The last test
 * steps a ReleaseQueue tick by tick until its records are ready.
 */
#include "world/CellGrid.h"

#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "world/ReleaseQueue.h"

using namespace nyra;
using core::CellGrid;
using core::CellOp;
using core::CellState;

namespace {

using Cell = std::pair<int32_t, int32_t>;

// The set loses order and would hide a cell queued twice, so tests that care about either look at
// Pending() itself.
std::set<Cell> PendingCells(const CellGrid& grid, bool load) {
    std::set<Cell> cells;
    for (const CellOp& op : grid.Pending()) {
        if (op.load == load) cells.insert({op.x, op.y});
    }
    return cells;
}

// Both ends are inclusive: Square(2, 2, -1, 1) is one column of three cells, and equal bounds on
// both axes give a single cell.
std::set<Cell> Square(int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    std::set<Cell> cells;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) cells.insert({x, y});
    return cells;
}

// Updates at p and pops every operation, so all wanted cells end up loaded.
void Settle(CellGrid& grid, const glm::vec3& p) {
    grid.Update(p);
    // The budget is the queue's own length, read before the pop starts, so nothing is left over.
    grid.PopOps(static_cast<uint32_t>(grid.Pending().size()));
}

} // namespace

TEST(CellGrid, KeyAndFileNameCarryNegativeCoordinates) {
    // x fills the high 32 bits and y the low 32. y must go in as unsigned: a sign-extended -1
    // would set all the high bits and wipe out the x of 1.
    EXPECT_EQ(core::CellKey(1, -1), 0x00000001FFFFFFFFull);
    EXPECT_EQ(core::CellKeyX(core::CellKey(-7, 3)), -7);
    // The low half holds 0xFFFFFFFD here and must come back as a signed -3.
    EXPECT_EQ(core::CellKeyY(core::CellKey(-7, -3)), -3);
    EXPECT_EQ(core::CellFileName(-2, 5), "cell_-2_5.json");
}

TEST(CellGrid, WantedCellsForCameraPosition) {
    struct Case {
        glm::vec3 camera;
        float cellSize;
        int32_t ring;
        std::set<Cell> wanted;
        Cell firstLoad;
    };
    // Cell indices round down, not towards zero: with size 100, x = 150 gives 1, z = -20 gives -1
    // and x = -0.5 gives -1. The camera's z picks the cell's y, and its height plays no part. A
    // ring of 1 around (1, -1) then spans x 0 to 2 and y -2 to 0.
    const Case cases[] = {
        {{150, 7, -20}, 100, 1, Square(0, 2, -2, 0), {1, -1}},
        {{150, 7, -20}, 100, 0, Square(1, 1, -1, -1), {1, -1}},
        {{-0.5f, 0, 0.5f}, 100, 1, Square(-2, 0, -1, 1), {-1, 0}},
        {{10, 0, 10}, 100, 2, Square(-2, 2, -2, 2), {0, 0}},
        {{260, 0, 260}, 50, 1, Square(4, 6, 4, 6), {5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "camera " << c.camera.x << "," << c.camera.z << " ring " << c.ring);
        CellGrid grid;
        grid.Configure(c.cellSize, c.ring);
        ASSERT_TRUE(grid.Update(c.camera));
        EXPECT_EQ(PendingCells(grid, true), c.wanted);
        EXPECT_TRUE(PendingCells(grid, false).empty());
        ASSERT_FALSE(grid.Pending().empty());
        // The camera's own cell comes first because its centre is the nearest one. From (10, 10)
        // the centre of (0, 0) is 3200 away squared, that of (-1, 0) already 5200.
        EXPECT_EQ(Cell(grid.Pending().front().x, grid.Pending().front().y), c.firstLoad);
        for (const Cell& cell : c.wanted) EXPECT_EQ(grid.StateOf(cell.first, cell.second), CellState::Pending);
    }
}

TEST(CellGrid, LoadsQueueNearestFirst) {
    CellGrid grid;
    grid.Configure(100, 1);
    grid.Update({150, 0, -20});
    const auto& pending = grid.Pending();
    // Equal neighbours are allowed, since ties are normal: cells (0, -1) and (2, -1) both have
    // their centre at 100 across and 30 down, 10900 squared.
    for (size_t i = 1; i < pending.size(); ++i) EXPECT_LE(pending[i - 1].squaredDistance, pending[i].squaredDistance);
    // Cell (1,-1) has its centre at (150, -50): 30 units away.
    EXPECT_FLOAT_EQ(pending.front().squaredDistance, 900.0f);
}

TEST(CellGrid, BorderCrossings) {
    struct Case {
        const char* name;
        glm::vec3 to;
        std::set<Cell> loads;
        std::set<Cell> unloads;
    };
    // Ring 1 around cell (0, 0), all nine cells loaded, then the camera moves.
    const Case cases[] = {
        {"+x", {150, 0, 50}, Square(2, 2, -1, 1), Square(-1, -1, -1, 1)},
        {"-x", {-50, 0, 50}, Square(-2, -2, -1, 1), Square(1, 1, -1, 1)},
        {"+z", {50, 0, 150}, Square(-1, 1, 2, 2), Square(-1, 1, -1, -1)},
        {"diagonal",
         {150, 0, 150},
         {{2, 0}, {2, 1}, {2, 2}, {0, 2}, {1, 2}},
         {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {-1, 1}}},
        {"inside the cell", {99, 0, 1}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellGrid grid;
        grid.Configure(100, 1);
        Settle(grid, {50, 0, 50});
        // Loads left over from settling would mix with those of the move and spoil both sets
        // below.
        ASSERT_TRUE(grid.Pending().empty());
        grid.Update(c.to);
        // Only cells outside the overlap of the old and new squares may appear. On the diagonal
        // move the squares share four of their nine cells, which leaves five loads and five
        // unloads.
        EXPECT_EQ(PendingCells(grid, true), c.loads);
        EXPECT_EQ(PendingCells(grid, false), c.unloads);
        // Loads go before unloads.
        bool seenUnload = false;
        for (const CellOp& op : grid.Pending()) {
            if (!op.load) seenUnload = true;
            EXPECT_FALSE(op.load && seenUnload);
        }
    }
}

TEST(CellGrid, PerFrameBudgetSpreadsOperations) {
    struct Case {
        const char* name;
        glm::vec3 from;
        glm::vec3 to;
        // The counts add up to the whole queue: 3 loads and 3 unloads drain as 4, 2, 0 and 9 of
        // each as 4, 4, 4, 4, 2, 0. The closing 0 shows that nothing is queued again.
        std::vector<uint32_t> poppedPerFrame;
    };
    const Case cases[] = {
        {"one cell over: three loads first, then three unloads", {50, 0, 50}, {150, 0, 50}, {4, 2, 0}},
        {"jump far away: nine loads and nine unloads", {50, 0, 50}, {5050, 0, 50}, {4, 4, 4, 4, 2, 0}},
        {"standing still", {50, 0, 50}, {60, 0, 40}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellGrid grid;
        grid.Configure(100, 1);
        Settle(grid, c.from);
        std::vector<uint32_t> popped;
        for (size_t frame = 0; frame < c.poppedPerFrame.size(); ++frame) {
            // Update runs every frame with the same position, as in a game loop, and must not
            // queue again what is waiting or already done.
            grid.Update(c.to);
            if (frame == 0) {
                // Loads go first, so the first frame spends its budget on loads while any remain.
                const size_t loads = PendingCells(grid, true).size();
                // The smaller of budget and load count keeps the index inside the queue: it checks
                // three entries after a move of one cell and none when standing still.
                for (size_t i = 0; i < std::min<size_t>(4, loads); ++i) EXPECT_TRUE(grid.Pending()[i].load);
            }
            popped.push_back(grid.PopOps(4));
        }
        EXPECT_EQ(popped, c.poppedPerFrame);
    }
}

// Ring 0 wants just one cell, so each move swaps the whole wanted set. A cell has at most one
// queued operation, which is turned round in place; that is why the queue stays at two entries
// however often the camera jumps.
TEST(CellGrid, PendingLoadTurnedIntoUnloadAndBack) {
    CellGrid grid;
    grid.Configure(100, 0);
    grid.Update({50, 0, 50});  // queues a load of (0, 0)
    ASSERT_EQ(grid.Pending().size(), 1u);
    // Copied out because the next Update changes the queue. The camera stands on the centre of (0,
    // 0), so the value is 0.
    const float queuedDistance = grid.Pending()[0].squaredDistance;

    grid.Update({550, 0, 50});  // (0, 0) left the ring before its load ran
    ASSERT_EQ(grid.Pending().size(), 2u);
    EXPECT_TRUE(grid.Pending()[0].load);  // (5, 0)
    EXPECT_EQ(grid.Pending()[0].x, 5);
    EXPECT_FALSE(grid.Pending()[1].load);  // the turned operation keeps its distance
    EXPECT_EQ(grid.Pending()[1].x, 0);
    // Measured again from x = 550 the distance would be 500 squared, 250000, instead of the 0 it
    // was queued with.
    EXPECT_FLOAT_EQ(grid.Pending()[1].squaredDistance, queuedDistance);

    grid.Update({50, 0, 50});  // back again: (0, 0) loads, (5, 0) unloads
    ASSERT_EQ(grid.Pending().size(), 2u);
    EXPECT_TRUE(grid.Pending()[0].load);
    EXPECT_EQ(grid.Pending()[0].x, 0);
    EXPECT_FALSE(grid.Pending()[1].load);

    grid.Update({550, 0, 50});
    // A budget above the queue length is fine; the result is the number really popped.
    EXPECT_EQ(grid.PopOps(4), 2u);
    EXPECT_EQ(grid.StateOf(5, 0), CellState::Loaded);
    // The unload popped before the load ever ran forgets the cell.
    EXPECT_EQ(grid.StateOf(0, 0), CellState::Unloaded);
    // An unloaded cell has no entry at all, so only (5, 0) is counted.
    EXPECT_EQ(grid.States().size(), 1u);
}

TEST(CellGrid, RefusesPositionsThatAreNotFinite) {
    test::LogCapture log;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    CellGrid grid;
    grid.Configure(100, 1);
    Settle(grid, {50, 0, 50});
    for (const glm::vec3& p : {glm::vec3(nan, 0, 0), glm::vec3(0, 0, inf), glm::vec3(-inf, 0, nan)}) {
        // A refused position leaves the queue and the nine loaded cells as they were, so one bad
        // frame does not empty the world.
        EXPECT_FALSE(grid.Update(p));
        EXPECT_TRUE(grid.Pending().empty());
        EXPECT_EQ(grid.States().size(), 9u);
    }
    // Three refusals in a row log one message, so a camera that stays broken does not flood the
    // log.
    EXPECT_EQ(log.Count("[App] World streaming: camera position"), 1u);
    // An accepted position arms the message again, which is why the next refusal brings the count
    // to two.
    EXPECT_TRUE(grid.Update({50, 0, 50}));
    EXPECT_FALSE(grid.Update({nan, 0, 0}));
    EXPECT_EQ(log.Count("is not finite"), 2u);
    // A position of no importance on the vertical axis does not matter.
    EXPECT_TRUE(grid.Update({50, nan, 50}));
}

TEST(CellGrid, ClampsPositionsBeyondTheCellIndexRange) {
    test::LogCapture log;
    struct Case {
        float cellSize;
        glm::vec3 camera;
        // One short of the integer limits, so that with ring 1 the outermost neighbour lands
        // exactly on the limit and does not overflow.
        Cell expected;
    };
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    const Case cases[] = {
        {0.0f, {1e6f, 0, -1e6f}, {kMax - 1, kMin + 1}},  // raised to the smallest cell size
        {100.0f, {3e38f, 0, -3e38f}, {kMax - 1, kMin + 1}},
        {1e-30f, {1e6f, 0, 1e6f}, {kMax - 1, kMax - 1}},
    };
    for (const Case& c : cases) {
        CellGrid grid;
        grid.Configure(c.cellSize, 1);
        int32_t cx = 0;
        int32_t cy = 0;
        ASSERT_TRUE(grid.CameraCell(c.camera, cx, cy));
        EXPECT_EQ(Cell(cx, cy), c.expected);
        ASSERT_TRUE(grid.Update(c.camera));
        EXPECT_EQ(grid.Pending().size(), 9u);  // the ring around the clamped cell, no wrap
        for (const CellOp& op : grid.Pending()) {
            // NaN compares false with everything, so a single one would break the nearest-first
            // order.
            EXPECT_FALSE(std::isnan(op.squaredDistance));
        }
    }
    EXPECT_GE(log.Count("lies beyond the cell grid"), 1u);
}

TEST(CellGrid, ConfigureBoundsCellSizeAndRing) {
    test::LogCapture log;
    struct Case {
        float cellSize;
        int32_t ring;
        float storedSize;
        int32_t storedRing;
        // Null means the log is not checked for this case, not that it must be silent.
        const char* logText;
    };
    const Case cases[] = {
        {0.0f, 1, CellGrid::kMinCellSize, 1, nullptr},
        {-5.0f, -3, CellGrid::kMinCellSize, 0, nullptr},
        {std::numeric_limits<float>::quiet_NaN(), 2, CellGrid::kDefaultCellSize, 2, "is not a number"},
        {std::numeric_limits<float>::infinity(), 2, CellGrid::kDefaultCellSize, 2, "is not a number"},
        {50.0f, 1000000, 50.0f, CellGrid::kMaxRing, "ring 1000000 is too large"},
        {50.0f, std::numeric_limits<int32_t>::max(), 50.0f, CellGrid::kMaxRing, "is too large"},
    };
    for (const Case& c : cases) {
        // One capture serves all cases, so old messages must go before exactly one is expected.
        log.Clear();
        CellGrid grid;
        grid.Configure(c.cellSize, c.ring);
        // Zero and negative sizes rise to the minimum, while NaN and infinity fall back to the
        // default. A negative ring becomes 0.
        EXPECT_EQ(grid.CellSize(), c.storedSize);
        EXPECT_EQ(grid.Ring(), c.storedRing);
        if (c.logText) {
            EXPECT_EQ(log.Count(c.logText), 1u) << c.logText;
        }
    }
    CellGrid grid;
    grid.Configure(1.0f, std::numeric_limits<int32_t>::max());
    grid.Update({0, 0, 0});
    // A ring of r is 2r + 1 cells wide, so the ring limit also bounds the queue. The size is
    // checked on a real Update, not just on the stored ring.
    EXPECT_EQ(grid.Pending().size(), static_cast<size_t>((2 * CellGrid::kMaxRing + 1) * (2 * CellGrid::kMaxRing + 1)));
}

TEST(ReleaseQueue, RecordsBecomeReadyAfterTheDelay) {
    struct Case {
        // With 3 the records are ready on the third tick. 0 behaves like 1: both need one tick.
        uint32_t delay;
        std::vector<size_t> readyAfterTick;  // ready count after each tick, records pushed before tick 1
    };
    const Case cases[] = {{3, {0, 0, 2}}, {1, {2, 2, 2}}, {0, {2, 2, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        core::ReleaseQueue queue;
        queue.Reset(c.delay);
        queue.Push({1, 2, 20});
        queue.Push({2, 2, 20});
        std::vector<size_t> ready;
        for (size_t i = 0; i < c.readyAfterTick.size(); ++i) {
            queue.Tick();
            // Ready records stay counted on later ticks until TakeReady removes them, hence the
            // repeated 2s.
            ready.push_back(queue.ReadyCount());
        }
        EXPECT_EQ(ready, c.readyAfterTick);
        EXPECT_EQ(queue.WaitingCount(), 0u);
        EXPECT_EQ(queue.TakeReady(), 2u);
        EXPECT_EQ(queue.ReadyCount(), 0u);
    }
}
