// The square grid of world cells that world streaming keeps loaded around the camera, and the
// queue of load and unload operations that moving the camera produces. Main thread only.
//
// Cell (x, y) covers world X from x·cellSize to (x+1)·cellSize and world Z from y·cellSize to
// (y+1)·cellSize. Cell coordinates are signed 32-bit; positions that are not finite are refused
// and positions beyond the representable cells are clamped to the outermost ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/vec3.hpp>

namespace nyra::core {

// The 64-bit key of a cell: x in the high 32 bits, y (as unsigned) in the low 32 bits.
constexpr uint64_t CellKey(int32_t x, int32_t y) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y);
}
constexpr int32_t CellKeyX(uint64_t key) { return static_cast<int32_t>(static_cast<uint32_t>(key >> 32)); }
constexpr int32_t CellKeyY(uint64_t key) { return static_cast<int32_t>(static_cast<uint32_t>(key)); }

// "cell_<x>_<y>.json", for example "cell_-2_5.json".
std::string CellFileName(int32_t x, int32_t y);

struct CellOp {
    int32_t x = 0;
    int32_t y = 0;
    bool load = true;  // false = unload
    // Horizontal squared distance from the camera to the cell centre when the load was queued;
    // 0 for an operation queued as an unload (a load turned into an unload keeps its value).
    float squaredDistance = 0.0f;
};
static_assert(sizeof(CellOp) == 16);

enum class CellState : uint8_t { Unloaded = 0, Pending = 1, Loaded = 2 };

class CellGrid {
public:
    static constexpr float kDefaultCellSize = 100.0f;
    static constexpr float kMinCellSize = 0.0001f;
    // The loaded square is (2·ring + 1)² cells and every update visits all of them, so the ring
    // is bounded before it sizes anything: 32 gives 4,225 cells, far beyond any sane level.
    static constexpr int32_t kMaxRing = 32;

    // Applies the limits: a cell size below kMinCellSize is raised to it, one that is not finite
    // falls back to kDefaultCellSize (with a log line); the ring is clamped to 0..kMaxRing (with a
    // log line when it was above). Clears the cell states and the pending operations.
    void Configure(float cellSize, int32_t ring);
    // Clears the cell states and the pending operations, keeping cell size and ring.
    void Clear();

    // Queues loads for the wanted cells around p (only p.x and p.z are used) and unloads for the
    // others, then orders the pending list: loads first, nearer first, otherwise stable. Returns
    // false, changing nothing, when p is not finite (one log line until a good position comes).
    bool Update(const glm::vec3& p);
    // Removes up to n operations from the front; a removed load marks its cell loaded, a removed
    // unload forgets the cell. Returns the number removed.
    uint32_t PopOps(uint32_t n);

    // Marks a cell loaded without an operation (a cell already in the world when the grid was
    // configured afresh).
    void MarkLoaded(int32_t x, int32_t y);

    // The cell holding p, clamped so that the whole ring around it stays representable; false
    // when p.x or p.z is not finite.
    bool CameraCell(const glm::vec3& p, int32_t& cx, int32_t& cy) const;

    CellState StateOf(int32_t x, int32_t y) const;
    const std::vector<CellOp>& Pending() const { return m_Pending; }
    const std::unordered_map<uint64_t, uint8_t>& States() const { return m_Cells; }
    float CellSize() const { return m_CellSize; }
    int32_t Ring() const { return m_Ring; }

private:
    float m_CellSize = kDefaultCellSize;
    int32_t m_Ring = 1;
    std::unordered_map<uint64_t, uint8_t> m_Cells;
    std::vector<CellOp> m_Pending;
    std::unordered_set<uint64_t> m_Wanted;

    // The wanted set only changes with the camera cell, so an update from the cell of the last
    // one finds nothing to do.
    bool m_HaveLast = false;
    int32_t m_LastX = 0;
    int32_t m_LastY = 0;
    bool m_WarnedNotFinite = false;
    bool m_WarnedClamped = false;
};

} // namespace nyra::core
