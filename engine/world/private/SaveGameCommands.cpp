/*
 * Connects the save system to its two front ends, the console commands and the save/load screen.
 * Both reach the world, the commit record and the screen stack through a set of optional hooks,
 * and both end in the same SaveSystem singleton. Console handlers turn results into reply text,
 * while the screen callbacks return nothing but the slot rows. The hooks are called at each use
 * instead of being resolved at registration, so a world that appears or changes later is picked
 * up.
 */
#include "world/SaveGameCommands.h"

#include <ctime>
#include <memory>

#include "core/Console.h"
#include "world/SaveSystem.h"
#include "world/World.h"

namespace nyra::core {

namespace {

// An unset hook and a hook that returns null look the same to callers: no world.
World* WorldOf(const SaveFrontEndHooks& hooks) { return hooks.world ? hooks.world() : nullptr; }

// Call it after SaveGame has returned true, so that a failed save leaves no record.
void RecordCommit(const SaveFrontEndHooks& hooks, const std::string& slot) {
    if (hooks.recordSaveCommit) hooks.recordSaveCommit("named", slot);
}

} // namespace

// The index counts from 0 but the screen's labels from 1: the row "Slot 1" is stored as "slot0".
std::string SaveLoadSlotName(int index) { return "slot" + std::to_string(index); }

// Shows local time, to the minute: 0 gives "1970-01-01 00:00" where the local zone is UTC. A time
// that cannot be converted gives an empty string.
std::string FormatSaveTime(int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&time, &local)) return {};
    char text[64];
    // The returned length is used because strftime leaves the buffer unspecified when the text
    // does not fit; the length is then 0 and the result empty.
    const size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M", &local);
    return std::string(text, length);
}

void RegisterSaveGameCommands(SaveFrontEndHooks hooks) {
    // One copy shared by the five handlers.
    const auto shared = std::make_shared<SaveFrontEndHooks>(std::move(hooks));
    // The handlers that need hooks capture the shared pointer, which keeps the hooks alive after
    // this function returns. The "saves" and "savedel" handlers need SaveSystem alone.
    ConsoleSystem& console = ConsoleSystem::Get();

    console.RegisterCommand("save", "Save the current world to a slot. Usage: save <slot>",
                            [shared](const std::vector<std::string>& args) -> std::string {
                                World* world = WorldOf(*shared);
                                // Tested before the arguments, so without a world even a bare
                                // "save" gets this reply and not the usage line.
                                if (!world) return "no ECS world";
                                if (args.empty()) return "usage: save <slot>";
                                const std::string& slot = args[0];
                                if (!SaveSystem::Get().SaveGame(*world, slot)) return "save failed: " + slot;
                                RecordCommit(*shared, slot);
                                return "saved '" + slot + "' (" + std::to_string(world->LiveCount()) + " entities)";
                            });

    console.RegisterCommand("load", "Load a save slot, replacing the current world. Usage: load <slot>",
                            [shared](const std::vector<std::string>& args) -> std::string {
                                World* world = WorldOf(*shared);
                                if (!world) return "no ECS world";
                                if (args.empty()) return "usage: load <slot>";
                                const std::string& slot = args[0];
                                std::string reason;
                                // LoadGame leaves the reason empty when nothing exists at the
                                // slot's path, which is why that case is worded as a question.
                                if (!SaveSystem::Get().LoadGame(*world, slot, &reason))
                                    return reason.empty() ? "load failed (no such save?): " + slot
                                                          : "load failed: " + slot + " (" + reason + ")";
                                // Counts the live entities of the whole world after the load, not
                                // those read from the slot.
                                return "loaded '" + slot + "' (" + std::to_string(world->LiveCount()) + " entities)";
                            });

    console.RegisterCommand("saves", "List save slots.", [](const std::vector<std::string>&) -> std::string {
        const std::vector<SaveSlotInfo> saves = SaveSystem::Get().ListSaves();
        if (saves.empty()) return "no saves";
        std::string reply = "save slots:";
        for (const SaveSlotInfo& info : saves) {
            reply += ' ';
            reply += info.name;
        }
        return reply;
    });

    console.RegisterCommand("savedel", "Delete a save slot. Usage: savedel <slot>",
                            [](const std::vector<std::string>& args) -> std::string {
                                if (args.empty()) return "usage: savedel <slot>";
                                const std::string& slot = args[0];
                                // A refused name, a missing file and a failed removal share this
                                // reply; SaveSystem logs which one it was.
                                if (!SaveSystem::Get().DeleteSave(slot)) return "no such save: " + slot;
                                return "deleted '" + slot + "'";
                            });

    console.RegisterCommand("screen.saveload", "Open the save/load screen. Usage: screen.saveload [save|load]",
                            [shared](const std::vector<std::string>& args) -> std::string {
                                if (!shared->openSaveLoadScreen) return "no screen manager (render-test/headless?)";
                                // Anything other than exactly "save", including no argument, opens
                                // load mode. The hook takes 0 for save and 1 for load.
                                const bool save = !args.empty() && args[0] == "save";
                                switch (shared->openSaveLoadScreen(save ? 0 : 1)) {
                                case SaveLoadScreenOpen::NoScreenManager:
                                    return "no screen manager (render-test/headless?)";
                                case SaveLoadScreenOpen::NoScreen: return "no save/load screen registered";
                                case SaveLoadScreenOpen::AlreadyOpen: return "save/load is already open (mode unchanged)";
                                case SaveLoadScreenOpen::Opened: break;
                                }
                                return save ? "opened save/load (mode=save)" : "opened save/load (mode=load)";
                            });
}

// The callbacks can outlive this call because they share ownership of the hooks. Save, load and
// remove have no way to report failure to the screen, so the reason is found in the log.
SaveLoadScreenCallbacks MakeSaveLoadScreenCallbacks(SaveFrontEndHooks hooks) {
    const auto shared = std::make_shared<SaveFrontEndHooks>(std::move(hooks));
    SaveLoadScreenCallbacks callbacks;
    callbacks.list = [] {
        const std::vector<SaveSlotInfo> saves = SaveSystem::Get().ListSaves();
        // The row count is fixed: an empty slot still gets a row, and a save made at the console
        // under another name, such as "boss", gets none.
        std::vector<SaveLoadSlot> rows(kSaveLoadSlotCount);
        for (int i = 0; i < kSaveLoadSlotCount; ++i) {
            SaveLoadSlot& row = rows[static_cast<size_t>(i)];
            row.label = "Slot " + std::to_string(i + 1);
            const std::string name = SaveLoadSlotName(i);
            for (const SaveSlotInfo& info : saves) {
                // ListSaves can return the same name twice, from a .sav and a .json file; the
                // first match fills the row.
                if (name != info.name) continue;
                row.occupied = true;
                row.sceneText = "Saved game";
                // ListSaves takes this from the file's modification time, so copying or touching a
                // save can change what the row shows.
                row.time = FormatSaveTime(info.timestamp);
                break;
            }
        }
        return rows;
    };
    callbacks.save = [shared](int index) {
        World* world = WorldOf(*shared);
        if (!world) return;
        const std::string slot = SaveLoadSlotName(index);
        if (SaveSystem::Get().SaveGame(*world, slot)) RecordCommit(*shared, slot);
    };
    callbacks.load = [shared](int index) {
        if (World* world = WorldOf(*shared)) SaveSystem::Get().LoadGame(*world, SaveLoadSlotName(index));
    };
    callbacks.remove = [](int index) { SaveSystem::Get().DeleteSave(SaveLoadSlotName(index)); };
    callbacks.close = [shared] {
        if (shared->popScreen) shared->popScreen();
    };
    return callbacks;
}

} // namespace nyra::core
