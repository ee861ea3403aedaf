/*
 * Stores and restores a world under a slot name, as one .sav file per slot in the save directory.
 * An installed backend does the reading or writing; otherwise a small fixed-size binary slot is
 * used, which carries only a name, a time and an entity count. Names pass the slot check before a
 * path built from them reaches the disk. Failures are logged here and returned as false, and
 * LoadGame can also hand back a reason. Set the directory before saving, since SaveGame refuses to
 * run without one.
 */
#include "world/SaveSystem.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/Files.h"
#include "core/Log.h"
#include "world/World.h"
#include "world/private/SceneText.h"

namespace nyra::core {

namespace {

// Writes the lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02
// 01. The buffer must already reach offset + 4, as the indexing is unchecked.
void PutU32(std::string& out, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[offset + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFFu);
}
void PutU64(std::string& out, size_t offset, uint64_t value) {
    for (int i = 0; i < 8; ++i) out[offset + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFFu);
}
// The caller checks the length first. Going through unsigned char matters where char is signed: a
// byte 0xFF would otherwise widen to 0xFFFFFFFF and overwrite the other bytes.
uint32_t GetU32(std::string_view bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + static_cast<size_t>(i)])) << (8 * i);
    return value;
}
uint64_t GetU64(std::string_view bytes, size_t offset) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[offset + static_cast<size_t>(i)])) << (8 * i);
    return value;
}

// Seconds since 1970-01-01 UTC: the system clock's epoch on every platform we build for.
int64_t NowSeconds() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count();
}

// True means refused, so callers return at once on true.
bool RefuseSlotName(std::string_view slot) {
    if (SaveSystem::IsValidSlotName(slot)) return false;
    LogGameplay.Error("Refused save slot name '{}': a slot name must not hold a path", slot);
    return true;
}

} // namespace

SaveSystem& SaveSystem::Get() {
    static SaveSystem instance;
    return instance;
}

void SaveSystem::SetSaveDirectory(std::string_view directory) {
    m_Directory = std::string(directory);
    if (!m_Directory.empty()) CreateDirectories(m_Directory);
}

// The two are chosen independently, so set them as a pair: with a save backend alone, LoadGame
// would hand that backend's file to DecodeBinarySlot.
void SaveSystem::SetBackends(SaveBackend save, LoadBackend load) {
    m_SaveBackend = std::move(save);
    m_LoadBackend = std::move(load);
}

// Does no checking of its own, so callers refuse bad names first. "saves" and "slot0" give
// "saves/slot0.sav".
std::string SaveSystem::SlotPath(std::string_view slot) const {
    std::string path = m_Directory;
    if (!path.empty() && path.back() != '/') path += '/';
    path += slot;
    path += ".sav";
    return path;
}

bool SaveSystem::IsValidSlotName(std::string_view slot) {
    // The explicit length 3 makes the NUL part of the set; without it the literal would end at the
    // backslash. A NUL in a name would cut the path short when it is passed on as a C string.
    if (slot.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
    // Refuses two dots anywhere, so a harmless "a..b" is turned down as well.
    if (slot.find("..") != std::string_view::npos) return false;
    // Without separators only a drive-qualified name ("C:x") could still be absolute somewhere.
    return !std::filesystem::path(slot).has_root_name();
}

// Layout: magic at 0, version at 4, name at 8, save time at 72, then at kHeaderSize a world block
// of magic, version and count. DecodeBinarySlot reads the same offsets, so change both together.
std::string SaveSystem::EncodeBinarySlot(std::string_view slot, int64_t savedAt, uint32_t entityCount) {
    std::string bytes(kSlotSize, '\0');
    PutU32(bytes, 0, kMagic);
    PutU32(bytes, 4, kVersion);
    // At most 63 bytes, so the last byte of the 64-byte name field, at offset 71, stays NUL.
    const std::string_view name = scene_text::CutUtf8(slot, 63);
    std::memcpy(bytes.data() + 8, name.data(), name.size());
    PutU64(bytes, 72, static_cast<uint64_t>(savedAt));
    // Offsets 80 (f64 0.0) and 88 (256 reserved bytes) stay zero.
    PutU32(bytes, kHeaderSize, kMagic);
    PutU32(bytes, kHeaderSize + 4, kWorldVersion);
    PutU32(bytes, kHeaderSize + 8, entityCount);
    return bytes;
}

std::optional<BinarySlot> SaveSystem::DecodeBinarySlot(std::string_view bytes, std::string_view slot,
                                                       std::string_view path) {
    // The size test must come first, as GetU32 does not check bounds. The file version has to
    // match exactly, unlike the world version below.
    if (bytes.size() < 8 || GetU32(bytes, 0) != kMagic || GetU32(bytes, 4) != kVersion) {
        LogGameplay.Error("Invalid save file format in '{}'", path);
        return std::nullopt;
    }
    // A field cut short reads as 0, so a file ending before the world magic reports a magic of 0x0.
    const uint32_t worldMagic = bytes.size() >= kHeaderSize + 4 ? GetU32(bytes, kHeaderSize) : 0;
    if (worldMagic != kMagic) {
        LogCore.Error("Invalid scene file magic: {:#x}", worldMagic);
        LogGameplay.Error("Failed to deserialize world from save '{}'", slot);
        return std::nullopt;
    }
    // Refused whole: reading the missing version or count as zero would load the cut file
    // as an empty world and report success.
    if (bytes.size() < kSlotSize) {
        LogGameplay.Error("Save file '{}' is truncated ({} of {} bytes)", path, bytes.size(), kSlotSize);
        return std::nullopt;
    }
    BinarySlot out;
    out.worldVersion = GetU32(bytes, kHeaderSize + 4);
    out.entityCount = GetU32(bytes, kHeaderSize + 8);
    // Limits how many entities a damaged count can make LoadGame create.
    if (out.entityCount > kMaxEntityCount) {
        LogGameplay.Error("Save file '{}' names {} entities, more than the {} a slot may hold", path, out.entityCount,
                          kMaxEntityCount);
        return std::nullopt;
    }
    // A newer world version is only warned about, and the slot still loads.
    if (out.worldVersion > kWorldVersion)
        LogCore.Warn("Scene version {} is newer than supported ({})", out.worldVersion, kWorldVersion);
    const char* name = bytes.data() + 8;
    out.name.assign(name, strnlen(name, 63)); // a header without its NUL still gives at most 63 bytes
    out.savedAt = static_cast<int64_t>(GetU64(bytes, 72));
    return out;
}

bool SaveSystem::SaveGame(World& world, std::string_view slot) {
    if (m_Directory.empty()) {
        LogGameplay.Error("Save directory not set");
        return false;
    }
    if (RefuseSlotName(slot)) return false;
    const std::string path = SlotPath(slot);
    // A backend writes the whole file itself, so the binary header and its entity count are not
    // used on this path.
    if (m_SaveBackend) {
        if (!m_SaveBackend(world, path)) {
            LogGameplay.Error("Save backend failed for slot '{}'", slot);
            return false;
        }
        LogGameplay.Info("Game saved to slot '{}'", slot);
        return true;
    }
    const std::string bytes = EncodeBinarySlot(slot, NowSeconds(), static_cast<uint32_t>(world.LiveCount()));
    if (!WriteFileAtomic(path, bytes)) {
        LogGameplay.Error("Failed to write save file '{}'", path);
        return false;
    }
    LogGameplay.Info("Game saved to slot '{}'", slot);
    return true;
}

bool SaveSystem::LoadGame(World& world, std::string_view slot, std::string* reason) {
    // Returns false so that a refusal can be written as a single return statement; a caller that
    // passed no reason pointer loses only the text.
    const auto because = [&](std::string text) {
        if (reason) *reason = std::move(text);
        return false;
    };
    if (reason) reason->clear();
    if (RefuseSlotName(slot)) return because("the slot name holds a path");
    const std::string path = SlotPath(slot);
    // NOTE: a folder or a FIFO named like a slot is refused unopened: opening a FIFO would wait
    // for a writer, and the backend's errors would only say the load failed.
    struct stat status {};
    // Kept for the failures below: they give a reason only if something was there. A missing slot
    // leaves the reason empty, and the console's load command relies on that. stat follows links,
    // so a link to a regular file is accepted.
    const bool exists = ::stat(path.c_str(), &status) == 0;
    if (exists && !S_ISREG(status.st_mode)) {
        const std::string kind = S_ISDIR(status.st_mode)    ? "a folder"
                                 : S_ISFIFO(status.st_mode) ? "a FIFO"
                                                            : "not a regular file";
        LogGameplay.Error("Save slot '{}' cannot be loaded: '{}' is {}", slot, path, kind);
        return because("'" + path + "' is " + kind);
    }
    if (m_LoadBackend) {
        if (!m_LoadBackend(world, path)) {
            LogGameplay.Error("Load backend failed for slot '{}'", slot);
            return exists ? because("the slot file was refused; the log says why") : false;
        }
        LogGameplay.Info("Game loaded from slot '{}'", slot);
        return true;
    }
    const std::optional<std::string> bytes = ReadWholeFile(path);
    if (!bytes) {
        LogGameplay.Error("Save file not found: '{}'", path);
        return exists ? because("'" + path + "' cannot be read") : false;
    }
    const std::optional<BinarySlot> decoded = DecodeBinarySlot(*bytes, slot, path);
    if (!decoded) return because("the slot file was refused; the log says why");
    // Tested before the first entity is created, so a refusal leaves the world as it was. With 10
    // live entities, up to 2147483637 more are accepted.
    if (decoded->entityCount > static_cast<uint32_t>(std::numeric_limits<int32_t>::max() - world.LiveCount())) {
        LogGameplay.Error("Save file '{}' names {} entities, more than the world can hold", path, decoded->entityCount);
        return because("the slot names more entities than the world can hold");
    }
    // The world block carries a count alone: the entities come back without components.
    for (uint32_t i = 0; i < decoded->entityCount; ++i) world.CreateEntity();
    LogGameplay.Info("Game loaded from slot '{}'", slot);
    return true;
}

std::vector<SaveSlotInfo> SaveSystem::ListSaves() const {
    std::vector<SaveSlotInfo> saves;
    if (m_Directory.empty()) return saves;
    std::error_code ec;
    // With the error code, a missing or unreadable folder gives an empty list instead of an
    // exception.
    std::filesystem::directory_iterator it(m_Directory, ec);
    if (ec) return saves;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        // An error partway through ends the walk, and the saves found so far are returned.
        if (ec) break;
        const std::string fileName = it->path().filename().string();
        // The last dot counts, so "boss.1.sav" is listed as "boss.1".
        const size_t dot = fileName.rfind('.');
        if (dot == std::string::npos) continue;
        const std::string_view extension = std::string_view(fileName).substr(dot);
        if (extension != ".sav" && extension != ".json") continue;
        // stat follows links and gives the POSIX time: seconds since 1970 already.
        struct stat status {};
        // Skips folders and other non-regular entries, which LoadGame would refuse anyway.
        if (::stat(it->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        SaveSlotInfo info;
        scene_text::SetUtf8(info.name, std::string_view(fileName).substr(0, dot));
        // The file's modification time stands in for the time in the header, so listing opens no
        // save and works for a backend's files too.
        info.timestamp = static_cast<int64_t>(status.st_mtim.tv_sec);
        saves.push_back(info);
    }
    return saves;
}

bool SaveSystem::DeleteSave(std::string_view slot) {
    if (RefuseSlotName(slot)) return false;
    const std::string path = SlotPath(slot);
    // Asked separately so that a missing save is a warning, while a removal that fails is an
    // error.
    if (!FileExists(path)) {
        LogGameplay.Warn("Save file not found for deletion: '{}'", path);
        return false;
    }
    std::error_code ec;
    // remove returns false without setting an error if the file vanished after the check; the text
    // "not removed" covers that case.
    if (!std::filesystem::remove(path, ec) || ec) {
        LogGameplay.Error("Failed to delete save '{}': {}", slot, ec ? ec.message() : std::string("not removed"));
        return false;
    }
    LogGameplay.Info("Save '{}' deleted", slot);
    return true;
}

} // namespace nyra::core
