/*
 * Decides which square cells around a camera should be loaded or unloaded, without touching the
 * files or entities itself. Update turns a position into a ring of wanted cells, compares it with
 * the state map and edits one sorted queue of operations. PopOps then commits operations from the
 * front of that queue to the state map; it returns just a count, so the caller must read the
 * operations before popping them. The map and the queue must agree: a Pending cell has exactly one
 * queued operation.
 */
#include "world/CellGrid.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/Log.h"

namespace nyra::core {

namespace {

// A squared distance as a float: a double beyond the float range would be undefined to convert.
float ToFloatDistance(double d) {
    // A NaN fails the comparison too and becomes infinity, so the sort in Update never compares a
    // NaN.
    return d < static_cast<double>(FLT_MAX) ? static_cast<float>(d) : std::numeric_limits<float>::infinity();
}

} // namespace

std::string CellFileName(int32_t x, int32_t y) { return fmt::format("cell_{}_{}.json", x, y); }

// Also drops the known cell states, so a caller that still holds loaded cells must record them
// again with MarkLoaded.
void CellGrid::Configure(float cellSize, int32_t ring) {
    if (!std::isfinite(cellSize)) {
        LogApp.Warn("World streaming: cell size {} is not a number; using {}", cellSize, kDefaultCellSize);
        cellSize = kDefaultCellSize;
    }
    // Keeps the divisor in CameraCell above zero: a zero or negative size ends up as the minimum.
    m_CellSize = std::max(cellSize, kMinCellSize);
    if (ring > kMaxRing) {
        LogApp.Warn("World streaming: ring {} is too large; using {}", ring, kMaxRing);
        ring = kMaxRing;
    }
    m_Ring = std::max(ring, 0);
    Clear();
}

void CellGrid::Clear() {
    m_Cells.clear();
    m_Pending.clear();
    // Makes the next Update scan the ring again even if the camera has not left its cell.
    m_HaveLast = false;
}

// Meant for a cell without a queued operation: the state is overwritten while m_Pending stays as
// it is.
void CellGrid::MarkLoaded(int32_t x, int32_t y) {
    m_Cells[CellKey(x, y)] = static_cast<uint8_t>(CellState::Loaded);
    m_HaveLast = false;
}

// The map holds no entry for an unloaded cell, so absence is the answer.
CellState CellGrid::StateOf(int32_t x, int32_t y) const {
    const auto it = m_Cells.find(CellKey(x, y));
    return it == m_Cells.end() ? CellState::Unloaded : static_cast<CellState>(it->second);
}

bool CellGrid::CameraCell(const glm::vec3& p, int32_t& cx, int32_t& cy) const {
    if (!std::isfinite(p.x) || !std::isfinite(p.z)) return false;
    // In double and clamped before the conversion: a tiny cell size or a far position gives a
    // quotient no 32-bit index can hold, and the ring around the cell must not wrap either.
    const double lo = static_cast<double>(std::numeric_limits<int32_t>::min()) + m_Ring;
    // With ring 1 the highest camera cell is 2147483646, so its neighbour 2147483647 still fits.
    const double hi = static_cast<double>(std::numeric_limits<int32_t>::max()) - m_Ring;
    // floor, not truncation: at cell size 100, x = -50 lies in cell -1, where a plain cast would
    // give 0 and make that cell twice as wide. World z supplies the cell's y.
    const double qx = std::floor(static_cast<double>(p.x) / m_CellSize);
    const double qy = std::floor(static_cast<double>(p.z) / m_CellSize);
    cx = static_cast<int32_t>(std::clamp(qx, lo, hi));
    cy = static_cast<int32_t>(std::clamp(qy, lo, hi));
    return true;
}

bool CellGrid::Update(const glm::vec3& p) {
    int32_t cx = 0;
    int32_t cy = 0;
    if (!CameraCell(p, cx, cy)) {
        if (!m_WarnedNotFinite) {
            LogApp.Warn("World streaming: camera position ({}, {}, {}) is not finite; cells left as they are", p.x,
                        p.y, p.z);
            m_WarnedNotFinite = true;
        }
        return false;
    }
    m_WarnedNotFinite = false;
    const double rawX = std::floor(static_cast<double>(p.x) / m_CellSize);
    const double rawY = std::floor(static_cast<double>(p.z) / m_CellSize);
    const bool clamped = rawX != cx || rawY != cy;
    if (clamped && !m_WarnedClamped) {
        LogApp.Warn("World streaming: camera position ({}, {}) lies beyond the cell grid; using cell ({},{})", p.x,
                    p.z, cx, cy);
    }
    m_WarnedClamped = clamped;

    // Inside one cell nothing is recomputed, so queued distances stay those measured when the
    // operation was added.
    if (m_HaveLast && cx == m_LastX && cy == m_LastY) return true;
    m_HaveLast = true;
    m_LastX = cx;
    m_LastY = cy;

    const size_t side = static_cast<size_t>(2 * m_Ring + 1);
    m_Wanted.clear();
    m_Wanted.reserve(side * side);
    // Taken before the loop appends: loads added below are wanted by construction and need no
    // settling.
    const size_t alreadyPending = m_Pending.size();
    bool changed = false;
    for (int32_t dy = -m_Ring; dy <= m_Ring; ++dy) {
        for (int32_t dx = -m_Ring; dx <= m_Ring; ++dx) {
            const int32_t x = cx + dx;
            const int32_t y = cy + dy;
            const uint64_t key = CellKey(x, y);
            m_Wanted.insert(key);
            const auto [it, inserted] = m_Cells.try_emplace(key, static_cast<uint8_t>(CellState::Pending));
            if (!inserted) continue;  // loaded, or its pending operation is settled below
            const double ddx = (x + 0.5) * static_cast<double>(m_CellSize) - p.x;
            const double ddz = (y + 0.5) * static_cast<double>(m_CellSize) - p.z;
            m_Pending.push_back({x, y, true, ToFloatDistance(ddx * ddx + ddz * ddz)});
            changed = true;
        }
    }
    // A cell has a pending operation exactly when its state is Pending, so one pass settles every
    // operation queued before: it loads when its cell is wanted and unloads otherwise.
    for (size_t i = 0; i < alreadyPending; ++i) {
        CellOp& op = m_Pending[i];
        const bool wanted = m_Wanted.count(CellKey(op.x, op.y)) != 0;
        // The operation is flipped, not removed, so a caller may be handed a load for a cell it
        // still holds, or an unload for one it never loaded.
        if (op.load != wanted) {
            op.load = wanted;
            changed = true;
        }
    }
    // Changes values but inserts nothing, which keeps the iteration valid.
    for (auto& [key, state] : m_Cells) {
        if (state != static_cast<uint8_t>(CellState::Loaded) || m_Wanted.count(key) != 0) continue;
        m_Pending.push_back({CellKeyX(key), CellKeyY(key), false, 0.0f});
        state = static_cast<uint8_t>(CellState::Pending);
        changed = true;
    }
    if (changed) {
        std::stable_sort(m_Pending.begin(), m_Pending.end(), [](const CellOp& a, const CellOp& b) {
            if (a.load != b.load) return a.load;
            return a.squaredDistance < b.squaredDistance;
        });
    }
    return true;
}

// Marks a load as Loaded whether or not the caller's work succeeded, and accepts an n larger than
// the queue.
uint32_t CellGrid::PopOps(uint32_t n) {
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(n, m_Pending.size()));
    for (uint32_t i = 0; i < count; ++i) {
        const CellOp& op = m_Pending[i];
        if (op.load) {
            m_Cells[CellKey(op.x, op.y)] = static_cast<uint8_t>(CellState::Loaded);
        } else {
            m_Cells.erase(CellKey(op.x, op.y));
        }
    }
    m_Pending.erase(m_Pending.begin(), m_Pending.begin() + count);
    return count;
}

} // namespace nyra::core
