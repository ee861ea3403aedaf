#include "app/SaveLoadProvider.h"

#include <algorithm>
#include <vector>

#include "ui/ScreenManager.h"
#include "ui/screens/SaveLoadScreen.h"

namespace nyra::app {

void InstallSaveLoadProvider(screens::SaveLoadScreen& screen, core::SaveFrontEndHooks hooks) {
    core::SaveLoadScreenCallbacks provider = core::MakeSaveLoadScreenCallbacks(std::move(hooks));
    screen.SetOnBack(provider.close);
    screen.SetOnDelete(provider.remove);
    screen.SetOnLoad(provider.load);
    screen.SetOnSave(provider.save);
    screen.SetSlotProvider([list = provider.list] {
        std::vector<screens::SaveSlotInfo> rows;
        for (const core::SaveLoadSlot& slot : list()) {
            screens::SaveSlotInfo row;
            row.occupied = slot.occupied;
            row.label = slot.label;
            row.time = slot.time;
            row.playTime = slot.playTime;
            row.scene = slot.sceneText;
            rows.push_back(std::move(row));
        }
        return rows;
    });
}

core::SaveLoadScreenOpen OpenSaveLoadScreen(ui::ScreenManager* screens, uint8_t mode) {
    if (!screens) return core::SaveLoadScreenOpen::NoScreenManager;
    screens::Screen* screen = screens->FindScreen(screens::kSaveLoadScreenId);
    if (!screen) return core::SaveLoadScreenOpen::NoScreen;
    // The stack refuses a second push of a stacked screen; the screen must then keep the mode
    // its title and action button show.
    const std::vector<screens::Screen*>& stack = screens->GetStack();
    if (std::find(stack.begin(), stack.end(), screen) != stack.end()) return core::SaveLoadScreenOpen::AlreadyOpen;
    // A screen a module registered under the id instead is pushed as it is.
    if (auto* saveLoad = dynamic_cast<screens::SaveLoadScreen*>(screen)) saveLoad->mode = mode;
    screens->PushScreen(screens::kSaveLoadScreenId);
    return core::SaveLoadScreenOpen::Opened;
}

} // namespace nyra::app
