#include "app/SaveLoadProvider.h"

#include <vector>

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

} // namespace nyra::app
