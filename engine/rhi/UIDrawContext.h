// The UI draw list: everything the user interface draws is recorded as a flat list of
// commands that the renderer's UI overlay turns into triangles over the finished frame.
// Screens, widgets and the GUI only append commands; none of them talks to the GPU.
//
//   UIDrawContext ctx;                              // reused from frame to frame
//   ctx.Clear();
//   ctx.DrawRect({20, 20, 300, 40}, {0, 0, 0, 0.5f});
//   ctx.DrawText("Gold: 0", {20, 100}, 20, {1, 0.85f, 0.2f, 1});
//
// Coordinates are canvas units (1920 x 1080, y down) or window pixels, depending on the layer
// the list is handed over in. Later commands draw over earlier ones. Main thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nyra::ui {

// x, y is the top-left corner.
struct UIRect {
    float x = 0, y = 0, w = 0, h = 0;
};
struct UIPoint {
    float x = 0, y = 0;
};
// Straight alpha, 0..1.
struct UIColor {
    float r = 1, g = 1, b = 1, a = 1;
};

enum class UIDrawCommandKind : uint8_t {
    Rect = 0,
    RoundedRect = 1,
    Text = 2,
    Line = 3,
    Triangles = 4,
    Image = 5,
    PushClip = 6,
    PopClip = 7,
};

struct UIRectCommand {
    UIRect rect;
    UIColor color;
};
// Drawn with min(radius, half the shorter side); each corner a fan of 6 triangles.
struct UIRoundedRectCommand {
    UIRect rect;
    UIColor color;
    float radius = 0;
};
// position: the left end of the first line's top edge, or its centre when centered. size is
// the pixel height the text is drawn at, in the list's units. Bytes outside 32..126 (but the
// newline) draw as spaces.
struct UITextCommand {
    std::string text;
    UIPoint position;
    float size = 0;
    UIColor color;
    bool centered = false;
};
// The radius the overlay rounds with: never more than half the shorter side.
inline float EffectiveCornerRadius(const UIRoundedRectCommand& command) {
    const float half = 0.5f * (command.rect.w < command.rect.h ? command.rect.w : command.rect.h);
    return command.radius < half ? command.radius : half;
}
// A quad of the thickness centred on the segment; nothing for a segment under 0.001 long.
struct UILineCommand {
    UIPoint from;
    UIPoint to;
    UIColor color;
    float thickness = 1;
};
// Three points per triangle.
struct UITrianglesCommand {
    std::vector<UIPoint> points;
    UIColor color;
};
// texture: the renderer's 64-bit handle of a texture, 0 = none (the rect filled with colour).
struct UIImageCommand {
    UIRect rect;
    uint64_t texture = 0;
    float u = 0, v = 0;
    float du = 1, dv = 1;
    UIColor color;
};
// replace: the rect itself becomes the clip; otherwise its intersection with the current one.
struct UIPushClipCommand {
    UIRect rect;
    bool replace = false;
};
struct UIPopClipCommand {};

// One command. The payload's alternative index is always the kind; a default command is a
// Rect (0, 0, 0, 0) in white.
struct UIDrawCommand {
    using Payload = std::variant<UIRectCommand, UIRoundedRectCommand, UITextCommand, UILineCommand,
                                 UITrianglesCommand, UIImageCommand, UIPushClipCommand, UIPopClipCommand>;
    Payload payload;

    UIDrawCommandKind Kind() const { return static_cast<UIDrawCommandKind>(payload.index()); }
};

// A run of command indices [begin, end).
struct UIDrawRange {
    uint32_t begin = 0;
    uint32_t end = 0;
};

class UIDrawContext {
public:
    // Each appends one command.
    void DrawRect(const UIRect& rect, const UIColor& color);
    // A plain Rect when radius < 0.5 (a NaN radius still gives a RoundedRect).
    void DrawRoundedRect(const UIRect& rect, const UIColor& color, float radius);
    void DrawText(std::string_view text, UIPoint position, float size, const UIColor& color);
    // Centred on position.x.
    void DrawTextEx(std::string_view text, UIPoint position, float size, const UIColor& color);
    void DrawLine(UIPoint from, UIPoint to, const UIColor& color, float thickness);
    // Any command, for the kinds without an operation of their own (images, triangles, clips).
    void Push(const UIDrawCommand& command) { m_Commands.push_back(command); }
    void Push(UIDrawCommand&& command) { m_Commands.push_back(std::move(command)); }

    // Moves the commands inside the ranges (sorted ascending, not overlapping) to the end, both
    // groups keeping their order. Used to raise GUI windows brought to front.
    void BringRangesToFront(std::span<const UIDrawRange> ranges);

    // Empties the list; the storage is kept for the next frame.
    void Clear() { m_Commands.clear(); }
    bool Empty() const { return m_Commands.empty(); }
    size_t Size() const { return m_Commands.size(); }
    const std::vector<UIDrawCommand>& Commands() const { return m_Commands; }

private:
    std::vector<UIDrawCommand> m_Commands;
};

} // namespace nyra::ui
