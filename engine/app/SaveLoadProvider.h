// The save system behind the save/load screen: rows of the slots "slot0".."slot7" ("Slot 1"..
// "Slot 8", "Saved game" and the last write time for a slot that exists), save, load and
// delete of the selected row, and back as a pop of the screen stack. Main thread only.
#pragma once

#include "world/SaveGameCommands.h"

namespace nyra::screens {
class SaveLoadScreen;
}

namespace nyra::app {

// Installs the five callbacks on the screen; `hooks` reach the World and the screen stack.
void InstallSaveLoadProvider(screens::SaveLoadScreen& screen, core::SaveFrontEndHooks hooks);

} // namespace nyra::app
