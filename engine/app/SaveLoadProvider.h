// The save system behind the save/load screen: rows of the slots "slot0".."slot7" ("Slot 1"..
// "Slot 8", "Saved game" and the last write time for a slot that exists), save, load and
// delete of the selected row, and back as a pop of the screen stack. Main thread only.
#pragma once

#include "world/SaveGameCommands.h"

namespace nyra::screens {
class SaveLoadScreen;
}
namespace nyra::ui {
class ScreenManager;
}

namespace nyra::app {

// Installs the five callbacks on the screen; `hooks` reach the World and the screen stack.
void InstallSaveLoadProvider(screens::SaveLoadScreen& screen, core::SaveFrontEndHooks hooks);

// screen.saveload in the engine: sets the mode of the screen registered under the save/load id
// (0 save, 1 load) and pushes it. A screen already on the stack is left exactly as it shows
// (AlreadyOpen: its mode is not touched). `screens` may be null (NoScreenManager).
core::SaveLoadScreenOpen OpenSaveLoadScreen(ui::ScreenManager* screens, uint8_t mode);

} // namespace nyra::app
