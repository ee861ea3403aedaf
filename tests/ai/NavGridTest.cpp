/*
 * Checks a navigation grid made from a flat list of column, row and height triples: loading and
 * refusal, links between neighbouring cells, lookup by position, path search and path smoothing.
 * Navmesh and FullExcept build the input, LoadJson turns it into nodes, and the queries then speak
 * of nodes by index, in the order their triples were accepted. An index of -1 means no node or no
 * link. Path lengths are compared with an independent search over the same links, so that check
 * covers the search and not the links themselves.
 */
#include "ai/NavGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <queue>
#include <random>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "core/Files.h"

namespace nyra::ai {
namespace {

using nlohmann::json;

json Navmesh(uint32_t cols, uint32_t rows, const json& cells, json extra = json::object()) {
    json navmesh = {{"cols", cols}, {"rows", rows}, {"cell", 1.0}, {"cells", cells}};
    // Extras are written last and so replace the defaults: {"cell", 0.5} overrides the cell size
    // of 1.0.
    for (auto it = extra.begin(); it != extra.end(); ++it) navmesh[it.key()] = it.value();
    return navmesh;
}

// Every cell of a cols x rows grid at height 0 except the listed (col, row) pairs.
std::vector<int64_t> FullExcept(uint32_t cols, uint32_t rows, std::vector<std::pair<uint32_t, uint32_t>> holes = {}) {
    // Cells are listed row by row, so in a grid without holes a node's index is row * cols + col.
    // A hole moves every later index down by one.
    std::vector<int64_t> cells;
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            if (std::find(holes.begin(), holes.end(), std::make_pair(c, r)) != holes.end()) continue;
            cells.insert(cells.end(), {c, r, 0});
        }
    }
    return cells;
}

// The reference: Dijkstra over the same links in double precision, with maps.
double ReferenceCost(const NavGrid& grid, int32_t start, int32_t goal) {
    const auto& nodes = grid.Nodes();
    std::vector<double> best(nodes.size(), std::numeric_limits<double>::infinity());
    using Entry = std::pair<double, int32_t>;
    // std::greater puts the cheapest entry on top; the default order would give the dearest.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
    best[static_cast<size_t>(start)] = 0.0;
    open.push({0.0, start});
    while (!open.empty()) {
        // This has to be a copy, because pop destroys the entry that top refers to.
        const auto [cost, node] = open.top();
        open.pop();
        // The goal's cost is final only when it is taken from the queue; when it is first pushed,
        // a cheaper way may still turn up.
        if (node == goal) return cost;
        // Entries are not updated in the queue. When a node gets a cheaper cost, its older entry
        // stays behind and is dropped here.
        if (cost > best[static_cast<size_t>(node)]) continue;
        for (const int32_t next : nodes[static_cast<size_t>(node)].neighbors) {
            if (next < 0) continue;
            const glm::dvec3 d = glm::dvec3(nodes[static_cast<size_t>(node)].center) - glm::dvec3(nodes[static_cast<size_t>(next)].center);
            const double c = cost + std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            if (c < best[static_cast<size_t>(next)]) {
                best[static_cast<size_t>(next)] = c;
                open.push({c, next});
            }
        }
    }
    // The goal cannot be reached. Real costs are 0 or more, so -1 cannot be mistaken for one.
    return -1.0;
}

// The length of a node path, checking that each step follows a link.
double PathCost(const NavGrid& grid, const std::vector<int32_t>& path) {
    double cost = 0.0;
    // Starting at 1 gives a cost of 0 for an empty path and for a path of one node.
    for (size_t i = 1; i < path.size(); ++i) {
        const NavNode& a = grid.Nodes()[static_cast<size_t>(path[i - 1])];
        const bool linked = std::find(std::begin(a.neighbors), std::end(a.neighbors), path[i]) != std::end(a.neighbors);
        EXPECT_TRUE(linked) << path[i - 1] << " -> " << path[i];
        const glm::dvec3 d = glm::dvec3(a.center) - glm::dvec3(grid.Nodes()[static_cast<size_t>(path[i])].center);
        cost += std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    }
    return cost;
}

TEST(NavGrid, GroupsOfThreeAddNodesAndLeftoversAreIgnored) {
    NavGrid grid;
    // Seven numbers make two triples and one leftover, the final 3.
    ASSERT_TRUE(grid.LoadJson(Navmesh(4, 4, {0, 0, 0, 1, 0, 500, 3})));
    ASSERT_EQ(grid.NodeCount(), 2u);
    const NavNode& second = grid.Nodes()[1];
    // Column 1 spans x from 1 to 2, so its centre is 1.5, and 500 mm of height is 0.5 m. Vertices
    // 0 and 2 are opposite corners of the cell.
    EXPECT_EQ(second.center, glm::vec3(1.5f, 0.5f, 0.5f));
    EXPECT_EQ(second.vertexCount, 4u);
    EXPECT_EQ(second.vertices[0], glm::vec3(1.0f, 0.5f, 0.0f));
    EXPECT_EQ(second.vertices[2], glm::vec3(2.0f, 0.5f, 1.0f));
    EXPECT_EQ(second.area, 1.0f);
    EXPECT_EQ(second.flags, 1);
    EXPECT_EQ(grid.Nodes()[0].neighbors[1], 1) << "towards +x";
    EXPECT_EQ(grid.Nodes()[1].neighbors[0], 0) << "towards -x";
    EXPECT_EQ(grid.Nodes()[0].neighbors[4], -1);
    // The bounds enclose the nodes' whole cells, not just their centres, and leave out the empty
    // part of the 4 x 4 grid.
    EXPECT_EQ(grid.BoundsMin(), glm::vec3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(grid.BoundsMax(), glm::vec3(2.0f, 0.5f, 1.0f));
}

TEST(NavGrid, GroupsOutsideTheGridAreSkipped) {
    NavGrid grid;
    // Of eight triples only (2, 1) lies inside 3 columns and 2 rows. A column of -1e300 merely
    // drops its own group, whereas a height of 1e19 makes the whole load fail.
    ASSERT_TRUE(grid.LoadJson(Navmesh(3, 2, {3, 0, 0, -1, 0, 0, 0, 2, 0, 0, -1, 0, 2, 1, 0, 5000000000, 0, 0, 1e12, 1, 0, -1e300, 0, 0})));
    ASSERT_EQ(grid.NodeCount(), 1u);
    // A cell number is column + row * cols, here 2 + 1 * 3 = 5.
    EXPECT_EQ(grid.NodeCells()[0], 2u + 1u * 3u);
    NavGrid none;
    EXPECT_TRUE(none.LoadJson(Navmesh(3, 2, {9, 9, 0}))) << "no accepted group is still a grid";
    EXPECT_EQ(none.NodeCount(), 0u);
}

TEST(NavGrid, StackedNodesLinkOnlyWithinTheStep) {
    // Cell (0, 0) holds floors at 0 and 3 m; cell (1, 0) one floor at 0.2 m.
    NavGrid grid;
    ASSERT_TRUE(grid.LoadJson(Navmesh(2, 1, {0, 0, 0, 0, 0, 3000, 1, 0, 200}, {{"step", 0.5}})));
    ASSERT_EQ(grid.NodeCount(), 3u);
    EXPECT_EQ(grid.CellNodes(0, 0), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(grid.Nodes()[0].neighbors[1], 2);
    EXPECT_EQ(grid.Nodes()[1].neighbors[1], -1) << "3 m above its neighbour";
    EXPECT_EQ(grid.Nodes()[2].neighbors[0], 0) << "links to the floor within the step";
    // A height of 2.5 is 0.5 m from the upper floor and 2.5 m from the lower, so only the upper is
    // within 1 m. A height of 1.5 is 1.5 m from both.
    EXPECT_EQ(grid.NodeAt(glm::vec3(0.5f, 2.5f, 0.5f), 1.0f), 1);
    EXPECT_EQ(grid.NodeAt(glm::vec3(0.5f, 1.5f, 0.5f), 1.0f), -1) << "neither floor within the tolerance";

    NavGrid unlimited;
    ASSERT_TRUE(unlimited.LoadJson(Navmesh(2, 1, {0, 0, 0, 0, 0, 3000, 1, 0, 200})));
    EXPECT_EQ(unlimited.MaxStep(), 1e9f);
    // Links may run one way: node 1 leads to node 2, but node 2 leads back only to node 0. Code
    // that walks the links cannot assume that a return link exists.
    EXPECT_EQ(unlimited.Nodes()[1].neighbors[1], 2) << "without a step every floor links to the nearest one";
    EXPECT_EQ(unlimited.Nodes()[2].neighbors[0], 0) << "which links back to the nearer floor only";
}

TEST(NavGrid, TheLaterOfTwoEquallyNearNodesWins) {
    NavGrid grid;
    // The two floors in cell (1, 0) lie 1 m above and 1 m below node 0. With no step given both
    // qualify, and the tie is settled the same way for links and for NodeAt.
    ASSERT_TRUE(grid.LoadJson(Navmesh(2, 1, {0, 0, 0, 1, 0, 1000, 1, 0, -1000})));
    EXPECT_EQ(grid.Nodes()[0].neighbors[1], 2);
    EXPECT_EQ(grid.NodeAt(glm::vec3(1.5f, 0.0f, 0.5f), 5.0f), 2);
}

TEST(NavGrid, OriginNeedsExactlyTwoNumbers) {
    struct Case {
        json origin;
        float x, z;
    };
    // A malformed origin does not refuse the mesh but leaves the origin at (0, 0). Three numbers
    // are not cut down to the first two.
    const Case cases[] = {{json::array({1, 2, 3}), 0, 0}, {json::array({-4, 2.5}), -4, 2.5f}, {json("far"), 0, 0},
                          {json::array({1, "2"}), 0, 0}, {json::array({7}), 0, 0}};
    for (const Case& c : cases) {
        NavGrid grid;
        ASSERT_TRUE(grid.LoadJson(Navmesh(2, 2, {0, 0, 0}, {{"origin", c.origin}}))) << c.origin.dump();
        EXPECT_EQ(grid.OriginX(), c.x) << c.origin.dump();
        EXPECT_EQ(grid.OriginZ(), c.z) << c.origin.dump();
    }
}

TEST(NavGrid, NodeAtFindsTheCellUnderThePoint) {
    NavGrid grid;
    // With the origin at -1 and two cells of 0.5, the grid covers -1 up to but not including 0 on
    // both axes.
    ASSERT_TRUE(grid.LoadJson(Navmesh(2, 2, FullExcept(2, 2), {{"origin", {-1, -1}}, {"cell", 0.5}})));
    struct Case {
        glm::vec3 p;
        int32_t expected;
    };
    // For (-0.01, -0.6) the column is 0.99 / 0.5 cut to 1 and the row 0.4 / 0.5 cut to 0, which is
    // node 1. The point at x = -1.01 must round down to column -1, as cutting towards zero would
    // put it in column 0. The height of 0.3 exceeds the tolerance of 0.25.
    const Case cases[] = {
        {{-1.0f, 0.0f, -1.0f}, 0},  {{-0.01f, 0.0f, -0.6f}, 1}, {{-0.2f, 0.0f, -0.2f}, 3},
        {{0.0f, 0.0f, -1.0f}, -1},  {{-1.0f, 0.0f, 0.0f}, -1},  {{-1.01f, 0.0f, -1.0f}, -1},
        {{-0.9f, 0.3f, -0.9f}, -1}, {{std::nanf(""), 0.0f, 0.0f}, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(grid.NodeAt(c.p, 0.25f), c.expected) << c.p.x << "," << c.p.z;
    }
    NavGrid empty;
    EXPECT_EQ(empty.NodeAt(glm::vec3(0.0f), 10.0f), -1);
}

TEST(NavGrid, FindNearestNodeSearchesRingsThenEverything) {
    NavGrid grid;
    // Nodes at cells (0, 0), (3, 0) 10 m up and (19, 19) of a 20 x 20 grid.
    ASSERT_TRUE(grid.LoadJson(Navmesh(20, 20, {0, 0, 0, 3, 0, 10000, 19, 19, 0})));
    EXPECT_EQ(grid.FindNearestNode(glm::vec3(0.5f, 0.0f, 0.5f)), 0);
    // The point is in column 2: node 1 is one ring away but about 10 m off, node 0 is two rings
    // away and only 2 m off.
    EXPECT_EQ(grid.FindNearestNode(glm::vec3(2.5f, 0.0f, 0.5f)), 1)
        << "the nearer ring wins although the node two rings out is closer in 3D";
    // The point is in cell (10, 12), and the closest node, at (19, 19), is nine rings out.
    EXPECT_EQ(grid.FindNearestNode(glm::vec3(10.5f, 0.0f, 12.5f)), 2) << "nothing within 8 rings: every node";
    EXPECT_EQ(grid.FindNearestNode(glm::vec3(-50.0f, 0.0f, 0.0f)), 0) << "outside the grid: every node";
    NavGrid empty;
    EXPECT_EQ(empty.FindNearestNode(glm::vec3(0.0f)), -1);
}

TEST(NavGrid, IslandsHaveNoPath) {
    NavGrid grid;
    // Column 2 is missing, so columns 0, 1, 3 and 4 become nodes 0 to 3, and node 3 is across the
    // gap from node 0.
    ASSERT_TRUE(grid.LoadJson(Navmesh(5, 1, {0, 0, 0, 1, 0, 0, 3, 0, 0, 4, 0, 0})));
    EXPECT_TRUE(grid.FindPath(0, 3).empty());
    EXPECT_EQ(grid.FindPath(0, 1), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(grid.FindPath(2, 2), (std::vector<int32_t>{2}));
    EXPECT_TRUE(grid.FindPath(0, 4).empty()) << "not a node";
    EXPECT_TRUE(grid.FindPath(-1, 0).empty());
}

TEST(NavGrid, LineWalkableStopsAtGapsAndSmoothingKeepsTheWaypoint) {
    NavGrid grid;
    // A 5 x 3 field with (2, 1) missing: the straight line along row 1 crosses the gap.
    ASSERT_TRUE(grid.LoadJson(Navmesh(5, 3, FullExcept(5, 3, {{2, 1}}))));
    const glm::vec3 a(0.5f, 0.0f, 1.5f), b(4.5f, 0.0f, 1.5f), around(2.5f, 0.0f, 2.5f);
    EXPECT_FALSE(grid.LineWalkable(a, b));
    EXPECT_TRUE(grid.LineWalkable(a, glm::vec3(1.5f, 0.0f, 1.5f)));
    EXPECT_FALSE(grid.LineWalkable(glm::vec3(-1.0f, 0.0f, 1.5f), b)) << "starting off the grid";
    // The last sample is b itself: a walk that ends just inside the hole or just past the grid's
    // edge, all its earlier samples on ground, is not walkable.
    const std::pair<glm::vec3, glm::vec3> endsOffGround[] = {
        {{1.5f, 0.0f, 1.5f}, {2.05f, 0.0f, 1.5f}},
        {{4.5f, 0.0f, 1.5f}, {5.1f, 0.0f, 1.5f}},
    };
    for (const auto& [from, to] : endsOffGround) EXPECT_FALSE(grid.LineWalkable(from, to)) << to.x;
    // These waypoints go round the hole through row 2.
    const std::vector<glm::vec3> waypoints = {a, glm::vec3(1.5f, 0.0f, 2.5f), around, glm::vec3(3.5f, 0.0f, 2.5f), b};
    const std::vector<glm::vec3> smoothed = grid.SmoothPath(waypoints);
    // The direct line from a to b is blocked, so at least one waypoint between them has to stay.
    // Which one is left open; the loop below asks only that each remaining leg be walkable.
    ASSERT_GE(smoothed.size(), 3u);
    EXPECT_EQ(smoothed.front(), a);
    EXPECT_EQ(smoothed.back(), b);
    for (size_t i = 1; i < smoothed.size(); ++i) EXPECT_TRUE(grid.LineWalkable(smoothed[i - 1], smoothed[i])) << i;

    NavGrid open;
    ASSERT_TRUE(open.LoadJson(Navmesh(5, 3, FullExcept(5, 3))));
    // Without the hole the same waypoints shrink to their two ends.
    EXPECT_EQ(open.SmoothPath(waypoints), (std::vector<glm::vec3>{a, b}));
    EXPECT_TRUE(open.SmoothPath({}).empty());
}

TEST(NavGrid, LineWalkableFollowsTheGroundWithinTheStep) {
    NavGrid grid;
    // Heights 0, 0.4, 0.8, 2.0 along a row, step 0.5: the slope is walkable, the cliff is not.
    ASSERT_TRUE(grid.LoadJson(Navmesh(4, 1, {0, 0, 0, 1, 0, 400, 2, 0, 800, 3, 0, 2000}, {{"step", 0.5}})));
    // The ground is compared from one sample to the next, not with the start: the total rise of
    // 0.8 exceeds the step of 0.5, but each rise is only 0.4. The last rise, from 0.8 to 2.0, is
    // too high at 1.2.
    EXPECT_TRUE(grid.LineWalkable(glm::vec3(0.5f, 0.0f, 0.5f), glm::vec3(2.5f, 99.0f, 0.5f))) << "b's height is not compared";
    EXPECT_FALSE(grid.LineWalkable(glm::vec3(0.5f, 0.0f, 0.5f), glm::vec3(3.5f, 2.0f, 0.5f)));
}

TEST(NavGrid, FindPathIsAsShortAsTheReferenceOnRandomGrids) {
    // The fixed seed and plain remainders give the same grids on every run. Adding or reordering a
    // call to random changes every grid and query after it.
    std::mt19937 random(20240611);
    for (int trial = 0; trial < 40; ++trial) {
        const uint32_t cols = 8 + random() % 40, rows = 8 + random() % 40;
        std::vector<int64_t> cells;
        // Neighbours link when their heights differ by at most 500 mm: 450 and 900 do, 200 and 900
        // do not. The floors at 3000 are 1700 above the highest of these, so they link only with
        // one another.
        const int64_t heights[] = {0, 0, 200, 450, 900, 1300};
        for (uint32_t r = 0; r < rows; ++r) {
            for (uint32_t c = 0; c < cols; ++c) {
                if (random() % 4 == 0) continue;  // a hole
                cells.insert(cells.end(), {c, r, heights[random() % 6]});
                if (random() % 10 == 0) cells.insert(cells.end(), {c, r, 3000});  // a floor above
            }
        }
        NavGrid grid;
        ASSERT_TRUE(grid.LoadJson(Navmesh(cols, rows, cells, {{"step", 0.5}, {"cell", 0.75}, {"origin", {-3.3, 7.1}}})));
        // A grid without nodes would make the remainders below divide by zero.
        if (grid.NodeCount() < 2) continue;
        for (int query = 0; query < 25; ++query) {
            const auto start = static_cast<int32_t>(random() % grid.NodeCount());
            const auto goal = static_cast<int32_t>(random() % grid.NodeCount());
            const double reference = ReferenceCost(grid, start, goal);
            const std::vector<int32_t> path = grid.FindPath(start, goal);
            SCOPED_TRACE(testing::Message() << "trial " << trial << " " << start << " -> " << goal);
            if (reference < 0.0) {
                EXPECT_TRUE(path.empty());
                continue;
            }
            // An empty path must end the test here, because front and back are undefined on an
            // empty vector.
            ASSERT_FALSE(path.empty());
            EXPECT_EQ(path.front(), start);
            EXPECT_EQ(path.back(), goal);
            // Costs are compared instead of node lists, since several paths can be equally short.
            // The tolerance grows with the length: a path of 20 m may differ by 0.0021.
            EXPECT_NEAR(PathCost(grid, path), reference, 1e-4 * (1.0 + reference));
        }
    }
}

TEST(NavGrid, RefusesNavmeshesItCannotUse) {
    struct Case {
        const char* text;
        const char* reason;
    };
    // Sizes are chosen around the limits: 4000 * 4001 is 16004000, just over the cap, and 65536 *
    // 65536 is 2^32, which would wrap to 0 in 32 bits and slip under it. The height
    // 9223372036854775808 is one more than a signed 64-bit integer can hold.
    const Case cases[] = {
        {"[]", "not an object"},
        {R"({"cols": 2, "rows": 2, "cell": 1})", "\"cells\" is missing or not an array"},
        {R"({"cols": 2, "rows": 2, "cell": 1, "cells": {}})", "\"cells\" is missing or not an array"},
        {R"({"rows": 2, "cell": 1, "cells": []})", "\"cols\" and \"rows\" must not be 0"},
        {R"({"cols": 2, "rows": 0, "cell": 1, "cells": []})", "\"cols\" and \"rows\" must not be 0"},
        {R"({"cols": 2, "rows": 2, "cells": []})", "\"cell\" must be above 0"},
        {R"({"cols": 2, "rows": 2, "cell": -1, "cells": []})", "\"cell\" must be above 0"},
        {R"({"cols": 2, "rows": 2, "cell": 1e300, "cells": []})", "\"cell\" is not a number in range"},
        {R"({"cols": 4000, "rows": 4001, "cell": 1, "cells": []})", "more than 16000000 cells"},
        {R"({"cols": 65536, "rows": 65536, "cell": 1, "cells": []})", "more than 16000000 cells"},
        {R"({"cols": -1, "rows": 1, "cell": 1, "cells": []})", "\"cols\" is not a count of cells"},
        {R"({"cols": 4294967296, "rows": 1, "cell": 1, "cells": []})", "\"cols\" is not a count of cells"},
        {R"({"cols": 1e300, "rows": 1, "cell": 1, "cells": []})", "\"cols\" is not a count of cells"},
        {R"({"cols": "2", "rows": 2, "cell": 1, "cells": []})", "\"cols\" is not a count of cells"},
        {R"({"cols": 2, "rows": [2], "cell": 1, "cells": []})", "\"rows\" is not a count of cells"},
        {R"({"cols": 2, "rows": 2, "cell": "1", "cells": []})", "\"cell\" is not a number in range"},
        {R"({"cols": 2, "rows": 2, "cell": 1, "step": "high", "cells": []})", "\"step\" is not a number in range"},
        {R"({"cols": 2, "rows": 2, "cell": 1, "origin": [1e300, 0], "cells": []})", "\"origin\" is out of range"},
        {R"({"cols": 1000, "rows": 2, "cell": 3e38, "cells": []})", "the grid reaches too far"},
        {R"({"cols": 2, "rows": 2, "cell": 1, "origin": [0, -3e38], "cells": []})", "the grid reaches too far"},
        {R"({"cols": 2, "rows": 2, "cell": 1, "cells": [0, 0, "high"]})", "\"cells\" holds a value that is not a number in range"},
        {R"({"cols": 2, "rows": 2, "cell": 1, "cells": [0, null, 0]})", "\"cells\" holds a value that is not a number in range"},
        {R"({"cols": 2, "rows": 2, "cell": 1, "cells": [0, 0, 1e19]})", "\"cells\" holds a value that is not a number in range"},
        {R"({"cols": 2, "rows": 2, "cell": 1, "cells": [0, 0, 9223372036854775808]})", "\"cells\" holds a value that is not a number in range"},
    };
    for (const Case& c : cases) {
        // Each row gets its own capture, so the counts below see only the message of that row.
        test::LogCapture capture;
        NavGrid grid;
        // A usable mesh is loaded first, so the zero counts below prove that a refusal also
        // empties what was there.
        ASSERT_TRUE(grid.LoadJson(Navmesh(2, 2, FullExcept(2, 2))));
        EXPECT_FALSE(grid.LoadJson(json::parse(c.text))) << c.text;
        EXPECT_EQ(grid.NodeCount(), 0u) << c.text;
        EXPECT_EQ(grid.Cols(), 0u) << c.text;
        EXPECT_EQ(capture.Count(std::string("[AI] Navigation mesh refused: ") + c.reason), 1u) << c.text;
        EXPECT_EQ(capture.Lines().size(), 1u) << c.text;
    }
}

TEST(NavGrid, NodesAreCappedLikeCells) {
    test::LogCapture capture;
    NavGrid grid;
    // One cell may hold any number of floors: the node count has its own cap.
    EXPECT_TRUE(grid.LoadJson(Navmesh(1, 1, {0, 0, 0, 0, 0, 1, 0, 0, 2}), 3));
    EXPECT_EQ(grid.NodeCount(), 3u);
    EXPECT_FALSE(grid.LoadJson(Navmesh(1, 1, {0, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 3}), 3));
    EXPECT_EQ(grid.NodeCount(), 0u);
    EXPECT_TRUE(capture.Contains("[AI] Navigation mesh refused: more than 3 nodes"));
    EXPECT_TRUE(grid.LoadJson(Navmesh(1, 1, {0, 0, 0, 0, 0, 1}), NavGrid::kMaxNodes + 5)) << "never above the engine's cap";
}

TEST(NavGrid, HeightsAreMillimetresCutToIntegers) {
    NavGrid grid;
    // 1500.9 is cut to 1500 mm, or 1.5 m. Columns and rows are cut the same way, so 2.7 and 0.2
    // mean cell (2, 0). The last height does not fit in 32 bits, so it has to be carried in a
    // wider integer.
    ASSERT_TRUE(grid.LoadJson(Navmesh(3, 1, {0, 0, 1500.9, 1, 0, -250, 2.7, 0.2, 9000000000000})));
    ASSERT_EQ(grid.NodeCount(), 3u);
    EXPECT_FLOAT_EQ(grid.Nodes()[0].center.y, 1.5f);
    EXPECT_FLOAT_EQ(grid.Nodes()[1].center.y, -0.25f);
    EXPECT_FLOAT_EQ(grid.Nodes()[2].center.y, 9.0e9f);
    EXPECT_EQ(grid.NodeCells()[2], 2u);
}

TEST(NavGrid, ClearKeepsTheCellSizeOriginAndStep) {
    NavGrid grid;
    ASSERT_TRUE(grid.LoadJson(Navmesh(2, 2, FullExcept(2, 2), {{"cell", 0.5}, {"origin", {3, 4}}, {"step", 0.25}})));
    grid.Clear();
    EXPECT_EQ(grid.NodeCount(), 0u);
    EXPECT_EQ(grid.Cols(), 0u);
    EXPECT_EQ(grid.Rows(), 0u);
    EXPECT_EQ(grid.BoundsMax(), glm::vec3(0.0f));
    EXPECT_EQ(grid.CellSize(), 0.5f);
    EXPECT_EQ(grid.OriginX(), 3.0f);
    EXPECT_EQ(grid.MaxStep(), 0.25f);
    // Before Clear this point was in cell (0, 0). With the origin and cell size still set, the
    // lookup has to reject it because there are no columns.
    EXPECT_EQ(grid.NodeAt(glm::vec3(3.1f, 0.0f, 4.1f), 1.0f), -1);
    EXPECT_TRUE(grid.FindPath(0, 1).empty());
}

TEST(NavGrid, LoadsTheHandWrittenFixture) {
    const std::optional<std::string> text = core::ReadWholeFile(std::string(NYRA_TEST_SOURCE_DIR) + "/fixtures/hole_and_step.navmesh.json");
    ASSERT_TRUE(text.has_value());
    NavGrid grid;
    ASSERT_TRUE(grid.LoadJson(json::parse(*text)));
    EXPECT_EQ(grid.NodeCount(), 38u);
    const int32_t start = grid.FindNearestNode(glm::vec3(-3.5f, 0.5f, -2.5f));
    const int32_t goal = grid.FindNearestNode(glm::vec3(3.5f, 0.3f, -2.5f));
    const std::vector<int32_t> path = grid.FindPath(start, goal);
    ASSERT_FALSE(path.empty());
    bool crossedRowFive = false;
    // With 8 columns, a cell number divided by 8 gives its row, so cells 40 to 47 are row 5.
    for (const int32_t n : path) crossedRowFive |= grid.NodeCells()[static_cast<size_t>(n)] / 8 == 5;
    EXPECT_TRUE(crossedRowFive) << "the only way past the wall is its far end";
    EXPECT_NEAR(PathCost(grid, path), ReferenceCost(grid, start, goal), 1e-5);
}

// A plan made on one revision holds while it stands: every edit moves it, and no two grids
// share one.
TEST(NavGrid, EveryEditGivesANewRevision) {
    NavGrid grid;
    NavGrid other;
    std::vector<uint64_t> seen{grid.Revision()};
    grid.Init(0.0f, 0.0f, 2, 1, 1.0f, 0.5f);
    seen.push_back(grid.Revision());
    grid.SetCell(0, 0, 0.0f);
    // The revision is read after Finalize, so the two calls are checked together as one edit.
    grid.Finalize();
    seen.push_back(grid.Revision());
    grid.Clear();
    seen.push_back(grid.Revision());
    ASSERT_TRUE(other.LoadJson(nlohmann::json::parse(R"({"cols": 1, "rows": 1, "cell": 1, "cells": [0, 0, 0]})")));
    seen.push_back(other.Revision());
    // Every pair is compared once, not just neighbours, so a revision that returns to an earlier
    // value is caught too.
    for (size_t i = 1; i < seen.size(); ++i)
        for (size_t j = 0; j < i; ++j) EXPECT_NE(seen[i], seen[j]) << i << " " << j;
}

} // namespace
} // namespace nyra::ai
