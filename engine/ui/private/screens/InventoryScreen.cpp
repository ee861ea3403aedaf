/*
 * Shows an inventory as a grid of 4 rows by 8 slots beside a detail panel, and lets the player
 * select, use, drop and rearrange items. HandleInput turns mouse presses into a selection, a drag
 * or a button call, and on release swaps two slots. Items are read through inventory but changed
 * only through editInventory; Use, Drop and Close are left to the callbacks onUse, onDrop and
 * onClose. RefreshGrid rebuilds the slot widgets from the data and lays them out, and SlotAt tests
 * the pointer against the resulting rectangles, so hits are right only after a layout. Update
 * fills in the detail texts.
 */
#include "ui/screens/InventoryScreen.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "core/InputSystem.h"
#include "core/Log.h"

namespace nyra::screens {
namespace {
// Its rectangle is set by the screen while dragging; layout leaves it alone.
class DragGhostWidget : public ui::TextWidget {
public:
    DragGhostWidget() : TextWidget("", "InvDragGhost") {}
    void Layout(const ui::UIRect&) override {}
};

template <typename T, typename... Args>
T* Add(ui::Widget& parent, Args&&... args) {
    return static_cast<T*>(parent.AddChild(std::make_unique<T>(std::forward<Args>(args)...)));
}

void StyleSidePanel(ui::PanelWidget& panel) {
    panel.background = {0.08f, 0.08f, 0.12f, 0.95f};
    panel.borderColor = {0.3f, 0.3f, 0.45f, 1};
    panel.borderThickness = 1;
    panel.padding = {20, 20, 20, 20};
}
} // namespace

// Searches from the front, so the first of two definitions with the same id wins, and an unknown
// id gives null. The result points into itemDefinitions and must not outlive a change to that
// list.
const ItemDefinition* InventoryScreen::FindDefinition(uint32_t id) const {
    for (const ItemDefinition& definition : itemDefinitions)
        if (definition.id == id) return &definition;
    return nullptr;
}

// The guard to pass before indexing inventory->slots: it rejects a null inventory, a negative
// index such as the -1 for no selection, and an index past either count or the 32 slots of the
// grid. An itemId of 0 marks an empty slot.
bool InventoryScreen::SlotHoldsItem(int i) const {
    return inventory && i >= 0 && static_cast<uint32_t>(i) < inventory->count && i < 32 && inventory->slots[i].itemId != 0;
}

void InventoryScreen::OnEnter() {
    SetState(kScreenEntered);
    // -1 stands for no slot, both here and in dragSlot.
    selectedSlot = -1;
    dragSlot = -1;
    m_MouseWasDown = false;
    BuildWidgetTree();
    LogApp.Info("InventoryScreen: entered");
}

// Resets the pointers into the tree, the slot list included, before SetRoot(nullptr) lets the tree
// go. A drag in progress is dropped without a swap.
void InventoryScreen::OnExit() {
    SetState(kScreenExited);
    m_Background = nullptr;
    m_Title = nullptr;
    m_Grid = nullptr;
    m_DetailPanel = nullptr;
    m_ItemName = nullptr;
    m_ItemDesc = nullptr;
    m_UseButton = nullptr;
    m_DropButton = nullptr;
    m_CloseButton = nullptr;
    m_SlotWidgets.clear();
    m_DragGhost = nullptr;
    dragSlot = -1;
    m_MouseWasDown = false;
    SetRoot(nullptr);
    LogApp.Info("InventoryScreen: exited");
}

void InventoryScreen::BuildWidgetTree() {
    const ui::UIColor white{1, 1, 1, 1};
    auto background = std::make_unique<ui::PanelWidget>("InventoryBG");
    background->background = {0, 0, 0, 0.7f};
    background->padding = {80, 160, 80, 160};
    // Taken before the unique_ptr is moved into SetRoot; the panel itself does not move, so the
    // pointer stays good.
    m_Background = background.get();
    auto* main = Add<ui::BoxWidget>(*background, ui::BoxWidget::kVertical, "InvMainVBox");
    main->spacing = 10;
    auto* top = Add<ui::BoxWidget>(*main, ui::BoxWidget::kHorizontal, "InvTopBar");
    m_CloseButton = Add<ui::ButtonWidget>(*top, "Close [ESC]", "InvCloseButton");
    // The button handlers capture this, so the screen has to outlive the widget tree that holds
    // them.
    m_CloseButton->SetOnClick([this] {
        LogApp.Info("Inventory: close");
        if (onClose) onClose();
    });
    auto* hbox = Add<ui::BoxWidget>(*main, ui::BoxWidget::kHorizontal, "InvHBox");
    hbox->spacing = 20;
    auto* left = Add<ui::PanelWidget>(*hbox, "InvLeftPanel");
    StyleSidePanel(*left);
    auto* leftBox = Add<ui::BoxWidget>(*left, ui::BoxWidget::kVertical, "InvLeftVBox");
    leftBox->spacing = 10;
    m_Title = Add<ui::TextWidget>(*leftBox, "INVENTORY", "InvTitle");
    m_Title->fontSize = 28;
    m_Title->color = white;
    m_Grid = Add<ui::BoxWidget>(*leftBox, ui::BoxWidget::kVertical, "InvGrid");
    m_Grid->spacing = 4;
    m_DetailPanel = Add<ui::PanelWidget>(*hbox, "InvDetailPanel");
    StyleSidePanel(*m_DetailPanel);
    auto* detail = Add<ui::BoxWidget>(*m_DetailPanel, ui::BoxWidget::kVertical, "InvDetailVBox");
    detail->spacing = 12;
    m_ItemName = Add<ui::TextWidget>(*detail, "Select an item", "ItemName");
    m_ItemName->fontSize = 24;
    m_ItemDesc = Add<ui::TextWidget>(*detail, "", "ItemDesc");
    m_ItemDesc->fontSize = 14;
    m_ItemDesc->color = {0.7f, 0.7f, 0.75f, 1};
    Add<ui::TextWidget>(*detail, "", "DetailSpacer");
    m_UseButton = Add<ui::ButtonWidget>(*detail, "Use", "UseItemButton");
    m_UseButton->SetOnClick([this] {
        // Only a missing selection is stopped here. An empty slot can be selected as well, so
        // onUse may receive the index of a slot without an item; onDrop below works the same way.
        if (selectedSlot < 0) return;
        LogApp.Info("Inventory: use item in slot {}", selectedSlot);
        if (onUse) onUse(selectedSlot);
    });
    m_DropButton = Add<ui::ButtonWidget>(*detail, "Drop", "DropItemButton");
    m_DropButton->SetOnClick([this] {
        if (selectedSlot < 0) return;
        LogApp.Info("Inventory: drop item in slot {}", selectedSlot);
        if (onDrop) onDrop(selectedSlot);
    });
    // Hangs directly on the background rather than in one of the boxes, so it takes up no place in
    // their rows and can float over the grid.
    m_DragGhost = static_cast<ui::TextWidget*>(background->AddChild(std::make_unique<DragGhostWidget>()));
    m_DragGhost->fontSize = 14;
    m_DragGhost->color = {1, 0.95f, 0.5f, 1};
    m_DragGhost->visibility = ui::kHidden;
    // The root must be set before RefreshGrid, which lays out the new slots through GetRoot().
    SetRoot(std::move(background));
    RefreshGrid();
    GetRoot()->Layout({0, 0, ui::kCanvasWidth, ui::kCanvasHeight});
}

// Destroys all slot widgets and creates new ones, so pointers to slots taken before the call are
// dead afterwards. Call it when slots, selection or drag have changed and the grid should show it;
// without a tree it does nothing.
void InventoryScreen::RefreshGrid() {
    if (!m_Grid) return;
    m_Grid->children.clear();
    // Replaces the old pointers, which dangle since the children were cleared, with 32 nulls that
    // the loop fills in.
    m_SlotWidgets.assign(32, nullptr);
    for (int r = 0; r < 4; ++r) {
        auto row = std::make_unique<ui::BoxWidget>(ui::BoxWidget::kHorizontal, "InvRow" + std::to_string(r));
        row->spacing = 4;
        for (int c = 0; c < 8; ++c) {
            // Slots are numbered along the rows: row 2, column 3 is slot 19.
            const int i = 8 * r + c;
            auto panel = std::make_unique<ui::PanelWidget>("InvSlot" + std::to_string(i));
            panel->padding = {8, 8, 8, 8};
            ui::UIColor color{0.15f, 0.15f, 0.2f, 1};
            std::string label;
            // Slots beyond inventory->count are drawn too, looking just like empty ones, so the
            // grid keeps its shape.
            if (SlotHoldsItem(i)) {
                const InventorySlot& slot = inventory->slots[i];
                const ItemDefinition* definition = FindDefinition(slot.itemId);
                // An item without a definition gets a plain grey and, if there is just one of it,
                // no label.
                if (!definition) color = {0.3f, 0.3f, 0.3f, 1};
                else if (definition->category == "Weapon") color = {0.5f, 0.2f, 0.2f, 1};
                else if (definition->category == "Consumable") color = {0.2f, 0.5f, 0.2f, 1};
                else if (definition->category == "Material") color = {0.3f, 0.3f, 0.5f, 1};
                else color = {0.3f, 0.35f, 0.4f, 1};
                // A stack shows its size in place of its name: 12 potions read "x12", a single
                // "Sword" reads "Swo". substr copes with names shorter than three characters.
                if (slot.quantity > 1) {
                    char text[16];
                    std::snprintf(text, sizeof text, "x%u", slot.quantity);
                    label = text;
                } else if (definition) {
                    label = definition->name.substr(0, 3);
                }
            }
            // A press on a filled slot makes it both dragged and selected, so the drag look is
            // tested first to win.
            if (i == dragSlot) {
                panel->borderColor = {0.5f, 0.85f, 1, 1};
                panel->borderThickness = 2;
                color.a = 0.5f;
            } else if (i == selectedSlot) {
                panel->borderColor = {0.9f, 0.8f, 0.3f, 1};
                panel->borderThickness = 2;
            } else {
                panel->borderColor = {0.25f, 0.25f, 0.3f, 0.5f};
                panel->borderThickness = 1;
            }
            panel->background = color;
            if (!label.empty()) {
                auto* text = Add<ui::TextWidget>(*panel, label, "SlotLbl");
                text->fontSize = 11;
            }
            // Stored under the slot's own number, because SlotAt returns the position in this list
            // as the slot index.
            m_SlotWidgets[i] = static_cast<ui::PanelWidget*>(row->AddChild(std::move(panel)));
        }
        m_Grid->AddChild(std::move(row));
    }
    // The new slots take their places at once, so the next press hits them.
    if (GetRoot()) GetRoot()->Layout({0, 0, ui::kCanvasWidth, ui::kCanvasHeight});
}

// Sets the ghost's text and visibility from dragSlot, for example "Potion x5", and must be called
// after each change of dragSlot. The ghost's position is set separately in HandleInput.
void InventoryScreen::UpdateDragGhost() {
    if (!m_DragGhost) return;
    if (dragSlot >= 0 && SlotHoldsItem(dragSlot)) {
        const InventorySlot& slot = inventory->slots[dragSlot];
        const ItemDefinition* definition = FindDefinition(slot.itemId);
        std::string text = definition ? definition->name : "Item";
        if (slot.quantity > 1) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, " x%u", slot.quantity);
            text += suffix;
        }
        m_DragGhost->text = std::move(text);
        m_DragGhost->visibility = ui::kVisible;
    } else {
        m_DragGhost->text.clear();
        m_DragGhost->visibility = ui::kHidden;
    }
}

// Returns -1 when the point lies in a gap between slots or outside the grid. Edges count as
// inside, and the lowest matching index wins.
int InventoryScreen::SlotAt(float x, float y) const {
    for (size_t i = 0; i < m_SlotWidgets.size(); ++i) {
        const ui::PanelWidget* panel = m_SlotWidgets[i];
        if (!panel) continue;
        const ui::UIRect& r = panel->rect;
        if (x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h) return static_cast<int>(i);
    }
    return -1;
}

// Rewrites the texts on each call while a slot is selected, so a changed quantity or a swap shows
// up without a separate notice.
void InventoryScreen::Update(double) {
    if (!inventory || selectedSlot < 0 || !m_ItemName || !m_ItemDesc) return;
    if (SlotHoldsItem(selectedSlot)) {
        const InventorySlot& slot = inventory->slots[selectedSlot];
        const ItemDefinition* definition = FindDefinition(slot.itemId);
        if (!definition) return;
        m_ItemName->text = definition->name;
        // snprintf cuts a long description off to fit the 256 bytes, ending zero included, rather
        // than running past them.
        char text[256];
        std::snprintf(text, sizeof text, "%s\n%s\nWeight: %.1f  Value: %u  x%u", definition->category.c_str(),
                      definition->description.c_str(), static_cast<double>(definition->weight), definition->value,
                      slot.quantity);
        m_ItemDesc->text = text;
    } else {
        m_ItemName->text.clear();
        m_ItemDesc->text = "(empty slot)";
    }
}

// Handles the close keys first, then a new press, then the moving ghost and the release. Each path
// returns true, whether or not the input did something.
bool InventoryScreen::HandleInput(const core::InputSystem& input) {
    if (KeyPressed(input, core::Key::Escape) || KeyPressed(input, core::Key::I)) {
        // The drag is cancelled before onClose runs, since that callback may leave the screen and
        // drop the widgets.
        dragSlot = -1;
        UpdateDragGhost();
        if (onClose) onClose();
        return true;
    }
    // NOTE: the pointer in canvas units, by the screen stack's letterbox: window pixels match
    // the widgets' canvas rectangles only in a 1920 x 1080 window.
    PointerOnCanvas(input, m_MousePosition[0], m_MousePosition[1]);
    const float x = m_MousePosition[0], y = m_MousePosition[1];
    const bool pressed = input.IsMouseButtonDown(core::MouseButton::Left);
    // Acts on the change from up to down, so holding the button does not select or click again.
    if (pressed && !m_MouseWasDown) {
        ui::Widget* hit = ui::HitTest(GetRoot(), x, y);
        for (ui::ButtonWidget* button : {m_CloseButton, m_UseButton, m_DropButton}) {
            if (hit && button && hit->id == button->id) {
                // The early return skips the assignment at the end of the method; without this one
                // a held button would run again on the next call. It stands before RunButton so
                // that a reset by OnExit during the callback is not overwritten.
                m_MouseWasDown = true;
                RunButton(*button);
                return true;
            }
        }
        const int i = SlotAt(x, y);
        if (i >= 0) {
            // An empty slot can be selected, but only a filled one starts a drag.
            selectedSlot = i;
            if (SlotHoldsItem(i)) {
                dragSlot = i;
                UpdateDragGhost();
            }
        }
    }
    if (dragSlot >= 0 && m_DragGhost) m_DragGhost->rect = {x + 8, y + 8, 80, 24};
    if (!pressed && m_MouseWasDown && dragSlot >= 0) {
        const int target = SlotAt(x, y);
        // A swap needs an editable inventory and both slots within its count: with a count of 20,
        // slots 20 to 31 refuse the drop. An empty target is fine and simply receives the item. A
        // drop on the same slot or outside the grid changes nothing.
        if (target >= 0 && target != dragSlot && editInventory && static_cast<uint32_t>(target) < editInventory->count &&
            static_cast<uint32_t>(dragSlot) < editInventory->count) {
            std::swap(editInventory->slots[dragSlot], editInventory->slots[target]);
            LogApp.Info("Inventory: swap slot {} <-> {}", dragSlot, target);
            // The selection follows the item to its new slot.
            selectedSlot = target;
        }
        // Cleared first, because the two calls below read dragSlot to hide the ghost and to draw
        // the slot normally again.
        dragSlot = -1;
        UpdateDragGhost();
        RefreshGrid();
    }
    m_MouseWasDown = pressed;
    return true;
}

} // namespace nyra::screens
