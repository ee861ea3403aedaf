// The inventory (screen 10): a 4 x 8 grid of slots beside the selected item's details, with
// Use, Drop and Close buttons and drag-and-drop between slots. It owns no inventory: the game
// hands it a read view, a writable inventory for swaps, item definitions and callbacks, which
// must outlive its use of them. Escape or I (pressed) closes. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/Screen.h"
#include "ui/Widgets.h"

namespace nyra::screens {

struct InventorySlot {
    uint32_t itemId = 0;  // 0: empty
    uint32_t quantity = 0;
    uint32_t extra = 0;   // carried along by swaps
};

struct Inventory {
    std::array<InventorySlot, 32> slots{};
    uint32_t count = 0;  // slots in use, at most 32
};

struct ItemDefinition {
    uint32_t id = 0;
    std::string name;
    std::string description;
    std::string category;
    float weight = 0;
    uint32_t value = 0;
};

class InventoryScreen : public Screen {
public:
    InventoryScreen() : Screen(kInventoryScreenId) {}
    void OnEnter() override;
    void OnExit() override;
    void Update(double dt) override;
    bool HandleInput(const core::InputSystem& input) override;

    void BuildWidgetTree();
    void RefreshGrid();
    void UpdateDragGhost();
    // The slot whose panel contains the canvas point (edges included), or -1.
    int SlotAt(float x, float y) const;

    std::function<void()> onClose;
    std::function<void(int)> onUse;
    std::function<void(int)> onDrop;
    const Inventory* inventory = nullptr;
    Inventory* editInventory = nullptr;
    int selectedSlot = -1;
    std::vector<ItemDefinition> itemDefinitions;
    int dragSlot = -1;

    ui::TextWidget* GetItemName() const { return m_ItemName; }
    ui::TextWidget* GetItemDesc() const { return m_ItemDesc; }
    ui::TextWidget* GetDragGhost() const { return m_DragGhost; }
    ui::PanelWidget* GetSlotWidget(int i) const {
        return i >= 0 && i < static_cast<int>(m_SlotWidgets.size()) ? m_SlotWidgets[i] : nullptr;
    }
    ui::ButtonWidget* GetUseButton() const { return m_UseButton; }
    ui::ButtonWidget* GetCloseButton() const { return m_CloseButton; }

private:
    const ItemDefinition* FindDefinition(uint32_t id) const;
    bool SlotHoldsItem(int i) const;

    bool m_MouseWasDown = false;
    float m_MousePosition[2] = {0, 0};
    ui::PanelWidget* m_Background = nullptr;
    ui::TextWidget* m_Title = nullptr;
    ui::BoxWidget* m_Grid = nullptr;
    ui::PanelWidget* m_DetailPanel = nullptr;
    ui::TextWidget* m_ItemName = nullptr;
    ui::TextWidget* m_ItemDesc = nullptr;
    ui::ButtonWidget* m_UseButton = nullptr;
    ui::ButtonWidget* m_DropButton = nullptr;
    ui::ButtonWidget* m_CloseButton = nullptr;
    std::vector<ui::PanelWidget*> m_SlotWidgets;
    ui::TextWidget* m_DragGhost = nullptr;
};

} // namespace nyra::screens
