// The save-game service: named slots, one "<slot>.sav" file each in one save directory.
//
//   SaveSystem& saves = SaveSystem::Get();
//   saves.SetSaveDirectory(savedDataDir + "/SaveGames");
//   saves.SetBackends(SceneSaveCallback, SceneLoadCallback); // slots as scene files (Scene.h)
//   saves.SaveGame(world, "slot0");
//   saves.LoadGame(world, "slot0");
//
// Without backends a slot is the 356-byte binary slot below. Every write goes through a
// temporary file and a rename, so a crash or a full disk mid-save leaves the earlier slot
// loadable. Slot names are file names, never paths: a name holding "/", "\", "..", a NUL or
// an absolute path is refused. Messages in the Gameplay category (world block: Core).
// Main thread only; no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nyra::core {

class World;

using SaveBackend = std::function<bool(World& world, const std::string& path)>;
using LoadBackend = std::function<bool(World& world, const std::string& path)>;

// One element of ListSaves; the same fields as the slot header after its magic and version.
struct SaveSlotInfo {
    char name[64] = {};          // the file stem, at most 63 bytes, NUL-terminated
    int64_t timestamp = 0;       // last write, seconds since 1970-01-01 UTC
    double reserved = 0.0;
    char reservedBytes[256] = {};
};
static_assert(sizeof(SaveSlotInfo) == 336);

// What a binary slot holds once decoded.
struct BinarySlot {
    std::string name;        // the slot name stored in the header
    int64_t savedAt = 0;     // seconds since 1970-01-01 UTC
    uint32_t worldVersion = 0;
    uint32_t entityCount = 0;
};

class SaveSystem {
public:
    // Binary slot layout, little-endian: magic, version, name[64], saved-at i64, f64 0,
    // 256 zero bytes (the 344-byte header), then world magic, world version, entity count.
    static constexpr uint32_t kMagic = 0x4E595241u;
    static constexpr uint32_t kVersion = 1;
    static constexpr uint32_t kWorldVersion = 1;
    static constexpr size_t kHeaderSize = 344;
    static constexpr size_t kSlotSize = 356;
    // A binary slot naming more entities than this is refused rather than allocated.
    static constexpr uint32_t kMaxEntityCount = 1u << 24;

    // The process-wide service, created on first use.
    static SaveSystem& Get();
    // A separate service, for tests and tools.
    SaveSystem() = default;

    // Stores the directory and creates it with its parents (a failure to create is ignored).
    void SetSaveDirectory(std::string_view directory);
    const std::string& SaveDirectory() const { return m_Directory; }
    // Replaces both backends; an empty function removes that backend.
    void SetBackends(SaveBackend save, LoadBackend load);

    // directory + "/" (unless empty or already ending in "/") + slot + ".sav".
    std::string SlotPath(std::string_view slot) const;
    // False for a name holding "/", "\", "..", a NUL byte, or an absolute path.
    static bool IsValidSlotName(std::string_view slot);

    // Writes the slot: through the save backend when one is installed, else the binary slot.
    // False, with any earlier slot file left in place, when the directory is not set, the
    // name is refused or the write fails.
    bool SaveGame(World& world, std::string_view slot);
    // Reads the slot: through the load backend when one is installed, else the binary slot,
    // whose entity count adds that many component-less entities. False, with the World
    // unchanged, when the name is refused or the file is missing, no regular file (a folder, a
    // FIFO: refused unread, one line), truncated or malformed. `reason` (when given) then
    // receives why as a phrase for a reply ("'<path>' is a folder"), and stays empty when the
    // slot file does not exist.
    bool LoadGame(World& world, std::string_view slot, std::string* reason = nullptr);
    // The ".sav" and ".json" regular files of the directory, in the order the file system
    // lists them; empty when the directory is not set, missing or unreadable.
    std::vector<SaveSlotInfo> ListSaves() const;
    // Removes the slot's ".sav" file. False when the name is refused, the file is missing or
    // the removal fails.
    bool DeleteSave(std::string_view slot);

    // The 356 bytes of a binary slot (the name cut to 63 bytes at a UTF-8 boundary).
    static std::string EncodeBinarySlot(std::string_view slot, int64_t savedAt, uint32_t entityCount);
    // Decodes and checks a binary slot; on failure logs one line (two for a bad world magic)
    // naming `path` or `slot` and returns nothing.
    static std::optional<BinarySlot> DecodeBinarySlot(std::string_view bytes, std::string_view slot,
                                                      std::string_view path);

private:
    std::string m_Directory;
    SaveBackend m_SaveBackend;
    LoadBackend m_LoadBackend;
};

} // namespace nyra::core
