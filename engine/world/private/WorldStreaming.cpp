/*
 * Loads and unloads the scene files of grid cells as the camera moves. Each Tick lets m_Grid turn
 * the camera position into pending operations, which LoadCell and UnloadCell carry out, while
 * m_LoadedCells remembers the entities of each cell so they can be destroyed later. Tick does
 * nothing until Enable has succeeded. An Enable with another directory, source or cell size moves
 * the old cells to m_Retired, which the next ticks empty before touching new ones. Tick then
 * requests texture mips for visible meshes, and a console command gives access to Enable.
 */
#include "world/WorldStreaming.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <glm/geometric.hpp>

#include "core/Console.h"
#include "core/Log.h"
#include "core/VirtualFileSystem.h"
#include "core/VirtualPath.h"
#include "world/Components.h"
#include "world/Scene.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::core {

namespace {

// Makes "cells/" and "cells" the same name, which the directory comparison in Enable and the slash
// added by CellPath depend on. A path of nothing but separators becomes empty.
std::string StripTrailingSeparators(std::string directory) {
    while (!directory.empty() && (directory.back() == '/' || directory.back() == '\\')) directory.pop_back();
    return directory;
}

// The cell size the grid stores for `cellSize`, to tell whether a re-enable keeps the cells.
float EffectiveCellSize(float cellSize) {
    // Comparing the raw number instead would take a size below kMinCellSize for a change on every
    // repeated Enable, and unload cells that could stay.
    if (!std::isfinite(cellSize)) return CellGrid::kDefaultCellSize;
    return std::max(cellSize, CellGrid::kMinCellSize);
}

bool LoadCellScene(World& world, const std::string& path, CellSource source, std::vector<EntityID>& created) {
    const FileOrigin origin = source == CellSource::User ? FileOrigin::User : FileOrigin::Content;
    return LoadScene(world, path, origin, SceneLoadMode::Add, &created);
}

bool FileAt(const std::string& path, CellSource source) {
    const VirtualFileSystem& vfs = VirtualFileSystem::Get();
    return source == CellSource::User ? vfs.UserFileExists(path) : vfs.Exists(path);
}

} // namespace

WorldStreaming::WorldStreaming() : m_Requests(&m_Cache), m_CellLoader(&LoadCellScene) {}

// An empty function brings back the default loader, so LoadCell can call m_CellLoader without
// checking it.
void WorldStreaming::SetCellFileLoader(CellFileLoader loader) {
    m_CellLoader = loader ? std::move(loader) : CellFileLoader(&LoadCellScene);
}

// Returns false before anything is changed, so after a refusal an earlier setup goes on as it was.
bool WorldStreaming::Enable(std::string cellDirectory, float cellSize, int32_t ring, CellSource source) {
    std::string directory = StripTrailingSeparators(std::move(cellDirectory));
    if (source == CellSource::Content && !VirtualFileSystem::Get().AdmitsContentPath(directory)) {
        LogApp.Warn("World streaming: cell folder '{}' leaves the content root; not enabled", directory);
        return false;
    }

    // Cells loaded by an earlier Enable stay tracked: the same cells of the same files stay
    // loaded; cells of another directory or grid are unloaded by the next ticks.
    const bool sameCells = m_Enabled && directory == m_CellDirectory && source == m_Source &&
                           EffectiveCellSize(cellSize) == m_Grid.CellSize();
    std::vector<uint64_t> kept;
    // The ring plays no part in the test: a new ring on the same grid keeps the loaded cells.
    if (sameCells) {
        kept.reserve(m_LoadedCells.size());
        for (const auto& [key, entities] : m_LoadedCells) kept.push_back(key);
    } else {
        // There is no World here to destroy entities in, so their lists are handed to m_Retired
        // for Tick or Disable to work off.
        for (auto& [key, entities] : m_LoadedCells) {
            m_Retired.push_back({CellKeyX(key), CellKeyY(key), std::move(entities)});
        }
        m_LoadedCells.clear();
    }

    m_CellDirectory = std::move(directory);
    m_Source = source;
    m_Grid.Configure(cellSize, ring);
    // Tells the newly configured grid which cells still have their entities, so that it agrees
    // with m_LoadedCells.
    for (const uint64_t key : kept) m_Grid.MarkLoaded(CellKeyX(key), CellKeyY(key));
    m_Releases.Reset(ReleaseQueue::kDefaultDelay);
    // This also puts the near and far distances and the byte budget back to their defaults, so
    // other values must be set after Enable.
    m_MipRequests.Reset();
    m_Enabled = true;
    LogApp.Info("World streaming enabled: cellDir='{}' cellSize={} ring={}", m_CellDirectory, cellSize, ring);
    return true;
}

void WorldStreaming::Disable(World& world) {
    for (const RetiredCell& cell : m_Retired) DestroyCellEntities(world, cell.x, cell.y, cell.entities);
    m_Retired.clear();
    // GetLoadedCells returns a copy, which is needed because UnloadCell erases from m_LoadedCells
    // during the loop.
    for (const LoadedCellInfo& cell : GetLoadedCells()) UnloadCell(world, cell.x, cell.y);
    m_LoadedCells.clear();
    m_Grid.Clear();
    m_Enabled = false;
}

// Drops the tracking without destroying anything: entities still alive stay in the world, and no
// later Tick or Disable removes them. Streaming stays enabled if it was.
void WorldStreaming::ForgetCells() {
    m_Retired.clear();
    m_LoadedCells.clear();
    m_FrameOps.clear();
    m_Grid.Configure(m_Grid.CellSize(), m_Grid.Ring());
}

void WorldStreaming::Tick(World& world, const glm::vec3& camera) {
    if (!m_Enabled) return;
    // Shared by retired cells and grid operations, one unit per cell however many entities it
    // holds. If it were 4 with 3 retired cells waiting, one grid operation would follow. The
    // request, mip and hook calls below each get the full amount again.
    uint32_t budget = kOperationsPerTick;

    // Stale cells of an earlier Enable go first: their entities overlap the new cells.
    while (budget > 0 && !m_Retired.empty()) {
        RetiredCell cell = std::move(m_Retired.back());
        m_Retired.pop_back();
        DestroyCellEntities(world, cell.x, cell.y, cell.entities);
        --budget;
    }

    m_Grid.Update(camera);
    // Copy before popping: PopOps settles the cell states the loads and unloads then act on.
    const size_t count = std::min<size_t>(budget, m_Grid.Pending().size());
    m_FrameOps.assign(m_Grid.Pending().begin(), m_Grid.Pending().begin() + static_cast<std::ptrdiff_t>(count));
    m_Grid.PopOps(budget);
    for (const CellOp& op : m_FrameOps) {
        if (op.load) {
            LoadCell(world, op.x, op.y);
        } else {
            UnloadCell(world, op.x, op.y);
        }
    }

    // The handler reads no file and just passes the payload on as the result; the cells themselves
    // were loaded by LoadCell above.
    m_Requests.Process(
        [](const StreamRequest& request) {
            StreamResult result;
            result.data = request.payload;
            result.ok = true;
            return result;
        },
        kOperationsPerTick);

    // Entities destroyed earlier in this call are already in the queue when it ticks.
    m_Releases.Tick();
    m_ReleasesCompleted += m_Releases.TakeReady();

    // Comes before Pump so that requests made for this camera position can be served in the same
    // tick.
    RequestTextureMips(world, camera);
    m_MipRequests.Pump(kOperationsPerTick);
    if (m_TextureHooks.pumpFrame) m_TextureHooks.pumpFrame(kOperationsPerTick);
}

std::string WorldStreaming::CellPath(int32_t x, int32_t y) const {
    // NOTE: an empty directory means the content root; "/cell_x_y.json" would name the root of
    // the file system, which the virtual file system refuses for content paths.
    if (m_CellDirectory.empty()) return CellFileName(x, y);
    return m_CellDirectory + "/" + CellFileName(x, y);
}

void WorldStreaming::LoadCell(World& world, int32_t x, int32_t y) {
    const uint64_t key = CellKey(x, y);
    if (m_LoadedCells.count(key) != 0) return;
    const std::string path = CellPath(x, y);
    // A cell without a file, or whose load fails below, is stored with an empty list. It then
    // counts as loaded, so the early return above keeps the file from being tried again until the
    // cell is unloaded.
    if (!FileAt(path, m_Source)) {
        m_LoadedCells.emplace(key, std::vector<EntityID>{});
        return;
    }
    // The request gets no payload and its callback does nothing; the scene is loaded directly
    // below, within this call.
    StreamRequest request;
    request.path = path;
    request.tag = kCellRequestTag;
    m_Requests.Enqueue(std::move(request), [](const StreamResult&) {});

    std::vector<EntityID> created;
    if (!m_CellLoader(world, path, m_Source, created)) {
        m_LoadedCells.emplace(key, std::vector<EntityID>{});
        return;
    }
    // Kept in slot order, and only what is still alive: a loader may hand back an id twice or
    // one that its own load destroyed again.
    std::sort(created.begin(), created.end(), [](EntityID a, EntityID b) { return a.index < b.index; });
    created.erase(std::unique(created.begin(), created.end()), created.end());
    created.erase(std::remove_if(created.begin(), created.end(), [&](EntityID id) { return !world.IsAlive(id); }),
                  created.end());
    LogApp.Info("Streamed in cell ({},{}) - {} entities", x, y, created.size());
    // The size is read before the list is moved away on the next line.
    m_EntitiesStreamedIn += created.size();
    m_LoadedCells.emplace(key, std::move(created));
}

void WorldStreaming::UnloadCell(World& world, int32_t x, int32_t y) {
    const auto it = m_LoadedCells.find(CellKey(x, y));
    if (it == m_LoadedCells.end()) return;
    DestroyCellEntities(world, x, y, it->second);
    m_LoadedCells.erase(it);
}

// Destroys just the listed ids. DestroyEntity does not follow children, so entities attached later
// that are not in the list stay alive.
void WorldStreaming::DestroyCellEntities(World& world, int32_t x, int32_t y, const std::vector<EntityID>& entities) {
    for (const EntityID id : entities) {
        // Skips ids destroyed meanwhile by gameplay or another cell.
        if (!world.IsAlive(id)) continue;
        m_Releases.Push({m_NextReleaseHandle++, 2, 20});
        ++m_EntitiesStreamedOut;
        world.DestroyEntity(id);
    }
    // This is the length of the list, ids skipped above included, so it can exceed what was added
    // to m_EntitiesStreamedOut.
    LogApp.Info("Streamed out cell ({},{}) - {} entities", x, y, entities.size());
}

// Cells with no file or a failed load appear with a count of 0; retired cells are left out.
std::vector<LoadedCellInfo> WorldStreaming::GetLoadedCells() const {
    std::vector<LoadedCellInfo> cells;
    cells.reserve(m_LoadedCells.size());
    for (const auto& [key, entities] : m_LoadedCells) {
        cells.push_back({CellKeyX(key), CellKeyY(key), static_cast<int32_t>(entities.size())});
    }
    return cells;
}

// Counts retired cells too, as well as ids that gameplay has destroyed since their cell was
// loaded.
size_t WorldStreaming::TrackedEntityCount() const {
    size_t count = 0;
    for (const auto& [key, entities] : m_LoadedCells) count += entities.size();
    for (const RetiredCell& cell : m_Retired) count += cell.entities.size();
    return count;
}

void WorldStreaming::RequestTextureMips(World& world, const glm::vec3& camera) {
    if (!std::isfinite(camera.x) || !std::isfinite(camera.y) || !std::isfinite(camera.z)) return;
    world.Each<Transform, MeshComponent>([&](EntityID, Transform& transform, MeshComponent& mesh) {
        if (!mesh.visible) return;
        const float d = glm::distance(transform.position, camera);
        if (std::isnan(d)) return;  // a mesh placed at a position that is not a number
        const int32_t mip = m_MipRequests.MipForDistance(d);
        const auto textureId = static_cast<int32_t>(mesh.meshID);
        // The size halves per level: 1048576 for mip 0, 524288 for mip 1, 131072 for mip 3. Meshes
        // with the same id and mip share one entry, since Push ignores repeats, but the hook below
        // is called for each mesh.
        m_MipRequests.Push(textureId, mip, uint64_t{1048576} >> mip, d);
        if (m_TextureHooks.requestMip) {
            m_TextureHooks.requestMip(textureId, static_cast<uint32_t>(std::min(mip + 2, 10)), d);
        }
    });
}

std::string RunWorldStreamCommand(WorldStreaming& streaming, const std::vector<std::string>& args, CellSource source) {
    // Without arguments the command reports the state and changes nothing.
    if (args.empty()) {
        return std::string("r.worldstream ") + (streaming.IsEnabled() ? "enabled" : "disabled") +
               " (usage: r.worldstream <cellDir> [cellSize] [ring])";
    }
    // Numbers are read as std::stof and std::stoi read them (trailing text ignored); one that
    // does not parse or is out of range keeps its default.
    float cellSize = CellGrid::kDefaultCellSize;
    int32_t ring = 1;
    if (args.size() > 1) {
        // std::invalid_argument and std::out_of_range both derive from std::logic_error, so one
        // catch covers both failures.
        try {
            cellSize = std::stof(args[1]);
        } catch (const std::logic_error&) {
            cellSize = CellGrid::kDefaultCellSize;
        }
    }
    if (args.size() > 2) {
        try {
            ring = std::stoi(args[2]);
        } catch (const std::logic_error&) {
            ring = 1;
        }
    }
    if (!streaming.Enable(args[0], cellSize, ring, source)) {
        return "r.worldstream: '" + args[0] + "' leaves the content root; refused";
    }
    return "r.worldstream enabled: " + args[0];
}

// The command keeps a reference to `streaming`, which must therefore outlive any use of it. The
// origin is looked up each time the command runs, so the same command reads content cells when
// issued from content and user cells otherwise.
void RegisterWorldStreamCommand(WorldStreaming& streaming) {
    ConsoleSystem::Get().RegisterCommand("r.worldstream", kWorldStreamCommandDescription,
                                         [&streaming](const std::vector<std::string>& args) {
                                             const bool content =
                                                 ConsoleSystem::Get().CurrentOrigin() == FileOrigin::Content;
                                             return RunWorldStreamCommand(streaming, args,
                                                                          content ? CellSource::Content
                                                                                  : CellSource::User);
                                         });
}

} // namespace nyra::core
