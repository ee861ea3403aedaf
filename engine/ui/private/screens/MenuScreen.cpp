/*
 * Draws a menu of selectable rows and drives it from keyboard, gamepad and mouse. Render paints
 * the backdrop, panel, texts and rows, while Drive compares the current input with that of the
 * previous call and reacts when something goes down. Both take the rows' position from ItemsTop,
 * which keeps the clickable areas on the drawn rows. After OnEnter or OnResume the first Drive
 * only records what is held. Callbacks may change the menu while it runs, so Drive works on copies
 * of them and looks items up again by index.
 */
#include "ui/screens/MenuScreen.h"

#include <algorithm>
#include <cmath>

#include "core/InputSystem.h"
#include "ui/CanvasMapping.h"
#include "ui/ScreenManager.h"
#include "ui/TextMetrics.h"

namespace nyra::screens {
namespace {
using core::Key;
using core::PadAxis;
using core::PadButton;

// In canvas units. A step of 80 is the row height of 64 plus a gap of 16, numbers ItemsTop repeats
// in its own sum; the row spans 600 to 1320, centred on 960.
constexpr float kRowLeft = 600, kRowWidth = 720, kRowHeight = 64, kRowStep = 80;
// The backing panels behind the menu's text: dark enough that light text reads over any frame
// (a pale ramp, the character, debug lines), translucent enough that the scene stays in view.
constexpr ui::UIColor kPanel{0.03f, 0.04f, 0.07f, 0.72f};
constexpr float kPanelRadius = 12, kPanelMargin = 40, kMarkerLeft = 540;

bool Valid(int32_t index, size_t count) { return index >= 0 && static_cast<size_t>(index) < count; }

// In C++ the remainder of a negative number is negative, hence the added n: with 5 items, -1 gives
// 4 and 5 gives 0. count must not be 0, which Drive ensures by returning early for an empty menu.
int32_t Wrap(int64_t index, size_t count) {
    const int64_t n = static_cast<int64_t>(count);
    return static_cast<int32_t>(((index % n) + n) % n);
}

// Runs a copy, so the callback may replace or clear what the menu stores while it runs.
template <typename F, typename... Args>
void RunCopy(const F& stored, Args... args) {
    // Calling an empty std::function would throw, so an unset callback is skipped.
    if (!stored) return;
    const F copy = stored;
    copy(args...);
}
} // namespace

MenuScreen::MenuScreen(ScreenId id, std::string menuTitle, float backdropOpacity)
    : Screen(id), title(std::move(menuTitle)), backdrop(backdropOpacity) {}

void MenuScreen::OnEnter() {
    SetState(kScreenEntered);
    selected = 0;
    // A key still held from before the menu opened must not act on it; the next Drive takes it as
    // already down.
    m_Previous.primed = false;
}

void MenuScreen::OnExit() { SetState(kScreenExited); }

// The selection stays as it was; only the held input is recorded afresh, as after OnEnter.
void MenuScreen::OnResume() { m_Previous.primed = false; }

// Leaves value and adjust unset, so the row shows just its label and confirming it runs the
// action.
void MenuScreen::AddItem(std::string label, std::function<void()> action) {
    MenuItem item;
    item.label = std::move(label);
    item.action = std::move(action);
    items.push_back(std::move(item));
}

float MenuScreen::ItemsTop() const {
    const float n = static_cast<float>(items.size());
    // Half the height of n rows of 64 with 16 between them. For 3 rows that is (32 + 192) / 2 =
    // 112, so without info lines they start at 540 - 112 + 50 = 478. With info lines the block
    // centres on 910 to clear them: a single row starts at 878.
    const float half = ((n - 1.0f) * 16.0f + n * 64.0f) * 0.5f;
    return infoLines.empty() ? 540.0f - half + 50.0f : 910.0f - half;
}

void MenuScreen::Render(ui::UIDrawContext& ctx) {
    ctx.DrawRect({0, 0, ui::kCanvasWidth, ui::kCanvasHeight}, {0.03f, 0.04f, 0.07f, backdrop});
    // Asked once per frame, so the panel is measured for the same string that is drawn.
    const std::string statusLine = status ? status() : std::string();
    // Drawn before the texts, which would otherwise end up beneath it.
    DrawPanel(ctx, statusLine);
    ctx.DrawTextEx(title, {960, 240}, 76, {0.96f, 0.84f, 0.36f, 1});
    if (!statusLine.empty()) ctx.DrawTextEx(statusLine, {960, 330}, 30, {0.62f, 0.8f, 0.92f, 1});
    float infoY = 390;
    for (const std::string& line : infoLines) {
        if (!line.empty()) ctx.DrawTextEx(line, {960, infoY}, 30, {0.82f, 0.86f, 0.92f, 1});
        // An empty line still moves the position on, so it works as a spacer.
        infoY += 46;
    }
    const float top = ItemsTop();
    bool anyAdjustable = false;
    for (size_t i = 0; i < items.size(); ++i) {
        const MenuItem& item = items[i];
        const float y = top + static_cast<float>(i) * kRowStep;
        const bool isSelected = static_cast<int64_t>(i) == selected;
        // A value function is what makes a row adjustable here: its label moves to the left edge
        // to leave room for the value on the right.
        const bool adjustable = static_cast<bool>(item.value);
        anyAdjustable = anyAdjustable || adjustable;
        if (isSelected) {
            ctx.DrawRect({kRowLeft, y, kRowWidth, kRowHeight}, {0.9f, 0.75f, 0.25f, 0.2f});
            ctx.DrawText(">", {562, y + 14}, 40, {0.96f, 0.84f, 0.36f, 1});
        }
        const ui::UIColor labelColor = isSelected ? ui::UIColor{1, 1, 1, 1} : ui::UIColor{0.72f, 0.74f, 0.8f, 1};
        if (adjustable) ctx.DrawText(item.label, {616, y + 14}, 40, labelColor);
        else ctx.DrawTextEx(item.label, {960, y + 14}, 40, labelColor);
        if (adjustable) {
            std::string text = item.value();
            if (isSelected) text = "< " + text + " >";
            // Lines the value up on the right by counting 13 units for each character: "< 50 >"
            // has 6, so it starts at 1298 - 78 = 1220. The arrows are added before this, so they
            // are counted too.
            ctx.DrawText(text, {1298.0f - 13.0f * static_cast<float>(text.size()), y + 16}, 34, {0.95f, 0.86f, 0.5f, 1});
        }
    }
    // Names just the controls that do something in this menu: selecting needs two rows, adjusting
    // an adjustable row and going back a set onBack.
    std::string footer;
    if (items.size() > 1) footer += "Up/Down select  *  ";
    if (anyAdjustable) footer += "Left/Right adjust  *  ";
    footer += "Enter / A / click";
    if (onBack) footer += "  *  Esc / B back";
    const float footerWidth = ui::MeasureTextWidth(footer, 24) + 2 * 24;
    ctx.DrawRoundedRect({960 - footerWidth * 0.5f, 994, footerWidth, 40}, kPanel, 10);
    ctx.DrawTextEx(footer, {960, 1000}, 24, {0.5f, 0.52f, 0.6f, 1});
}

void MenuScreen::DrawPanel(ui::UIDrawContext& ctx, const std::string& statusLine) const {
    // One panel from above the title to below the last row, as wide as the widest line (at least
    // the item band with its marker), so every line of the menu sits on it.
    float widest = std::max(ui::MeasureTextWidth(title, 76), ui::MeasureTextWidth(statusLine, 30));
    float bottom = statusLine.empty() ? 330 : 376;
    for (size_t i = 0; i < infoLines.size(); ++i) {
        widest = std::max(widest, ui::MeasureTextWidth(infoLines[i], 30));
        // Reaches one line height below the last line with text: with index 1 that is 390 + 46 +
        // 46 = 482. Empty lines at the end do not stretch the panel.
        if (!infoLines[i].empty()) bottom = std::max(bottom, 390 + 46 * static_cast<float>(i) + 46);
    }
    // Rows stand below the info lines, so when there are items the last row alone decides the
    // bottom, with 12 to spare.
    if (!items.empty()) bottom = ItemsTop() + static_cast<float>(items.size() - 1) * kRowStep + kRowHeight + 12;
    // At least 420, which reaches the marker at 540, and at most 944, which leaves 16 free at the
    // canvas edges. A widest line of 1000 gives 500 + 40 = 540.
    const float half = std::min(std::max(widest * 0.5f + kPanelMargin, 960 - kMarkerLeft), 960.0f - 16.0f);
    ctx.DrawRoundedRect({960 - half, 212, 2 * half, bottom - 212}, kPanel, kPanelRadius);
}

// scaleX, scaleY and the origin turn the mouse position from window pixels into canvas units.
// escapePressed comes from the caller as a finished event, so it is not compared with an earlier
// state and works even while input is captured.
void MenuScreen::Drive(const core::InputSystem& input, float scaleX, float scaleY, float originX, float originY,
                       bool escapePressed) {
    PreviousInput now;
    if (!input.IsCaptured()) {
        const float stickX = input.GetPadAxis(PadAxis::LeftX);
        const float stickY = input.GetPadAxis(PadAxis::LeftY);
        // A stick pushed past half way counts as a held key, so one push moves one row until the
        // stick comes back.
        now.up = input.IsKeyDown(Key::Up) || input.IsKeyDown(Key::W) || input.IsPadButtonDown(PadButton::DPadUp) || stickY < -0.5f;
        now.down = input.IsKeyDown(Key::Down) || input.IsKeyDown(Key::S) || input.IsPadButtonDown(PadButton::DPadDown) ||
                   stickY > 0.5f;
        now.left = input.IsKeyDown(Key::Left) || input.IsKeyDown(Key::A) || input.IsPadButtonDown(PadButton::DPadLeft) ||
                   stickX < -0.5f;
        now.right = input.IsKeyDown(Key::Right) || input.IsKeyDown(Key::D) ||
                    input.IsPadButtonDown(PadButton::DPadRight) || stickX > 0.5f;
        now.confirm = input.IsKeyDown(Key::Enter) || input.IsKeyDown(Key::Space) || input.IsPadButtonDown(PadButton::A);
        now.pointer = input.IsMouseButtonDown(core::MouseButton::Left);
        now.back = input.IsPadButtonDown(PadButton::B);
    }
    // This call only sets the starting point and ignores even escapePressed, so what opened the
    // menu cannot close it or confirm a row at once.
    if (!m_Previous.primed) {
        m_Previous = now;
        m_Previous.primed = true;
        return;
    }

    const bool backFired = now.back && !m_Previous.back;
    // Stored already here because an empty menu returns just below, and a held button would
    // otherwise fire onBack each time.
    m_Previous.back = now.back;
    if (items.empty()) {
        if (escapePressed || backFired) RunCopy(onBack);
        return;
    }

    const int32_t before = selected;
    if (now.up && !m_Previous.up) selected = Wrap(static_cast<int64_t>(selected) - 1, items.size());
    if (now.down && !m_Previous.down) selected = Wrap(static_cast<int64_t>(selected) + 1, items.size());
    m_Previous.up = now.up;
    m_Previous.down = now.down;

    const float px = input.GetMouseX(), py = input.GetMouseY();
    // The pointer takes the selection only when it has moved by more than one pixel in total, so
    // one resting on a row does not undo what the keys chose. Until a first position is known
    // nothing counts as movement.
    const bool moved = m_PointerSeen && std::fabs(px - m_LastPointer[0]) + std::fabs(py - m_LastPointer[1]) > 1.0f;
    m_LastPointer[0] = px;
    m_LastPointer[1] = py;
    m_PointerSeen = true;
    // With an origin of 10 and a scale of 2, a pointer at pixel 110 lands on canvas position 200.
    const float cx = (px - originX) * scaleX, cy = (py - originY) * scaleY;
    int32_t hovered = -1;
    const float top = ItemsTop();
    for (size_t i = 0; i < items.size() && hovered < 0; ++i) {
        const float rowTop = top + static_cast<float>(i) * kRowStep;
        if (cx >= kRowLeft && cx <= kRowLeft + kRowWidth && cy >= rowTop && cy <= rowTop + kRowHeight)
            hovered = static_cast<int32_t>(i);
    }
    if (moved && hovered >= 0) selected = hovered;
    // Compares with the selection at the start, so up and down pressed together cancel out and
    // make no sound.
    if (selected != before) RunCopy(moveSound);

    bool clicked = false;
    // A press in a gap or beside the rows is not a click and leaves the selection alone.
    if (now.pointer && !m_Previous.pointer && hovered >= 0) {
        selected = hovered;
        clicked = true;
    }
    // NOTE: keys act on the selected item, a click on the hovered one (which it has just
    // selected): a pointer resting over another row must not take a key press away from what
    // the keys chose.
    const int32_t target = selected;

    // Callbacks may change the items; each step looks its item up again.
    auto adjustOf = [&](int32_t index) {
        return Valid(index, items.size()) ? items[static_cast<size_t>(index)].adjust : std::function<void(int)>();
    };
    if (now.left && !m_Previous.left) {
        if (auto adjust = adjustOf(target)) {
            adjust(-1);
            RunCopy(moveSound);
        }
    }
    if (now.right && !m_Previous.right) {
        if (auto adjust = adjustOf(target)) {
            adjust(+1);
            RunCopy(moveSound);
        }
    }
    m_Previous.left = now.left;
    m_Previous.right = now.right;

    // A click counts as a confirm of the row it has just selected.
    const bool activated = (now.confirm && !m_Previous.confirm) || clicked;
    if (activated) {
        RunCopy(confirmSound);
        // Confirming an adjustable row steps it up by one, so its action is not run; the action
        // belongs to rows without adjust.
        if (auto adjust = adjustOf(target)) {
            adjust(+1);
        } else if (Valid(target, items.size())) {
            RunCopy(items[static_cast<size_t>(target)].action);
        }
    }
    // These writes leave primed untouched, so if a callback caused OnEnter or OnResume, the next
    // call still starts afresh.
    m_Previous.confirm = now.confirm;
    m_Previous.pointer = now.pointer;
    // Going back is skipped when a row was activated in the same call, so one call never runs
    // both.
    if (!activated && (escapePressed || backFired)) RunCopy(onBack);
}

MenuScreen* RegisterMenuScreen(ui::ScreenManager& manager, std::unique_ptr<MenuScreen> menu) {
    // Taken before the move, which empties menu. The manager owns the screen from then on, and the
    // returned pointer is good only as long as it keeps it.
    MenuScreen* raw = menu.get();
    manager.RegisterScreen(std::move(menu));
    return raw;
}

bool DriveTopMenu(ui::ScreenManager& manager, const core::InputSystem& input, const ui::CanvasMapping& pointer,
                  bool escapePressed) {
    // Gives null both when the top screen is of another kind and when there is none; the caller
    // then learns from false that no menu took the input.
    auto* menu = dynamic_cast<MenuScreen*>(manager.GetTop());
    if (!menu) return false;
    // Needs its name: an unnamed temporary would be destroyed before Drive starts, while this one
    // lasts until Drive and the callbacks it runs have returned.
    ui::ScreenManager::PassScope pass(manager);
    menu->Drive(input, pointer.scaleX, pointer.scaleY, pointer.originX, pointer.originY, escapePressed);
    return true;
}

} // namespace nyra::screens
