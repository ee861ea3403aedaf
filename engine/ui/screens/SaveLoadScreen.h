// The save slots (screen 9): a list of rows with Save or Load, Delete and Back buttons. A row
// is selected by clicking it or with Up/Down; the buttons act on the selected row. Everything
// it shows and does goes through the five callbacks its owner installs (the engine's act on
// the save system's slots "slot0".."slot7"). Input on presses; Escape calls onBack.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/Screen.h"
#include "ui/Widgets.h"

namespace nyra::screens {

struct SaveSlotInfo {
    bool occupied = false;
    std::string label;
    std::string time;
    std::string playTime;
    std::string scene;
};

class SaveLoadScreen : public Screen {
public:
    static constexpr uint8_t kModeSave = 0;
    static constexpr uint8_t kModeLoad = 1;

    SaveLoadScreen() : Screen(kSaveLoadScreenId) {}
    void OnEnter() override;
    void OnExit() override;
    bool HandleInput(const core::InputSystem& input) override;

    void SetOnLoad(std::function<void(int)> callback) { m_OnLoad = std::move(callback); }
    void SetOnSave(std::function<void(int)> callback) { m_OnSave = std::move(callback); }
    void SetOnDelete(std::function<void(int)> callback) { m_OnDelete = std::move(callback); }
    void SetSlotProvider(std::function<std::vector<SaveSlotInfo>()> callback) { m_ListSlots = std::move(callback); }
    void SetOnBack(std::function<void()> callback) { m_OnBack = std::move(callback); }

    // Builds the tree from the slots and the selection (replacing the previous tree).
    void BuildWidgetTree();
    // Selects a row (-1 for none) and rebuilds the tree to highlight it.
    void Select(int index);

    uint8_t mode = kModeLoad;
    const std::vector<SaveSlotInfo>& GetSlots() const { return m_Slots; }
    int GetSelected() const { return m_Selected; }
    ui::TextWidget* GetTitle() const { return m_Title; }
    ui::BoxWidget* GetSlotList() const { return m_SlotList; }
    ui::ButtonWidget* GetActionButton() const { return m_ActionButton; }
    ui::ButtonWidget* GetDeleteButton() const { return m_DeleteButton; }
    ui::ButtonWidget* GetBackButton() const { return m_BackButton; }

private:
    void OnAction();
    void OnDelete();
    void OnBackClicked();

    std::function<void(int)> m_OnLoad;
    std::function<void(int)> m_OnSave;
    std::function<void(int)> m_OnDelete;
    std::function<std::vector<SaveSlotInfo>()> m_ListSlots;
    std::function<void()> m_OnBack;
    std::vector<SaveSlotInfo> m_Slots;
    int m_Selected = -1;
    ui::PanelWidget* m_Background = nullptr;
    ui::TextWidget* m_Title = nullptr;
    ui::BoxWidget* m_SlotList = nullptr;
    ui::ButtonWidget* m_ActionButton = nullptr;
    ui::ButtonWidget* m_DeleteButton = nullptr;
    ui::ButtonWidget* m_BackButton = nullptr;
};

} // namespace nyra::screens
