#include "ai/NavGrid.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include <glm/geometric.hpp>
#include <nlohmann/json.hpp>

#include "ai/private/JsonNumbers.h"
#include "core/Log.h"

namespace nyra::ai {

namespace {

using nlohmann::json;

constexpr float kLinkSlack = 1e-4f;
constexpr int kNearestRings = 8;
// Metres from 0 to the grid's far edge; far beyond any world, well inside the float range.
constexpr double kMaxExtent = 1e30;

// Pops the smallest estimate first; among equal estimates the entry that has come further
// (the larger cost), so a search over a field of equally short routes runs straight down one
// of them instead of widening over all of them.
bool HeapAfter(float estimateA, float costA, float estimateB, float costB) {
    return estimateA > estimateB || (estimateA == estimateB && costA < costB);
}

// Revisions come from one counter, so no two states of any grids share one.
uint64_t NextRevision() {
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

bool Refuse(NavGrid& grid, std::string_view reason) {
    grid.Clear();
    LogAI.Warn("Navigation mesh refused: {}", reason);
    return false;
}

} // namespace

void NavGrid::Clear() {
    // Swap with empty vectors: a large grid gives its memory back when the next scene has none.
    std::vector<NavNode>().swap(m_Nodes);
    std::vector<uint32_t>().swap(m_NodeCell);
    std::vector<uint32_t>().swap(m_CellStart);
    std::vector<int32_t>().swap(m_CellNodes);
    std::vector<SearchNode>().swap(m_Search);
    std::vector<uint32_t>().swap(m_SearchStamp);
    std::vector<float>().swap(m_BestCost);
    std::vector<int32_t>().swap(m_CameFrom);
    std::vector<HeapEntry>().swap(m_Heap);
    m_Query = 0;
    m_Cols = 0;
    m_Rows = 0;
    m_BoundsMin = glm::vec3(0.0f);
    m_BoundsMax = glm::vec3(0.0f);
    m_Revision = NextRevision();
}

void NavGrid::Init(float originX, float originZ, uint32_t cols, uint32_t rows, float cellSize, float maxStep) {
    Clear();
    const uint64_t cells = static_cast<uint64_t>(cols) * rows;
    if (cells > kMaxCells) return;
    m_OriginX = originX;
    m_OriginZ = originZ;
    m_Cols = cols;
    m_Rows = rows;
    m_CellSize = cellSize;
    m_MaxStep = maxStep;
    m_CellStart.assign(static_cast<size_t>(cells) + 1, 0);
}

void NavGrid::SetCell(uint32_t col, uint32_t row, float height) {
    NavNode node;
    const float x0 = m_OriginX + static_cast<float>(col) * m_CellSize;
    const float x1 = x0 + m_CellSize;
    const float z0 = m_OriginZ + static_cast<float>(row) * m_CellSize;
    const float z1 = z0 + m_CellSize;
    node.vertices[0] = glm::vec3(x0, height, z0);
    node.vertices[1] = glm::vec3(x1, height, z0);
    node.vertices[2] = glm::vec3(x1, height, z1);
    node.vertices[3] = glm::vec3(x0, height, z1);
    node.vertexCount = 4;
    node.center = glm::vec3((x0 + x1) * 0.5f, height, (z0 + z1) * 0.5f);
    node.area = m_CellSize * m_CellSize;
    node.flags = 1;
    const glm::vec3 low(x0, height, z0);
    const glm::vec3 high(x1, height, z1);
    if (m_Nodes.empty()) {
        m_BoundsMin = glm::min(low, high);
        m_BoundsMax = glm::max(low, high);
    } else {
        m_BoundsMin = glm::min(m_BoundsMin, glm::min(low, high));
        m_BoundsMax = glm::max(m_BoundsMax, glm::max(low, high));
    }
    m_Nodes.push_back(node);
    m_NodeCell.push_back(col + row * m_Cols);
}

void NavGrid::Finalize() {
    m_Revision = NextRevision();
    const size_t cellCount = static_cast<size_t>(m_Cols) * m_Rows;
    if (cellCount == 0) {
        // Init refused the size, or was never called: no cell can hold a node.
        m_CellStart.assign(1, 0);
        m_CellNodes.clear();
        m_Search.clear();
        return;
    }
    // Per-cell lists as one flat array: count, prefix-sum, then place the nodes in index order
    // so every cell keeps the order its nodes were added in.
    m_CellStart.assign(cellCount + 1, 0);
    for (const uint32_t cell : m_NodeCell) ++m_CellStart[cell + 1];
    for (size_t c = 0; c < cellCount; ++c) m_CellStart[c + 1] += m_CellStart[c];
    m_CellNodes.assign(m_Nodes.size(), -1);
    {
        std::vector<uint32_t> fill(m_CellStart.begin(), m_CellStart.end() - 1);
        for (size_t n = 0; n < m_Nodes.size(); ++n) m_CellNodes[fill[m_NodeCell[n]]++] = static_cast<int32_t>(n);
    }

    static constexpr int kStep[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    const float limit = m_MaxStep + kLinkSlack;
    for (size_t n = 0; n < m_Nodes.size(); ++n) {
        NavNode& node = m_Nodes[n];
        const int64_t col = m_NodeCell[n] % m_Cols;
        const int64_t row = m_NodeCell[n] / m_Cols;
        for (int k = 0; k < 4; ++k) {
            node.neighbors[k] = -1;
            const int64_t c = col + kStep[k][0];
            const int64_t r = row + kStep[k][1];
            if (c < 0 || r < 0 || c >= m_Cols || r >= m_Rows) continue;
            const size_t cell = static_cast<size_t>(c + r * m_Cols);
            float best = std::numeric_limits<float>::infinity();
            for (uint32_t i = m_CellStart[cell]; i < m_CellStart[cell + 1]; ++i) {
                const int32_t other = m_CellNodes[i];
                const float diff = std::fabs(m_Nodes[static_cast<size_t>(other)].center.y - node.center.y);
                // The later node wins a tie.
                if (diff <= limit && diff <= best) {
                    best = diff;
                    node.neighbors[k] = other;
                }
            }
        }
    }

    m_Search.resize(m_Nodes.size());
    for (size_t n = 0; n < m_Nodes.size(); ++n) {
        SearchNode& search = m_Search[n];
        search.center = m_Nodes[n].center;
        search.col = static_cast<int32_t>(m_NodeCell[n] % m_Cols);
        search.row = static_cast<int32_t>(m_NodeCell[n] / m_Cols);
        for (int k = 0; k < 4; ++k) search.links[k] = m_Nodes[n].neighbors[k];
    }
}

bool NavGrid::LoadJson(const json& navmesh, uint64_t maxNodes) {
    Clear();
    maxNodes = std::min(maxNodes, kMaxNodes);
    try {
        if (!navmesh.is_object()) return Refuse(*this, "not an object");
        const auto cells = navmesh.find("cells");
        if (cells == navmesh.end() || !cells->is_array()) return Refuse(*this, "\"cells\" is missing or not an array");

        // Counts are range-checked as numbers before they become integers: a negative or
        // fractional-overflow value must not wrap into a small grid.
        int64_t cols = 0, rows = 0;
        if (const auto v = navmesh.find("cols"); v != navmesh.end() && !detail::JsonIntegerIn(*v, 0, UINT32_MAX, cols))
            return Refuse(*this, "\"cols\" is not a count of cells");
        if (const auto v = navmesh.find("rows"); v != navmesh.end() && !detail::JsonIntegerIn(*v, 0, UINT32_MAX, rows))
            return Refuse(*this, "\"rows\" is not a count of cells");
        float cellSize = 0.0f;
        if (const auto v = navmesh.find("cell"); v != navmesh.end() && !detail::JsonFloat(*v, cellSize))
            return Refuse(*this, "\"cell\" is not a number in range");
        if (cols == 0 || rows == 0) return Refuse(*this, "\"cols\" and \"rows\" must not be 0");
        if (!(cellSize > 0.0f)) return Refuse(*this, "\"cell\" must be above 0");
        if (static_cast<uint64_t>(cols) * static_cast<uint64_t>(rows) > kMaxCells)
            return Refuse(*this, "more than 16000000 cells");

        float originX = 0.0f, originZ = 0.0f;
        if (const auto v = navmesh.find("origin"); v != navmesh.end() && v->is_array() && v->size() == 2 &&
                                                   (*v)[0].is_number() && (*v)[1].is_number()) {
            if (!detail::JsonFloat((*v)[0], originX) || !detail::JsonFloat((*v)[1], originZ))
                return Refuse(*this, "\"origin\" is out of range");
        }
        float maxStep = 1e9f;
        if (const auto v = navmesh.find("step"); v != navmesh.end() && !detail::JsonFloat(*v, maxStep))
            return Refuse(*this, "\"step\" is not a number in range");

        // Corners and centres must stay finite: an infinite corner makes infinite minus infinite
        // distances, and a search over those never settles.
        const double farX = std::fabs(static_cast<double>(originX)) + static_cast<double>(cols) * cellSize;
        const double farZ = std::fabs(static_cast<double>(originZ)) + static_cast<double>(rows) * cellSize;
        if (!(farX <= kMaxExtent) || !(farZ <= kMaxExtent)) return Refuse(*this, "the grid reaches too far");

        Init(originX, originZ, static_cast<uint32_t>(cols), static_cast<uint32_t>(rows), cellSize, maxStep);
        const size_t groups = cells->size() / 3;
        m_Nodes.reserve(static_cast<size_t>(std::min<uint64_t>(groups, maxNodes)));
        m_NodeCell.reserve(static_cast<size_t>(std::min<uint64_t>(groups, maxNodes)));
        for (size_t i = 0; i + 2 < cells->size(); i += 3) {
            double col = 0.0, row = 0.0;
            int64_t millimetres = 0;
            if (!detail::JsonNumber((*cells)[i], col) || !detail::JsonNumber((*cells)[i + 1], row) ||
                !detail::JsonInt64((*cells)[i + 2], millimetres)) {
                return Refuse(*this, "\"cells\" holds a value that is not a number in range");
            }
            // Compared as numbers, so a negative or huge column falls outside the grid like
            // any other.
            col = std::trunc(col);
            row = std::trunc(row);
            if (!(col >= 0.0) || !(row >= 0.0) || col >= static_cast<double>(m_Cols) || row >= static_cast<double>(m_Rows))
                continue;
            if (m_Nodes.size() >= maxNodes) return Refuse(*this, fmt::format("more than {} nodes", maxNodes));
            SetCell(static_cast<uint32_t>(col), static_cast<uint32_t>(row),
                    static_cast<float>(static_cast<double>(millimetres) / 1000.0));
        }
        Finalize();
        return true;
    } catch (const json::exception& e) {
        return Refuse(*this, fmt::format("malformed ({})", e.what()));
    }
}

bool NavGrid::CellOf(const glm::vec3& p, uint32_t& col, uint32_t& row) const {
    if (m_Cols == 0 || m_Rows == 0) return false;
    const float fc = std::floor((p.x - m_OriginX) / m_CellSize);
    const float fr = std::floor((p.z - m_OriginZ) / m_CellSize);
    // Written so that NaN fails every test before anything is converted.
    if (!(fc >= 0.0f) || !(fr >= 0.0f) || !(fc < static_cast<float>(m_Cols)) || !(fr < static_cast<float>(m_Rows)))
        return false;
    col = static_cast<uint32_t>(fc);
    row = static_cast<uint32_t>(fr);
    return true;
}

int32_t NavGrid::NodeAt(const glm::vec3& p, float tolerance) const {
    uint32_t col = 0, row = 0;
    if (!CellOf(p, col, row)) return -1;
    const size_t cell = static_cast<size_t>(col) + static_cast<size_t>(row) * m_Cols;
    if (cell + 1 >= m_CellStart.size()) return -1;
    int32_t found = -1;
    float best = std::numeric_limits<float>::infinity();
    for (uint32_t i = m_CellStart[cell]; i < m_CellStart[cell + 1]; ++i) {
        const int32_t node = m_CellNodes[i];
        const float diff = std::fabs(m_Nodes[static_cast<size_t>(node)].center.y - p.y);
        if (diff <= tolerance && diff <= best) {
            best = diff;
            found = node;
        }
    }
    return found;
}

std::vector<int32_t> NavGrid::CellNodes(uint32_t col, uint32_t row) const {
    std::vector<int32_t> nodes;
    if (col >= m_Cols || row >= m_Rows) return nodes;
    const size_t cell = static_cast<size_t>(col) + static_cast<size_t>(row) * m_Cols;
    if (cell + 1 >= m_CellStart.size()) return nodes;
    nodes.assign(m_CellNodes.begin() + m_CellStart[cell], m_CellNodes.begin() + m_CellStart[cell + 1]);
    return nodes;
}

int32_t NavGrid::FindNearestNode(const glm::vec3& p) const {
    if (m_Nodes.empty()) return -1;
    uint32_t col = 0, row = 0;
    if (CellOf(p, col, row) && m_CellStart.size() == static_cast<size_t>(m_Cols) * m_Rows + 1) {
        for (int ring = 0; ring <= kNearestRings; ++ring) {
            int32_t found = -1;
            float best = std::numeric_limits<float>::infinity();
            for (int dr = -ring; dr <= ring; ++dr) {
                for (int dc = -ring; dc <= ring; ++dc) {
                    if (std::max(std::abs(dc), std::abs(dr)) != ring) continue;
                    const int64_t c = static_cast<int64_t>(col) + dc;
                    const int64_t r = static_cast<int64_t>(row) + dr;
                    if (c < 0 || r < 0 || c >= m_Cols || r >= m_Rows) continue;
                    const size_t cell = static_cast<size_t>(c + r * m_Cols);
                    for (uint32_t i = m_CellStart[cell]; i < m_CellStart[cell + 1]; ++i) {
                        const int32_t node = m_CellNodes[i];
                        const float d = glm::distance(p, m_Nodes[static_cast<size_t>(node)].center);
                        if (d < best) {
                            best = d;
                            found = node;
                        }
                    }
                }
            }
            if (found >= 0) return found;
        }
    }
    int32_t found = 0;
    float best = std::numeric_limits<float>::infinity();
    for (size_t n = 0; n < m_Nodes.size(); ++n) {
        const float d = glm::distance(p, m_Nodes[n].center);
        if (d < best) {
            best = d;
            found = static_cast<int32_t>(n);
        }
    }
    return found;
}

float NavGrid::Estimate(const SearchNode& node, const SearchNode& goal) const {
    // Every link joins side-by-side cells, so a chain needs at least |dcol| + |drow| links of
    // at least one cell each, and must make up the height difference on the way; by the
    // triangle inequality no chain is shorter than this. It never overestimates and never
    // drops by more than one link's length, so the first time the goal is taken its path is
    // a shortest one, the same length the straight-line estimate would give.
    const float across = static_cast<float>(std::abs(node.col - goal.col) + std::abs(node.row - goal.row)) * m_CellSize;
    const float up = node.center.y - goal.center.y;
    return std::sqrt(across * across + up * up);
}

std::vector<int32_t> NavGrid::FindPath(int32_t start, int32_t goal) const {
    const size_t count = m_Nodes.size();
    if (start < 0 || goal < 0 || static_cast<size_t>(start) >= count || static_cast<size_t>(goal) >= count) return {};
    if (start == goal) return {start};
    // Links exist only once Finalize has run, and it packs the search nodes with them.
    if (m_Search.size() != count) return {};

    if (m_SearchStamp.size() != count) {
        m_SearchStamp.assign(count, 0);
        m_BestCost.assign(count, 0.0f);
        m_CameFrom.assign(count, -1);
        m_Query = 0;
    }
    ++m_Searches;
    if (++m_Query == 0) {
        std::fill(m_SearchStamp.begin(), m_SearchStamp.end(), 0u);
        m_Query = 1;
    }
    const uint32_t query = m_Query;
    const auto after = [](const HeapEntry& a, const HeapEntry& b) { return HeapAfter(a.estimate, a.cost, b.estimate, b.cost); };
    const SearchNode& target = m_Search[static_cast<size_t>(goal)];

    m_SearchStamp[static_cast<size_t>(start)] = query;
    m_BestCost[static_cast<size_t>(start)] = 0.0f;
    m_CameFrom[static_cast<size_t>(start)] = -1;
    m_Heap.clear();
    m_Heap.push_back({start, 0.0f, Estimate(m_Search[static_cast<size_t>(start)], target)});

    while (!m_Heap.empty()) {
        std::pop_heap(m_Heap.begin(), m_Heap.end(), after);
        const HeapEntry entry = m_Heap.back();
        m_Heap.pop_back();
        if (entry.node == goal) {
            std::vector<int32_t> path;
            // Came-from links only ever point to a strictly cheaper node, so the walk ends; the
            // bound is a second guard.
            for (int32_t n = goal; n >= 0 && path.size() <= count; n = m_CameFrom[static_cast<size_t>(n)]) {
                path.push_back(n);
                if (n == start) break;
            }
            std::reverse(path.begin(), path.end());
            return path;
        }
        const size_t node = static_cast<size_t>(entry.node);
        // An entry that a cheaper one for the same node overtook would expand it to the same
        // costs again: skipping it changes nothing.
        if (entry.cost > m_BestCost[node]) continue;
        const float base = m_BestCost[node];
        const SearchNode& from = m_Search[node];
        // A grid node's last two link slots are always empty.
        for (const int32_t next : from.links) {
            if (next < 0 || static_cast<size_t>(next) >= count) continue;
            const size_t n = static_cast<size_t>(next);
            const SearchNode& to = m_Search[n];
            const float tentative = base + glm::distance(from.center, to.center);
            if (m_SearchStamp[n] == query && m_BestCost[n] <= tentative) continue;
            m_SearchStamp[n] = query;
            m_BestCost[n] = tentative;
            m_CameFrom[n] = static_cast<int32_t>(node);
            m_Heap.push_back({next, tentative, tentative + Estimate(to, target)});
            std::push_heap(m_Heap.begin(), m_Heap.end(), after);
        }
    }
    return {};
}

bool NavGrid::LineWalkable(const glm::vec3& a, const glm::vec3& b) const {
    int32_t node = NodeAt(a, m_MaxStep + 0.5f);
    if (node < 0) return false;
    const float dx = b.x - a.x;
    const float dz = b.z - a.z;
    const double distance = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dz) * dz);
    // Counted in a double and bounded before it becomes an integer; a walk that leaves the
    // grid stops at its first sample outside, so a huge count is never walked in full.
    const double wanted = std::ceil(distance / (static_cast<double>(m_CellSize) * 0.25));
    const uint64_t steps = !(wanted >= 1.0) ? 1 : wanted >= 9.0e18 ? 9'000'000'000'000'000'000ull : static_cast<uint64_t>(wanted);
    for (uint64_t k = 1; k <= steps; ++k) {
        const float t = static_cast<float>(static_cast<double>(k) / static_cast<double>(steps));
        const glm::vec3 q(a.x + dx * t, m_Nodes[static_cast<size_t>(node)].center.y, a.z + dz * t);
        node = NodeAt(q, m_MaxStep + kLinkSlack);
        if (node < 0) return false;
    }
    return true;
}

std::vector<glm::vec3> NavGrid::SmoothPath(const std::vector<glm::vec3>& waypoints) const {
    std::vector<glm::vec3> result;
    const size_t n = waypoints.size();
    if (n == 0) return result;
    result.push_back(waypoints[0]);
    size_t i = 0;
    while (i + 1 < n) {
        size_t next = i + 1;
        for (size_t j = n - 1; j >= i + 2; --j) {
            if (LineWalkable(waypoints[i], waypoints[j])) {
                next = j;
                break;
            }
        }
        result.push_back(waypoints[next]);
        i = next;
    }
    return result;
}

} // namespace nyra::ai
