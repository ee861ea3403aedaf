/*
 * Keeps the per-frame books of an immediate-mode GUI: input edges, style, popups, focus, dragging,
 * tooltip and state bytes by id. A frame runs from BeginFrame, through widget code that records
 * what it needs with the small methods at the end, to EndFrame, which acts on those records and
 * draws the tooltip and drag label over the rest. BeginFrame empties the per-frame lists, so popup
 * rectangles, focusable ids and raised ranges must be recorded again in each frame, while open
 * popups, focus and state bytes carry over.
 */
#include "ui/Gui.h"

#include <algorithm>
#include <span>

#include "core/Clock.h"
#include "core/InputSystem.h"
#include "core/Log.h"
#include "rhi/Font.h"

namespace nyra::ui {
namespace {
constexpr std::array<float, kGuiMetricCount> kDefaultMetrics = {26, 32, 44, 26, 30, 5, 3, 7, 4, 8, 5, 14, 10, 3, 4, 17, 14, 20, 1};

UIColor Grey(int level, float alpha = 1) {
    const float v = static_cast<float>(level) / 255.0f;
    return {v, v, v, alpha};
}

// The edges count as inside, so a point on a border shared by two rectangles lies in both.
bool Contains(const UIRect& r, float x, float y) { return x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h; }

double FirstFrameTime() {
    static const double start = core::GetTimeSeconds();
    return start;
}
} // namespace

GuiStyle MakeGuiStyle(bool light) {
    GuiStyle style;
    style.metrics = kDefaultMetrics;
    // Greys stepping through the slots, with slots 40..47 the blue accent in its shades.
    for (size_t i = 0; i < kGuiColorCount; ++i) {
        // The step restarts every 16 slots and runs from 0 to 90: slot 18 gives 12, so Grey(36) in
        // the dark style and Grey(238) in the light one.
        const int step = static_cast<int>(i % 16) * 6;
        style.colors[i] = light ? Grey(250 - step) : Grey(24 + step);
    }
    for (size_t i = 40; i < 48; ++i) {
        const float k = static_cast<float>(i - 40) / 8.0f;
        style.colors[i] = light ? UIColor{0.16f + 0.1f * k, 0.45f + 0.1f * k, 0.85f, 1} : UIColor{0.22f + 0.1f * k, 0.5f + 0.1f * k, 0.95f, 1};
    }
    // Set after the loops so that these fixed shades win over the stepped ones.
    style.colors[kGuiColorBorder] = light ? Grey(204) : Grey(58);
    style.colors[kGuiColorText] = light ? Grey(26) : Grey(212);
    style.colors[kGuiColorPopupBackground] = light ? Grey(255) : Grey(37);
    return style;
}

GuiInput GuiInputBuilder::Build(const core::InputSystem& input, std::string typedText) {
    GuiInput out;
    out.mouseX = input.GetMouseX();
    out.mouseY = input.GetMouseY();
    out.text = std::move(typedText);
    // While input is captured, buttons and keys read as up, though the pointer position and typed
    // text still pass. A button held when capture begins therefore reports a release, and one
    // still held when it ends reports a new press.
    const bool captured = input.IsCaptured();
    std::array<bool, 3> buttons{};
    std::array<bool, 256> keys{};
    if (!captured) {
        out.mouseDeltaX = input.GetMouseDeltaX();
        out.mouseDeltaY = input.GetMouseDeltaY();
        out.wheel = input.GetWheel();
        buttons = {input.IsMouseButtonDown(core::MouseButton::Left), input.IsMouseButtonDown(core::MouseButton::Right),
                   input.IsMouseButtonDown(core::MouseButton::Middle)};
        for (size_t k = 0; k < core::kKeyCount && k < keys.size(); ++k) keys[k] = input.IsKeyDown(static_cast<core::Key>(k));
    }
    bool* down[3] = {&out.leftDown, &out.rightDown, &out.middleDown};
    bool* pressed[3] = {&out.leftPressed, &out.rightPressed, &out.middlePressed};
    bool* released[3] = {&out.leftReleased, &out.rightReleased, &out.middleReleased};
    for (size_t b = 0; b < 3; ++b) {
        *down[b] = buttons[b];
        *pressed[b] = buttons[b] && !m_Buttons[b];
        *released[b] = !buttons[b] && m_Buttons[b];
    }
    for (size_t k = 0; k < keys.size(); ++k) {
        out.keysDown[k] = keys[k];
        out.keysPressed[k] = keys[k] && !m_Keys[k];
    }
    auto either = [&](core::Key a, core::Key b) { return keys[static_cast<size_t>(a)] || keys[static_cast<size_t>(b)]; };
    out.shift = either(core::Key::LeftShift, core::Key::RightShift);
    out.ctrl = either(core::Key::LeftCtrl, core::Key::RightCtrl);
    out.alt = either(core::Key::LeftAlt, core::Key::RightAlt);
    // Saved only after the edge tests above, which compare against the previous call. One builder
    // must see one call per frame, or edges are lost to the extra call.
    m_Buttons = buttons;
    m_Keys = keys;
    return out;
}

size_t Gui::IdHash::operator()(uint32_t id) const {
    // FNV-1a over the four id bytes, lowest first; the shifts make the result independent of the
    // machine's byte order.
    uint64_t hash = 14695981039346656037ull;
    for (int i = 0; i < 4; ++i) {
        hash ^= (id >> (8 * i)) & 0xFFu;
        hash *= 1099511628211ull;
    }
    return static_cast<size_t>(hash);
}

Gui::Gui() : m_Style(MakeGuiStyle(false)) {}

void Gui::Initialize(const Font* font) {
    m_Font = font;
    LogEditor.Info("Gui: initialized");
}

void Gui::SetScale(float scale) {
    // NaN fails both range tests, so the self-comparison catches it and gives 0.5, the lower
    // limit.
    m_Scale = scale > 4.0f ? 4.0f : (scale < 0.5f || !(scale == scale) ? 0.5f : scale);
    ApplyTheme();
}

void Gui::ApplyTheme() {
    // Starts again from the default metrics, so repeated calls do not multiply the scale into
    // itself: at a combined scale of 2, the first metric goes from 26 to 52 however often this
    // runs.
    m_Style = MakeGuiStyle(m_ThemeName == "Light");
    const float s = m_Scale * m_BaseScale;
    if (s > 0.0f && s != 1.0f)
        for (float& metric : m_Style.metrics) metric *= s;
}

void Gui::BeginFrame(const GuiInput& input, float width, float height) {
    m_Input = input;
    m_Width = width;
    m_Height = height;
    (void)FirstFrameTime();
    // The call above fixes the start time first. The operands here may be evaluated in either
    // order, and a start taken after the current time would make the first frame's time negative.
    m_Time = static_cast<float>(core::GetTimeSeconds() - FirstFrameTime());
    ++m_FrameCounter;
    m_DrawList.Clear();
    m_TooltipShown = false;
    m_Tooltip.clear();
    m_ToDrop.clear();
    m_Raised.clear();
    m_Focusable.clear();
    m_Regions.assign(1, UIRect{0, 0, width, height});
    // Ids that StateFor queued since the last BeginFrame become live here, one frame after their
    // use.
    for (const uint32_t id : m_Queued) m_Live.insert(id);
    m_Queued.clear();
    m_PopupRects.clear();
    m_UsedThisFrame.clear();
}

void Gui::EndFrame() {
    const float mx = m_Input.mouseX, my = m_Input.mouseY;
    // A press outside the rectangles kept this frame closes the whole popup stack, not just its
    // top.
    if (m_Input.leftPressed && !m_Popups.empty()) {
        bool inside = false;
        for (const auto& [id, rect] : m_PopupRects) inside = inside || Contains(rect, mx, my);
        if (!inside) m_Popups.clear();
    }
    for (const uint32_t id : m_ToDrop) m_Live.erase(id);
    // One press undoes one thing: it drops the focus if there is one, and otherwise closes the
    // newest popup.
    if (m_Input.keysPressed[static_cast<size_t>(core::Key::Escape)]) {
        if (m_Focused != 0) {
            m_Focused = 0;
        } else if (!m_Popups.empty()) {
            m_Popups.pop_back();
        }
    }
    // The payload is cleared here and not at the start of the frame, so code running between
    // BeginFrame and EndFrame can still read it in the frame of the release.
    if (m_Dragging && m_Input.leftReleased) {
        m_Dragging = false;
        m_DragPayload.clear();
        m_DragLabel.clear();
    }
    if (!m_Focusable.empty() && m_Input.keysPressed[static_cast<size_t>(core::Key::Tab)]) {
        const auto at = std::find(m_Focusable.begin(), m_Focusable.end(), m_Focused);
        const size_t n = m_Focusable.size();
        if (at == m_Focusable.end()) {
            m_Focused = m_Input.shift ? m_Focusable.back() : m_Focusable.front();
        } else {
            const size_t i = static_cast<size_t>(at - m_Focusable.begin());
            // Adding n before subtracting keeps the unsigned index from wrapping below zero: with
            // three ids, Shift+Tab at index 0 gives (0 + 3 - 1) % 3 = 2.
            m_Focused = m_Focusable[m_Input.shift ? (i + n - 1) % n : (i + 1) % n];
        }
    }
    if (m_Input.leftReleased) m_Active = 0;
    // Every 300th frame drops state whose id was not used in that very frame; an id last used in
    // frame 299 loses its bytes in frame 300.
    if (m_FrameCounter % 300 == 0 && m_FrameCounter != 0) {
        for (auto it = m_State.begin(); it != m_State.end();) {
            if (m_UsedThisFrame.count(it->first)) ++it;
            else it = m_State.erase(it);
        }
    }
    if (!m_Raised.empty()) {
        // Sorted by position in the draw list, so the order of the RaiseWindow calls has no
        // effect. This comes before the tooltip and drag label are added, which keeps them on top.
        std::sort(m_Raised.begin(), m_Raised.end(), [](const UIDrawRange& a, const UIDrawRange& b) { return a.begin < b.begin; });
        m_DrawList.BringRangesToFront(std::span<const UIDrawRange>(m_Raised));
    }
    const auto& metric = m_Style.metrics;
    const auto& color = m_Style.colors;
    if (m_TooltipShown && !m_Tooltip.empty() && m_Font) {
        const TextSize size = m_Font->MeasureText(m_Tooltip, metric[kGuiMetricTooltipText]);
        const UIRect box{mx + 8, my + 8, size.width + 8, size.height + 8};
        m_DrawList.DrawRoundedRect(box, color[kGuiColorPopupBackground], metric[kGuiMetricCornerRadius]);
        m_DrawList.DrawLine({box.x, box.y}, {box.x + box.w, box.y}, color[kGuiColorBorder], 1);
        m_DrawList.DrawLine({box.x, box.y + box.h}, {box.x + box.w, box.y + box.h}, color[kGuiColorBorder], 1);
        m_DrawList.DrawText(m_Tooltip, {mx + 12, my + 12}, metric[kGuiMetricTooltipText], color[kGuiColorText]);
    }
    if (m_Dragging && !m_DragLabel.empty()) {
        const std::string text = "[" + m_DragLabel + "]";
        // Without a loaded font the width is estimated at half the tooltip text size per byte:
        // "[Rock]" has 6 bytes, so 3 times that size.
        const float width = m_Font && m_Font->loaded ? m_Font->MeasureText(text, metric[kGuiMetricDragText]).width
                                                     : metric[kGuiMetricTooltipText] * 0.5f * static_cast<float>(text.size());
        m_DrawList.DrawRoundedRect({mx + 12, my, width + 8, metric[kGuiMetricTooltipText] + 8}, color[kGuiColorPopupBackground],
                                   metric[kGuiMetricCornerRadius]);
        m_DrawList.DrawText(text, {mx + 16, my + 4}, metric[kGuiMetricDragText], color[kGuiColorText]);
    }
}

void Gui::AddFocusable(uint32_t id) {
    m_Focusable.push_back(id);
    m_UsedThisFrame.insert(id);
}

void Gui::OpenPopup(uint32_t id) {
    // Opening a popup that is already open leaves its place in the stack as it was.
    if (!IsPopupOpen(id)) m_Popups.push_back({id});
}

// Needed in each frame the popup is open; without it, EndFrame takes a press inside the popup for
// one outside.
void Gui::KeepPopupRect(uint32_t id, const UIRect& rect) { m_PopupRects[id] = rect; }

bool Gui::IsPopupOpen(uint32_t id) const {
    return std::any_of(m_Popups.begin(), m_Popups.end(), [id](const Popup& p) { return p.id == id; });
}

void Gui::SetTooltip(std::string text) {
    m_TooltipShown = true;
    m_Tooltip = std::move(text);
}

void Gui::BeginDrag(std::string label, std::vector<uint8_t> payload) {
    m_Dragging = true;
    m_DragLabel = std::move(label);
    m_DragPayload = std::move(payload);
}

void Gui::RaiseWindow(uint32_t begin, uint32_t end) {
    if (end > begin) m_Raised.push_back({begin, end});
}

// Marks the id as used, which spares it from the sweep in EndFrame, and queues it to become live.
// The bytes are empty for a new id and also for one whose state was swept, so callers must cope
// with an empty vector.
std::vector<uint8_t>& Gui::StateFor(uint32_t id) {
    m_UsedThisFrame.insert(id);
    m_Queued.insert(id);
    return m_State[id];
}

} // namespace nyra::ui
