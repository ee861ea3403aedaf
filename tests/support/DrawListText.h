// Draw lists as text, one line per command, for golden-string comparisons in tests:
//   Rect 20 20 300 40 (0 0 0 0.5)
//   RoundedRect 0 0 100 20 (1 1 1 1) r=10
//   Text "Gold: 0" 20 100 s=20 (1 0.85 0.2 1) [centered]
//   Line 0 0 -> 10 0 (1 1 1 1) t=2
//   Triangles 2 (1 1 1 1)
//   Image 0 0 8 8 tex=7 uv=0 0 1 1 (1 1 1 1)
//   PushClip 0 0 10 10 [replace]
//   PopClip
// Numbers print with up to 6 significant digits.
#pragma once

#include <cstdio>
#include <string>
#include <variant>

#include "rhi/UIDrawContext.h"

namespace nyra::test {

inline std::string DrawNumber(float value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value));
    std::string text = buffer;
    // Negative zero equals zero in comparisons but prints with a sign, so it is folded to keep
    // that sign out of golden strings. A small negative value such as -1e-9 keeps its sign.
    if (text == "-0") text = "0";
    return text;
}

inline std::string DrawColor(const ui::UIColor& c) {
    return "(" + DrawNumber(c.r) + " " + DrawNumber(c.g) + " " + DrawNumber(c.b) + " " + DrawNumber(c.a) + ")";
}

inline std::string DrawRectText(const ui::UIRect& r) {
    return DrawNumber(r.x) + " " + DrawNumber(r.y) + " " + DrawNumber(r.w) + " " + DrawNumber(r.h);
}

inline std::string DrawCommandText(const ui::UIDrawCommand& command) {
    // Holds one overload per payload type. std::visit needs a callable for every alternative, so a
    // variant type that no overload accepts fails to compile instead of going missing from the
    // text.
    struct Visitor {
        std::string operator()(const ui::UIRectCommand& c) const { return "Rect " + DrawRectText(c.rect) + " " + DrawColor(c.color); }
        std::string operator()(const ui::UIRoundedRectCommand& c) const {
            return "RoundedRect " + DrawRectText(c.rect) + " " + DrawColor(c.color) + " r=" + DrawNumber(c.radius);
        }
        std::string operator()(const ui::UITextCommand& c) const {
            // The text goes in unescaped: a quote or newline inside it reaches the output as it
            // is, so such a command can span several lines.
            return "Text \"" + c.text + "\" " + DrawNumber(c.position.x) + " " + DrawNumber(c.position.y) +
                   " s=" + DrawNumber(c.size) + " " + DrawColor(c.color) + (c.centered ? " [centered]" : "");
        }
        std::string operator()(const ui::UILineCommand& c) const {
            return "Line " + DrawNumber(c.from.x) + " " + DrawNumber(c.from.y) + " -> " + DrawNumber(c.to.x) + " " +
                   DrawNumber(c.to.y) + " " + DrawColor(c.color) + " t=" + DrawNumber(c.thickness);
        }
        std::string operator()(const ui::UITrianglesCommand& c) const {
            // Three points make one triangle. The division drops a remainder, so 6 and 7 points
            // both print 2.
            return "Triangles " + std::to_string(c.points.size() / 3) + " " + DrawColor(c.color);
        }
        std::string operator()(const ui::UIImageCommand& c) const {
            return "Image " + DrawRectText(c.rect) + " tex=" + std::to_string(c.texture) + " uv=" + DrawNumber(c.u) + " " +
                   DrawNumber(c.v) + " " + DrawNumber(c.du) + " " + DrawNumber(c.dv) + " " + DrawColor(c.color);
        }
        std::string operator()(const ui::UIPushClipCommand& c) const {
            return "PushClip " + DrawRectText(c.rect) + (c.replace ? " [replace]" : "");
        }
        std::string operator()(const ui::UIPopClipCommand&) const { return "PopClip"; }
    };
    return std::visit(Visitor{}, command.payload);
}

// Commands [first, first + count) as lines, each ending in "\n" (count -1: to the end).
inline std::string DrawListText(const ui::UIDrawContext& ctx, size_t first = 0, long count = -1) {
    std::string text;
    const auto& commands = ctx.Commands();
    // A start past the end gives an empty string, and a count past the end stops at the last
    // command. With first 2 and count 3 the loop takes commands 2, 3 and 4.
    for (size_t i = first; i < commands.size() && (count < 0 || static_cast<long>(i - first) < count); ++i) {
        text += DrawCommandText(commands[i]);
        text += "\n";
    }
    return text;
}

} // namespace nyra::test
