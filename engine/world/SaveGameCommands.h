// The front ends of the save system: the console commands save, load, saves, savedel and
// screen.saveload, and the five callbacks of the save/load screen. The engine owns the World
// and the screens, so it hands them in through SaveFrontEndHooks. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nyra::core {

class World;

// What the screen.saveload hook reports.
enum class SaveLoadScreenOpen : uint8_t {
    NoScreenManager, // "no screen manager (render-test/headless?)"
    NoScreen,        // "no save/load screen registered"
    Opened,          // the mode byte was set and the screen pushed
    AlreadyOpen,     // the screen is on the stack already: left as it is, mode unchanged
};

// The engine's side. Any hook may be empty; an empty hook means the thing it reaches is absent.
struct SaveFrontEndHooks {
    // The engine's World, or null.
    std::function<World*()> world;
    // Called after a successful save with the kind ("named") and the slot name (telemetry).
    std::function<void(const std::string& kind, const std::string& slot)> recordSaveCommit;
    // Sets the save/load screen's mode byte (0 save, 1 load) and pushes the screen, unless it
    // is open already.
    std::function<SaveLoadScreenOpen(uint8_t mode)> openSaveLoadScreen;
    // Pops the top screen (the close callback); empty without a screen manager.
    std::function<void()> popScreen;
};

// Registers save, load, saves, savedel and screen.saveload with the console, in that order.
// The commands use SaveSystem::Get().
void RegisterSaveGameCommands(SaveFrontEndHooks hooks);

// One row of the save/load screen.
struct SaveLoadSlot {
    bool occupied = false;
    std::string label;    // "Slot 1" .. "Slot 8"
    std::string time;     // last write in local time, "%Y-%m-%d %H:%M"
    std::string playTime; // always empty
    std::string sceneText; // "Saved game" for an occupied row
};

// The callbacks the engine installs on the save/load screen. Row i is the slot "slot<i>".
struct SaveLoadScreenCallbacks {
    std::function<std::vector<SaveLoadSlot>()> list; // always 8 rows
    std::function<void(int)> save;
    std::function<void(int)> load;
    std::function<void(int)> remove; // the screen's delete
    std::function<void()> close;
};

// The number of rows the screen shows.
inline constexpr int kSaveLoadSlotCount = 8;

SaveLoadScreenCallbacks MakeSaveLoadScreenCallbacks(SaveFrontEndHooks hooks);

// "slot" followed by the index in decimal.
std::string SaveLoadSlotName(int index);
// Seconds since 1970 as local time "%Y-%m-%d %H:%M", or "" when it cannot be converted.
std::string FormatSaveTime(int64_t seconds);

} // namespace nyra::core
