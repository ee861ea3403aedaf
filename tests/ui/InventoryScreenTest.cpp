// The inventory screen: slot labels and colours, the detail text, drag and drop between
// slots, the buttons, and the pointer mapped through the screen stack's letterbox.
#include <gtest/gtest.h>

#include <string>

#include "UiTestInput.h"
#include "support/TestSupport.h"
#include "ui/screens/InventoryScreen.h"

using namespace nyra;
using namespace nyra::screens;
using core::Key;

namespace {
// Drives an inventory screen through whole input frames. The screen reads and edits the same
// 32-slot inventory, and the rig's helpers turn a slot's canvas rectangle into window pixels, feed
// one pointer state per frame to HandleInput and read labels back from the widgets. Tests then
// compare the inventory, the widgets and the captured log. A drag takes at least a press frame and
// a release frame, because the screen reacts to changes of the button between frames.
struct Rig {
    Rig() {
        inv.count = 32;
        // Item id, quantity and extra. The 9 lets the drag test see that a swap moves the whole
        // slot.
        inv.slots[3] = {1, 5, 9};
        inv.slots[4] = {2, 1, 0};
        // Id 99 has no entry in itemDefinitions, which covers the grey, unlabelled case.
        inv.slots[5] = {99, 1, 0};
        screen.inventory = &inv;
        screen.editInventory = &inv;
        screen.itemDefinitions = {{1, "Potion", "Heals", "Consumable", 0.5f, 10}, {2, "Arrow", "Pointy", "Material", 0.1f, 1}};
        screen.SetPointerMapping(&mapping);
        // Comes last because tests read labels and colours straight after construction, without an
        // Update, so the data and the mapping must already be in place.
        screen.OnEnter();
    }
    // The window point of a slot's centre under the mapping.
    void SlotPoint(int i, int& x, int& y) const {
        const ui::UIRect& r = screen.GetSlotWidget(i)->rect;
        // The inverse of the pointer mapping. At 1280 x 720 a window pixel is 1.5 canvas units and
        // the origin is 0, so canvas x 960 becomes window x 640.
        x = static_cast<int>((r.x + r.w / 2) / mapping.scaleX + mapping.originX);
        y = static_cast<int>((r.y + r.h / 2) / mapping.scaleY + mapping.originY);
    }
    void Mouse(int x, int y, bool down) {
        // Ages the previous states before the new ones are set, so that a changed button reads as
        // a press or a release.
        in.NextFrame();
        in.MoveMouse(x, y);
        in.MouseButton(down);
        EXPECT_TRUE(screen.HandleInput(in.input));
    }
    // Three frames: press on the source, move with the button held, release without moving.
    void Drag(int from, int to) {
        int x = 0, y = 0;
        SlotPoint(from, x, y);
        Mouse(x, y, true);
        SlotPoint(to, x, y);
        Mouse(x, y, true);
        Mouse(x, y, false);
    }
    // The slot's label is its first child, and a slot without children gives an empty string. The
    // cast is unchecked, so that child has to stay a TextWidget.
    std::string Label(int i) const {
        const ui::PanelWidget* slot = screen.GetSlotWidget(i);
        return slot->children.empty() ? "" : static_cast<ui::TextWidget*>(slot->children[0].get())->text;
    }

    test::LogCapture log;
    Inventory inv;
    // A 1280 x 720 window: two thirds of the canvas.
    ui::CanvasMapping mapping = ui::ComputeCanvasMapping({0, 0, 1280, 720});
    // Declared after the inventory and the mapping it points to, so it is destroyed before them.
    InventoryScreen screen;
    test::UiInput in;
};
} // namespace

TEST(InventoryScreen, SlotsShowQuantitiesOrNamesAndCategoryColours) {
    Rig rig;
    EXPECT_EQ(rig.Label(3), "x5");
    EXPECT_EQ(rig.Label(4), "Arr");
    EXPECT_EQ(rig.Label(5), "");  // a single item without a definition
    EXPECT_EQ(rig.screen.GetSlotWidget(3)->background.g, 0.5f);   // Consumable
    EXPECT_EQ(rig.screen.GetSlotWidget(5)->background.r, 0.3f);   // no definition: grey
    EXPECT_EQ(rig.screen.GetSlotWidget(0)->background.b, 0.2f);   // empty
}

TEST(InventoryScreen, DraggingSlotThreeOntoTwentySwapsAndSelects) {
    Rig rig;
    int x = 0, y = 0;
    rig.SlotPoint(3, x, y);
    rig.Mouse(x, y, true);
    EXPECT_EQ(rig.screen.dragSlot, 3);
    EXPECT_EQ(rig.screen.GetDragGhost()->text, "Potion x5");
    EXPECT_EQ(rig.screen.GetDragGhost()->visibility, ui::kVisible);
    rig.SlotPoint(20, x, y);
    rig.Mouse(x, y, true);
    rig.Mouse(x, y, false);
    EXPECT_EQ(rig.inv.slots[20].itemId, 1u);
    EXPECT_EQ(rig.inv.slots[20].extra, 9u);
    // Slot 20 was empty, so slot 3 receives its empty contents.
    EXPECT_EQ(rig.inv.slots[3].itemId, 0u);
    EXPECT_EQ(rig.screen.selectedSlot, 20);
    EXPECT_EQ(rig.screen.dragSlot, -1);
    EXPECT_EQ(rig.log.Count("[App] Inventory: swap slot 3 <-> 20"), 1u);
    EXPECT_EQ(rig.Label(20), "x5");
    // The slot label is already correct before this call; the detail texts are read after an
    // Update, for which zero elapsed time is enough.
    rig.screen.Update(0);
    EXPECT_EQ(rig.screen.GetItemName()->text, "Potion");
    EXPECT_EQ(rig.screen.GetItemDesc()->text, "Consumable\nHeals\nWeight: 0.5  Value: 10  x5");
}

TEST(InventoryScreen, DroppingOnItselfSwapsNothingButEndsTheDrag) {
    Rig rig;
    rig.Drag(4, 4);
    EXPECT_EQ(rig.inv.slots[4].itemId, 2u);
    EXPECT_EQ(rig.screen.dragSlot, -1);
    EXPECT_EQ(rig.screen.GetDragGhost()->visibility, ui::kHidden);
    EXPECT_FALSE(rig.log.Contains("swap slot"));
    EXPECT_EQ(rig.screen.GetSlotWidget(4)->borderThickness, 2);  // the grid was rebuilt with it selected
}

TEST(InventoryScreen, AnEmptySlotShowsEmptyDetails) {
    Rig rig;
    int x = 0, y = 0;
    rig.SlotPoint(10, x, y);
    // An empty slot can still be selected by a press.
    rig.Mouse(x, y, true);
    rig.Mouse(x, y, false);
    EXPECT_EQ(rig.screen.selectedSlot, 10);
    rig.screen.Update(0);
    EXPECT_EQ(rig.screen.GetItemName()->text, "");
    EXPECT_EQ(rig.screen.GetItemDesc()->text, "(empty slot)");
}

TEST(InventoryScreen, CloseRunsOncePerPressAndOutlivesItsCallback) {
    Rig rig;
    int closed = 0;
    ui::ButtonWidget* button = rig.screen.GetCloseButton();
    std::string label;
    // The callback leaves the screen while its button is still being handled, then reads that
    // button's label, so the widget must stay alive until the callback returns. Clearing the
    // pointer keeps the second close from reading a widget of the earlier visit.
    rig.screen.onClose = [&] {
        ++closed;
        rig.screen.OnExit();
        if (button) label = button->label;
        button = nullptr;
    };
    const ui::UIRect& r = rig.screen.GetCloseButton()->rect;
    // Ten canvas units inside the button's corner. The origin is left out because a 16:9 window
    // has no letterbox offset.
    rig.Mouse(static_cast<int>((r.x + 10) / rig.mapping.scaleX), static_cast<int>((r.y + 10) / rig.mapping.scaleY), true);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(label, "Close [ESC]");
    EXPECT_EQ(rig.log.Count("[App] Inventory: close"), 1u);
    rig.screen.OnEnter();
    rig.in.NextFrame();
    rig.in.MouseButton(false);
    // The mouse release and the Escape press share this frame, and the second close comes from the
    // key.
    rig.in.Key(Key::Escape, true);
    rig.screen.HandleInput(rig.in.input);
    rig.in.NextFrame();
    rig.screen.HandleInput(rig.in.input);  // still held
    EXPECT_EQ(closed, 2);
}
