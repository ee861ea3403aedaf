/*
 * Keeps a list of save slots and a selected index, and builds a widget tree from both, replacing
 * the whole tree instead of patching it. Key presses and clicks enter through HandleInput, which
 * either moves the selection through Select or runs a button, whose handler calls the owner's
 * callback. Saving and deleting then fetch the slots again from the provider, if one is set, so
 * the rows show the new state. The member widget pointers own nothing and refer to the latest
 * tree.
 */
#include "ui/screens/SaveLoadScreen.h"

#include <memory>

#include "core/InputSystem.h"
#include "core/Log.h"

namespace nyra::screens {
namespace {
// The parent owns the new text widget; the returned pointer is only for styling or later access.
// The cast relies on AddChild handing back the widget it was given.
ui::TextWidget* AddText(ui::Widget& parent, std::string text, const char* name, float size, const ui::UIColor& color) {
    auto* widget = static_cast<ui::TextWidget*>(parent.AddChild(std::make_unique<ui::TextWidget>(std::move(text), name)));
    widget->fontSize = size;
    widget->color = color;
    return widget;
}
} // namespace

void SaveLoadScreen::OnEnter() {
    SetState(kScreenEntered);
    m_Selected = -1;
    // Without a provider the slots of an earlier visit stay, since OnExit does not clear them. An
    // empty list gets eight unoccupied placeholders, labelled Slot 1 to Slot 8 for the indices 0
    // to 7 that the callbacks receive.
    if (m_ListSlots) m_Slots = m_ListSlots();
    if (m_Slots.empty()) {
        for (int i = 1; i <= 8; ++i) {
            SaveSlotInfo slot;
            slot.label = "Slot " + std::to_string(i);
            m_Slots.push_back(std::move(slot));
        }
    }
    BuildWidgetTree();
    LogApp.Info("SaveLoadScreen: entered (mode={})", mode == kModeSave ? "Save" : "Load");
}

void SaveLoadScreen::OnExit() {
    SetState(kScreenExited);
    // These point into the tree that SetRoot(nullptr) gives up, so they are cleared along with it;
    // a null m_SlotList also makes HandleInput ignore clicks.
    m_Background = nullptr;
    m_Title = nullptr;
    m_SlotList = nullptr;
    m_ActionButton = nullptr;
    m_DeleteButton = nullptr;
    m_BackButton = nullptr;
    SetRoot(nullptr);
    LogApp.Info("SaveLoadScreen: exited");
}

void SaveLoadScreen::BuildWidgetTree() {
    const ui::UIColor white{1, 1, 1, 1};
    auto background = std::make_unique<ui::PanelWidget>("SaveLoadBG");
    background->background = {0.05f, 0.05f, 0.08f, 0.95f};
    background->padding = {60, 200, 60, 200};
    m_Background = background.get();
    auto* card = static_cast<ui::PanelWidget*>(background->AddChild(std::make_unique<ui::PanelWidget>("SaveLoadCard")));
    card->background = {0.1f, 0.1f, 0.14f, 1};
    card->borderColor = {0.35f, 0.35f, 0.5f, 1};
    card->borderThickness = 1;
    card->padding = {30, 30, 30, 30};
    auto* box = static_cast<ui::BoxWidget*>(card->AddChild(std::make_unique<ui::BoxWidget>(ui::BoxWidget::kVertical, "SaveLoadVBox")));
    box->spacing = 15;
    m_Title = AddText(*box, mode == kModeLoad ? "LOAD GAME" : "SAVE GAME", "SaveLoadTitle", 36, white);
    m_SlotList = static_cast<ui::BoxWidget*>(box->AddChild(std::make_unique<ui::BoxWidget>(ui::BoxWidget::kVertical, "SlotList")));
    m_SlotList->spacing = 6;
    for (size_t i = 0; i < m_Slots.size(); ++i) {
        const SaveSlotInfo& slot = m_Slots[i];
        auto* panel = static_cast<ui::PanelWidget*>(m_SlotList->AddChild(std::make_unique<ui::PanelWidget>("Slot" + std::to_string(i))));
        panel->background = static_cast<int>(i) == m_Selected ? ui::UIColor{0.2f, 0.25f, 0.4f, 1} : ui::UIColor{0.12f, 0.12f, 0.16f, 1};
        panel->borderColor = {0.3f, 0.3f, 0.4f, 0.5f};
        panel->borderThickness = 1;
        panel->padding = {12, 12, 12, 12};
        auto* row = static_cast<ui::BoxWidget*>(panel->AddChild(std::make_unique<ui::BoxWidget>(ui::BoxWidget::kHorizontal, "SlotRow" + std::to_string(i))));
        row->spacing = 20;
        AddText(*row, slot.label, "SlotLabel", 20, white);
        if (slot.occupied) {
            AddText(*row, slot.scene, "SlotScene", 16, {0.7f, 0.8f, 0.9f, 1});
            AddText(*row, slot.time, "SlotTime", 14, {0.5f, 0.5f, 0.6f, 1});
            AddText(*row, slot.playTime, "SlotPlayTime", 14, {0.5f, 0.5f, 0.6f, 1});
        } else {
            AddText(*row, "(empty)", "SlotEmpty", 16, {0.4f, 0.4f, 0.45f, 1});
        }
    }
    auto* buttons = static_cast<ui::BoxWidget*>(box->AddChild(std::make_unique<ui::BoxWidget>(ui::BoxWidget::kHorizontal, "ButtonRow")));
    buttons->spacing = 15;
    m_ActionButton = static_cast<ui::ButtonWidget*>(
        buttons->AddChild(std::make_unique<ui::ButtonWidget>(mode == kModeLoad ? "Load" : "Save", "ActionButton")));
    m_ActionButton->SetOnClick([this] { OnAction(); });
    m_DeleteButton = static_cast<ui::ButtonWidget*>(buttons->AddChild(std::make_unique<ui::ButtonWidget>("Delete", "DeleteButton")));
    m_DeleteButton->SetOnClick([this] { OnDelete(); });
    m_BackButton = static_cast<ui::ButtonWidget*>(buttons->AddChild(std::make_unique<ui::ButtonWidget>("Back", "BackButton")));
    m_BackButton->SetOnClick([this] { OnBackClicked(); });
    SetRoot(std::move(background));
    // Laid out at once, so a click in the frame the screen opens finds its rows and buttons.
    GetRoot()->Layout({0, 0, ui::kCanvasWidth, ui::kCanvasHeight});
}

void SaveLoadScreen::Select(int index) {
    // An index outside the list clears the selection: with 8 slots, 8 and -5 both become -1.
    // Without a root only the index is stored, and OnEnter resets it before building.
    m_Selected = index >= 0 && index < static_cast<int>(m_Slots.size()) ? index : -1;
    if (GetRoot()) BuildWidgetTree();
}

void SaveLoadScreen::OnAction() {
    if (m_Selected < 0) return;
    // Saving accepts an empty slot, while loading below needs an occupied one.
    if (mode == kModeSave) {
        LogApp.Info("SaveLoad: saving to slot {}", m_Selected);
        if (m_OnSave) m_OnSave(m_Selected);
        if (m_ListSlots) {
            m_Slots = m_ListSlots();
            if (m_Selected >= static_cast<int>(m_Slots.size())) m_Selected = -1;
            BuildWidgetTree();
        }
        return;
    }
    if (m_Selected >= static_cast<int>(m_Slots.size()) || !m_Slots[m_Selected].occupied) return;
    LogApp.Info("SaveLoad: loading from slot {}", m_Selected);
    if (m_OnLoad) m_OnLoad(m_Selected);
}

void SaveLoadScreen::OnDelete() {
    if (m_Selected < 0 || m_Selected >= static_cast<int>(m_Slots.size()) || !m_Slots[m_Selected].occupied) return;
    LogApp.Info("SaveLoad: deleting slot {}", m_Selected);
    if (m_OnDelete) m_OnDelete(m_Selected);
    if (m_ListSlots) {
        m_Slots = m_ListSlots();
    } else {
        // With no provider to ask, the slot is emptied in place; its label stays, so the row keeps
        // its name.
        SaveSlotInfo& slot = m_Slots[m_Selected];
        slot.occupied = false;
        slot.time.clear();
        slot.playTime.clear();
        slot.scene.clear();
    }
    // Dropping the selection makes a second Delete press do nothing until a row is chosen again.
    m_Selected = -1;
    BuildWidgetTree();
}

void SaveLoadScreen::OnBackClicked() {
    LogApp.Info("SaveLoad: back");
    if (m_OnBack) m_OnBack();
}

bool SaveLoadScreen::HandleInput(const core::InputSystem& input) {
    if (input.IsCaptured()) return true;
    if (KeyPressed(input, core::Key::Escape)) {
        if (m_OnBack) m_OnBack();
        return true;
    }
    const int count = static_cast<int>(m_Slots.size());
    if (count > 0 && KeyPressed(input, core::Key::Up)) {
        // Adding count keeps the left side of % from going negative: with 8 slots, Up from 0 gives
        // (0 - 1 + 8) % 8 = 7. With nothing selected, Up starts at the last row and Down at the
        // first.
        Select(m_Selected < 0 ? count - 1 : (m_Selected - 1 + count) % count);
        return true;
    }
    if (count > 0 && KeyPressed(input, core::Key::Down)) {
        Select(m_Selected < 0 ? 0 : (m_Selected + 1) % count);
        return true;
    }
    if (!LeftMousePressed(input) || !m_SlotList) return true;
    float x = 0, y = 0;
    PointerOnCanvas(input, x, y);
    ui::Widget* hit = ui::HitTest(GetRoot(), x, y);
    if (!hit) return true;
    for (ui::ButtonWidget* button : {m_BackButton, m_ActionButton, m_DeleteButton}) {
        if (button && hit->id == button->id) {
            RunButton(*button);
            return true;
        }
    }
    // A click on a row, or on anything inside it, selects that row.
    for (ui::Widget* w = hit; w; w = w->parent) {
        // The ancestor directly under the list is the row's panel, and its position among the
        // children equals the slot index because BuildWidgetTree adds one panel per slot in order.
        // A hit outside the rows finds no such ancestor and leaves the selection alone.
        if (w->parent != m_SlotList) continue;
        for (size_t i = 0; i < m_SlotList->children.size(); ++i) {
            if (m_SlotList->children[i].get() == w) {
                // Select replaces the tree that w and hit belong to, so both loops must end here.
                Select(static_cast<int>(i));
                return true;
            }
        }
    }
    return true;
}

} // namespace nyra::screens
