// The immediate-mode GUI core for tool and debug windows drawn in window pixels over the game:
// an input snapshot taken once a frame, a themed and scaled style, per-identifier state kept
// between frames, and a draw list recorded in pixel mode. The engine starts and ends a GUI
// frame every rendered frame; tool code between the two uses the frame services below
// (focus cycling, popups, tooltips, drag labels, raised windows). Main thread only.
//
//   gui.BeginFrame(input, width, height);
//   gui.AddFocusable(id); gui.SetTooltip("..."); ...
//   gui.EndFrame();
//   if (!gui.DrawList().Empty()) /* hand it over as a pixel-mode layer */;
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "rhi/UIDrawContext.h"

namespace nyra::core {
class InputSystem;
}

namespace nyra::ui {

class Font;

struct GuiInput {
    float mouseX = 0, mouseY = 0;        // window pixels, also while captured
    float mouseDeltaX = 0, mouseDeltaY = 0;
    float wheel = 0;
    bool leftDown = false, rightDown = false, middleDown = false;
    bool leftPressed = false, rightPressed = false, middlePressed = false;
    bool leftReleased = false, rightReleased = false, middleReleased = false;
    std::array<bool, 256> keysDown{};     // by Key code
    std::array<bool, 256> keysPressed{};
    std::string text;
    bool shift = false, ctrl = false, alt = false;
};

// Builds the frame's GUI input from the input system, keeping last frame's buttons and keys
// for the pressed and released flags. Everything but the pointer reads idle while captured.
class GuiInputBuilder {
public:
    GuiInput Build(const core::InputSystem& input, std::string typedText);

private:
    std::array<bool, 3> m_Buttons{};
    std::array<bool, 256> m_Keys{};
};

inline constexpr size_t kGuiColorCount = 63;
inline constexpr size_t kGuiMetricCount = 19;
// Colour slots and metrics the frame services use.
inline constexpr size_t kGuiColorBorder = 6;
inline constexpr size_t kGuiColorText = 7;
inline constexpr size_t kGuiColorPopupBackground = 30;
inline constexpr size_t kGuiMetricCornerRadius = 13;
inline constexpr size_t kGuiMetricTooltipText = 15;
inline constexpr size_t kGuiMetricDragText = 16;

struct GuiStyle {
    std::array<UIColor, kGuiColorCount> colors{};
    std::array<float, kGuiMetricCount> metrics{};
};

GuiStyle MakeGuiStyle(bool light);

class Gui {
public:
    Gui();
    // Stores the font (may be null); logs "Gui: initialized".
    void Initialize(const Font* font);
    // Held to 0.5..4, then the theme is applied.
    void SetScale(float scale);
    // The "Light" palette when the theme name is exactly "Light", else "Dark"; metrics scaled.
    void ApplyTheme();
    void SetThemeName(std::string name) { m_ThemeName = std::move(name); }

    void BeginFrame(const GuiInput& input, float width, float height);
    void EndFrame();

    // ---- Frame services ----------------------------------------------------------------------
    // Registers a control that Tab / Shift+Tab cycle through (this frame, in order).
    void AddFocusable(uint32_t id);
    uint32_t GetFocusedId() const { return m_Focused; }
    void SetFocusedId(uint32_t id) { m_Focused = id; }
    void SetActiveId(uint32_t id) { m_Active = id; }
    uint32_t GetActiveId() const { return m_Active; }
    // Opens a popup (kept until a click outside it or Escape); its rectangle is given again
    // each frame with KeepPopupRect.
    void OpenPopup(uint32_t id);
    void KeepPopupRect(uint32_t id, const UIRect& rect);
    bool IsPopupOpen(uint32_t id) const;
    void SetTooltip(std::string text);
    void BeginDrag(std::string label, std::vector<uint8_t> payload);
    bool IsDragging() const { return m_Dragging; }
    // Marks draw-list commands [begin, end) as a window raised to the front this frame.
    void RaiseWindow(uint32_t begin, uint32_t end);
    // State kept between frames for an identifier; marks it used this frame.
    std::vector<uint8_t>& StateFor(uint32_t id);
    bool HasState(uint32_t id) const { return m_State.count(id) != 0; }

    const UIDrawContext& DrawList() const { return m_DrawList; }
    UIDrawContext& DrawList() { return m_DrawList; }
    const GuiStyle& Style() const { return m_Style; }
    float GetScale() const { return m_Scale; }
    const std::string& GetThemeName() const { return m_ThemeName; }
    uint32_t GetFrameCounter() const { return m_FrameCounter; }

private:
    struct IdHash {
        size_t operator()(uint32_t id) const;
    };
    struct Popup {
        uint32_t id = 0;
    };

    GuiInput m_Input;
    float m_Width = 0, m_Height = 0;
    float m_Time = 0;
    uint32_t m_FrameCounter = 0;
    UIDrawContext m_DrawList;
    GuiStyle m_Style;
    const Font* m_Font = nullptr;
    std::string m_ThemeName = "Dark";
    float m_Scale = 1;
    float m_BaseScale = 1;

    std::vector<UIRect> m_Regions;
    std::unordered_set<uint32_t, IdHash> m_UsedThisFrame;
    std::unordered_set<uint32_t, IdHash> m_Live;
    std::unordered_set<uint32_t, IdHash> m_Queued;
    std::vector<uint32_t> m_ToDrop;
    std::vector<Popup> m_Popups;
    std::unordered_map<uint32_t, UIRect, IdHash> m_PopupRects;
    std::vector<uint32_t> m_Focusable;
    uint32_t m_Focused = 0;
    uint32_t m_Active = 0;
    bool m_TooltipShown = false;
    std::string m_Tooltip;
    bool m_Dragging = false;
    std::vector<uint8_t> m_DragPayload;
    std::string m_DragLabel;
    std::vector<UIDrawRange> m_Raised;
    std::unordered_map<uint32_t, std::vector<uint8_t>, IdHash> m_State;
};

} // namespace nyra::ui
