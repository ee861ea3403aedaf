// Streaming of a large level in square cells around the camera: each cell is a scene file
// "cell_<x>_<y>.json" in one cell directory, read through the virtual file system (so cells may
// come from loose files, paks or DLC overlays). The cells within a ring around the camera are
// kept loaded into the World and the others unloaded, at most four operations per frame,
// loads before unloads and nearer cells first. Each loaded cell remembers the entities its file
// created, so that unloading destroys exactly those (entities created by gameplay in the cell's
// area, and ids destroyed meanwhile, are left alone).
//
// Each frame it also asks for texture mips of the visible meshes by camera distance and runs the
// streaming request bookkeeping (StreamingRequestQueue, StreamCache, TextureMipRequestQueue).
// The texture streamer itself lives in a higher area; its owner installs TextureStreamHooks.
//
// The engine's subsystem object owns one instance; it starts disabled. Main thread only; no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "world/CellGrid.h"
#include "world/EntityID.h"
#include "world/ReleaseQueue.h"
#include "world/StreamCache.h"
#include "world/StreamingRequestQueue.h"
#include "world/TextureMipRequestQueue.h"

namespace nyra::core {

class World;

struct LoadedCellInfo {
    int32_t x = 0;
    int32_t y = 0;
    int32_t entityCount = 0;  // entities recorded for the cell
};

// Who named the cell directory: a project (a content path, kept inside the content root) or a
// user at the console (opened as given).
enum class CellSource : uint8_t { Content, User };

// The texture streamer of the owner: mip requests for visible meshes and the per-frame pump.
// Either may be empty.
struct TextureStreamHooks {
    std::function<void(int32_t textureId, uint32_t mip, float priority)> requestMip;
    std::function<void(uint32_t budget)> pumpFrame;
};

// Loads one cell file into the world and appends the entities it created to `created`; false
// when the file cannot be loaded (having logged why). The default is the scene-file reader.
using CellFileLoader =
    std::function<bool(World& world, const std::string& path, CellSource source, std::vector<EntityID>& created)>;

class WorldStreaming {
public:
    // Cell operations, streaming requests, mip admissions and texture reads per tick.
    static constexpr uint32_t kOperationsPerTick = 4;
    static constexpr const char* kCellRequestTag = "CellStreamer v1";

    WorldStreaming();
    WorldStreaming(const WorldStreaming&) = delete;
    WorldStreaming& operator=(const WorldStreaming&) = delete;

    // Starts streaming from `cellDirectory` (trailing "/" and "\" removed). The cell size is
    // raised to at least 0.0001 (one that is not finite becomes 100), the ring kept in 0..32.
    // Enabling while enabled keeps track of the cells already loaded: with the same directory
    // and cell size they stay loaded (and unload as they leave the new ring); otherwise they are
    // unloaded over the next ticks. Logs "World streaming enabled: ..." with the values given.
    // A Content directory that leaves the content root (absolute, or ".." above it) is refused
    // with one App warning: false, and nothing changes.
    bool Enable(std::string cellDirectory, float cellSize, int32_t ring, CellSource source = CellSource::Content);
    // Unloads every loaded cell and disables.
    void Disable(World& world);
    // After a scene change (which already destroyed the cells' entities): forgets every loaded
    // cell without unloading it, so the cells around the camera stream in again. Whether
    // streaming is on, its cell folder, cell size and ring, its release queue and its mip
    // requests stay as they are.
    void ForgetCells();
    // One frame of streaming around the camera; nothing while disabled. A camera position that
    // is not finite moves no cell (one log line) but the frame's other work goes on.
    void Tick(World& world, const glm::vec3& camera);

    // The cell directory, "/", then CellFileName; the bare file name when the directory is empty.
    std::string CellPath(int32_t x, int32_t y) const;
    // Loads or unloads one cell at once (used by Tick and Disable). A missing file, or one that
    // fails to load, counts as a loaded cell with no entities.
    void LoadCell(World& world, int32_t x, int32_t y);
    void UnloadCell(World& world, int32_t x, int32_t y);
    // The loaded cells, in the loaded-cell map's order.
    std::vector<LoadedCellInfo> GetLoadedCells() const;
    // Requests a texture mip for every visible mesh by its distance from the camera.
    void RequestTextureMips(World& world, const glm::vec3& camera);

    void SetTextureStreamHooks(TextureStreamHooks hooks) { m_TextureHooks = std::move(hooks); }
    // Replaces the reader of cell files; an empty loader restores the scene-file reader.
    void SetCellFileLoader(CellFileLoader loader);

    bool IsEnabled() const { return m_Enabled; }
    const std::string& CellDirectory() const { return m_CellDirectory; }
    const CellGrid& Grid() const { return m_Grid; }
    StreamCache& Cache() { return m_Cache; }
    StreamingRequestQueue& Requests() { return m_Requests; }
    TextureMipRequestQueue& MipRequests() { return m_MipRequests; }
    const ReleaseQueue& Releases() const { return m_Releases; }
    // Entities recorded for loaded cells and for cells still waiting to be unloaded.
    size_t TrackedEntityCount() const;
    uint64_t EntitiesStreamedIn() const { return m_EntitiesStreamedIn; }
    uint64_t EntitiesStreamedOut() const { return m_EntitiesStreamedOut; }
    uint64_t ReleasesCompleted() const { return m_ReleasesCompleted; }

private:
    struct RetiredCell {
        int32_t x = 0;
        int32_t y = 0;
        std::vector<EntityID> entities;
    };
    void DestroyCellEntities(World& world, int32_t x, int32_t y, const std::vector<EntityID>& entities);

    bool m_Enabled = false;
    std::string m_CellDirectory;
    CellSource m_Source = CellSource::Content;
    CellGrid m_Grid;
    ReleaseQueue m_Releases;
    StreamCache m_Cache;
    StreamingRequestQueue m_Requests;
    TextureMipRequestQueue m_MipRequests;
    TextureStreamHooks m_TextureHooks;
    CellFileLoader m_CellLoader;
    std::unordered_map<uint64_t, std::vector<EntityID>> m_LoadedCells;
    // Cells of an earlier Enable, unloaded before the grid's own operations.
    std::vector<RetiredCell> m_Retired;
    std::vector<CellOp> m_FrameOps;
    uint64_t m_NextReleaseHandle = 1;
    uint64_t m_EntitiesStreamedIn = 0;
    uint64_t m_EntitiesStreamedOut = 0;
    uint64_t m_ReleasesCompleted = 0;
};

// The reply of the console command "r.worldstream <cellDir> [cellSize=100] [ring=1]". The
// folder of a Content line (a project's start-up command, a script) is a content path.
std::string RunWorldStreamCommand(WorldStreaming& streaming, const std::vector<std::string>& args,
                                  CellSource source = CellSource::User);
inline constexpr const char* kWorldStreamCommandDescription =
    "World-partition cell streaming: r.worldstream <cellDir> [cellSize=100] [ring=1].";
// Registers "r.worldstream" for `streaming`, which must outlive the command registry's use of it.
void RegisterWorldStreamCommand(WorldStreaming& streaming);

} // namespace nyra::core
