// The engine's navigation grid: walkable ground as nodes, each one square cell of a regular
// grid in the x-z plane standing at its own height. One cell may hold several nodes (floors
// above one another). Nodes of side-by-side cells are linked when their heights differ by no
// more than the maximum step. Filled from the "navmesh" object of a scene's sidecar file:
//
//   "navmesh": {"cols": 8, "rows": 6, "cell": 1.0, "origin": [-4, -3], "step": 0.5,
//               "cells": [0, 0, 0,   1, 0, 0,   2, 0, 300, ...]}
//
// "cells" holds flat triples: column, row, height in millimetres. Queries answer -1 or an
// empty path, never fail otherwise. Main thread only (the queries share search scratch).
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>
#include <nlohmann/json_fwd.hpp>

namespace nyra::ai {

// One walkable polygon. A grid node uses 4 corners ((x0, z0), (x1, z0), (x1, z1), (x0, z1) at
// its height) and its first four links: towards -x, +x, -z and +z.
struct NavNode {
    glm::vec3 vertices[6]{};
    uint32_t vertexCount = 0;
    int32_t neighbors[6] = {-1, -1, -1, -1, -1, -1};
    glm::vec3 center{0.0f};
    float area = 0.0f;
    uint8_t flags = 0;  // 1 for every grid node
};

class NavGrid {
public:
    // A grid holds at most this many cells and this many nodes; a navmesh asking for more is
    // refused.
    static constexpr uint64_t kMaxCells = 16'000'000;
    static constexpr uint64_t kMaxNodes = 16'000'000;

    // Empties nodes and cells and zeroes cols, rows and the bounds; the cell size, origin and
    // maximum step keep their values.
    void Clear();
    // Clear, then an empty grid of cols x rows cells (cols x rows must not exceed kMaxCells).
    void Init(float originX, float originZ, uint32_t cols, uint32_t rows, float cellSize, float maxStep);
    // Appends a node for cell (col, row) at `height` metres; the caller keeps col < cols and
    // row < rows. Links and the per-cell look-up follow with Finalize.
    void SetCell(uint32_t col, uint32_t row, float height);
    // Computes every node's links and the per-cell node lists. Queries see the nodes added
    // since the last Finalize only after the next one.
    void Finalize();
    // Builds the whole grid from a navmesh object and returns true, or logs one line (AI) and
    // returns false with the grid empty: not an object, "cells" missing or not an array, a
    // zero "cols" or "rows", "cell" not above 0, more than kMaxCells cells or kMaxNodes nodes,
    // or a value of the wrong type or out of range. Groups outside the grid are skipped.
    // `maxNodes` lowers the node cap (never above kMaxNodes).
    bool LoadJson(const nlohmann::json& navmesh, uint64_t maxNodes = kMaxNodes);

    // The node of the cell under `p` whose height is nearest p.y, within `tolerance`; the later
    // node wins a tie. -1 when there is none, or p is outside the grid (the far edges belong to
    // no cell).
    int32_t NodeAt(const glm::vec3& p, float tolerance) const;
    // The node whose centre is nearest `p` (3D): the rings of up to 8 cells around p's cell
    // first, then every node. -1 only when the grid has no node.
    int32_t FindNearestNode(const glm::vec3& p) const;
    // A shortest chain of links from `start` to `goal` (both included), measured centre to
    // centre in 3D; [start] when they are equal, empty when nothing joins them or either is
    // not a node.
    std::vector<int32_t> FindPath(int32_t start, int32_t goal) const;
    // Whether a straight walk from a to b, sampled every quarter cell, stays on nodes without
    // climbing or dropping more than the maximum step between samples. b's own height is not
    // compared.
    bool LineWalkable(const glm::vec3& a, const glm::vec3& b) const;
    // Drops every waypoint that a straight walk from the previous kept one can skip; the first
    // and last always stay.
    std::vector<glm::vec3> SmoothPath(const std::vector<glm::vec3>& waypoints) const;

    const std::vector<NavNode>& Nodes() const { return m_Nodes; }
    size_t NodeCount() const { return m_Nodes.size(); }
    // The cell (col + row * cols) of every node.
    const std::vector<uint32_t>& NodeCells() const { return m_NodeCell; }
    // The nodes of one cell in the order they were added (as of the last Finalize).
    std::vector<int32_t> CellNodes(uint32_t col, uint32_t row) const;
    // Changes whenever what the queries answer may change (Clear, Init, Finalize, LoadJson); no
    // two states of any grids in the process share a revision, so a plan made on one revision
    // holds for as long as the revision does.
    uint64_t Revision() const { return m_Revision; }
    // The number of searches FindPath has run on this grid (answers it gave without searching,
    // such as start == goal, are not counted).
    uint64_t SearchesRun() const { return m_Searches; }
    float CellSize() const { return m_CellSize; }
    float OriginX() const { return m_OriginX; }
    float OriginZ() const { return m_OriginZ; }
    uint32_t Cols() const { return m_Cols; }
    uint32_t Rows() const { return m_Rows; }
    float MaxStep() const { return m_MaxStep; }
    const glm::vec3& BoundsMin() const { return m_BoundsMin; }
    const glm::vec3& BoundsMax() const { return m_BoundsMax; }

private:
    struct HeapEntry {
        int32_t node;
        float cost;
        float estimate;
    };
    // What the search reads of a node, packed tight (a NavNode is 120 bytes): its centre, its
    // cell and its four grid links.
    struct SearchNode {
        glm::vec3 center;
        int32_t col;
        int32_t row;
        int32_t links[4];
    };

    bool CellOf(const glm::vec3& p, uint32_t& col, uint32_t& row) const;
    // Lower bound of the cost from `node` to `goal` over grid links.
    float Estimate(const SearchNode& node, const SearchNode& goal) const;

    std::vector<NavNode> m_Nodes;
    std::vector<uint32_t> m_NodeCell;
    // Per-cell node lists, flat: the nodes of cell c are m_CellNodes[m_CellStart[c] ..
    // m_CellStart[c + 1]), rebuilt by Finalize.
    std::vector<uint32_t> m_CellStart;
    std::vector<int32_t> m_CellNodes;
    std::vector<SearchNode> m_Search;  // rebuilt by Finalize, one per node
    glm::vec3 m_BoundsMin{0.0f};
    glm::vec3 m_BoundsMax{0.0f};
    float m_CellSize = 0.0f;
    float m_OriginX = 0.0f;
    float m_OriginZ = 0.0f;
    uint32_t m_Cols = 0;
    uint32_t m_Rows = 0;
    float m_MaxStep = 1e9f;
    uint64_t m_Revision = 0;

    // FindPath's scratch: a node's best cost and came-from are valid only while its stamp is
    // the current query's, so no per-query clearing is needed.
    mutable std::vector<uint32_t> m_SearchStamp;
    mutable std::vector<float> m_BestCost;
    mutable std::vector<int32_t> m_CameFrom;
    mutable std::vector<HeapEntry> m_Heap;
    mutable uint32_t m_Query = 0;
    mutable uint64_t m_Searches = 0;
};

} // namespace nyra::ai
