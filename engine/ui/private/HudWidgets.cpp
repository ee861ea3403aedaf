/*
 * Draws the in-game overlays from public data that their owner fills in: minimap, compass strip,
 * killfeed, squad list, damage markers and screen flash. Each Draw first leaves if the widget is
 * not drawn, then turns its fields into lines, rectangles and text placed from rect, changing no
 * field. Angles are in degrees, 0 pointing up and growing clockwise, so with y running down a
 * direction is (sin, -cos). Only the minimap goes on to draw its children.
 */
#include "ui/HudWidgets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/TextMetrics.h"

namespace nyra::ui {
namespace {
constexpr float kDegToRad = 0.017453292f;
constexpr float kTwoPi = 6.2831855f;

// The heading as a whole number of degrees, truncated toward zero; 0 for NaN, the int range's
// end for values beyond it.
long long WholeDegrees(float heading) {
    // NaN must leave here, as converting it to an integer is undefined.
    if (std::isnan(heading)) return 0;
    const double t = std::trunc(static_cast<double>(heading));
    // Clamped while still a double, since converting a value outside the target's range is
    // undefined too.
    return static_cast<long long>(std::clamp(t, -2147483648.0, 2147483647.0));
}

// The tick's offset from the heading brought into (-180, 180].
float WrapDegrees(float delta) {
    // fmod keeps the sign and leaves a value between -360 and 360, so one correction is enough:
    // -350 becomes 10, and -180 becomes 180.
    float d = std::fmod(delta, 360.0f);
    if (d <= -180.0f) d += 360.0f;
    if (d > 180.0f) d -= 360.0f;
    return d;
}
} // namespace

void MinimapWidget::Draw(UIDrawContext& ctx) {
    if (!IsDrawn()) return;
    const float w = rect.w, h = rect.h;
    const float cx = rect.x + w / 2, cy = rect.y + h / 2;
    // The circle fits the shorter side with a margin of 2: a 200 x 120 rectangle gives a radius of
    // 58.
    const float r = std::min(w, h) / 2 - 2;
    ctx.DrawRoundedRect({cx - r, cy - r, 2 * r, 2 * r}, background, r);
    // A thickness of zero or less still gives an outline, 1 wide.
    const float t = borderThickness > 0.0f ? borderThickness : 1.0f;
    for (int i = 0; i < 32; ++i) {
        const float a0 = static_cast<float>(i) / 32.0f * kTwoPi;
        const float a1 = static_cast<float>(i + 1) / 32.0f * kTwoPi;
        ctx.DrawLine({cx + std::cos(a0) * r, cy + std::sin(a0) * r}, {cx + std::cos(a1) * r, cy + std::sin(a1) * r},
                     borderColor, t);
    }
    const float A = r - 14;
    struct Cardinal {
        const char* letter;
        float angle;
        float dx;
        UIColor color;
    };
    const UIColor pale{0.85f, 0.85f, 0.95f, 1};
    const Cardinal cardinals[] = {
        {"N", 0.0f, 4, {1, 0.35f, 0.35f, 1}},
        {"E", kTwoPi / 4, 4, pale},
        {"S", kTwoPi / 2, 4, pale},
        {"W", kTwoPi * 3 / 4, 5, pale},
    };
    for (const Cardinal& c : cardinals) {
        // dx and the 8 move the text's corner back from the point on the circle, roughly centring
        // the letter there.
        ctx.DrawText(c.letter, {cx + std::sin(c.angle) * A - c.dx, cy - std::cos(c.angle) * A - 8}, 14, c.color);
    }
    const float R = r - 4;
    const float s = R / range;
    for (const MinimapBlip& blip : blips) {
        const float dx = blip.x - center[0], dz = blip.z - center[1];
        const float len = std::sqrt(dx * dx + dz * dz);
        UIPoint p;
        // Blips beyond the range are pinned to the rim in their own direction. With R 94 and range
        // 50, offsets (30, 40) and (60, 80) both land at 56.4 right and 75.2 up: the first by
        // scale 1.88, the second by its direction (0.6, 0.8). Positive z is up, and the map does
        // not turn with the heading.
        if (len > range) p = {cx + R * dx / len, cy - R * dz / len};
        else p = {cx + dx * s, cy - dz * s};
        ctx.DrawRoundedRect({p.x - 3, p.y - 3, 6, 6}, blip.color, 3);
    }
    // Only this arrow turns. At heading 0 its tip is 9 above the centre and its base 3.6 below; at
    // 90 the tip points right. The base corners lie 5 to either side, at right angles to the
    // heading.
    const float theta = heading * kDegToRad;
    const float sn = std::sin(theta), cs = std::cos(theta);
    const UIPoint tip{cx + 9 * sn, cy - 9 * cs};
    const UIPoint base{cx - 3.6f * sn, cy + 3.6f * cs};
    const UIPoint left{base.x - 5 * cs, base.y - 5 * sn};
    const UIPoint right{base.x + 5 * cs, base.y + 5 * sn};
    const UIColor arrow{0.3f, 0.85f, 1, 1};
    ctx.DrawLine(tip, left, arrow, 2);
    ctx.DrawLine(left, right, arrow, 2);
    ctx.DrawLine(right, tip, arrow, 2);
    DrawChildren(ctx);
}

void CompassStripWidget::Draw(UIDrawContext& ctx) {
    if (!IsDrawn()) return;
    const float x = rect.x, y = rect.y, w = rect.w, h = rect.h;
    const float cx = x + w / 2;
    ctx.DrawRect(rect, {0.05f, 0.06f, 0.09f, 0.65f});
    const UIColor edge{0.5f, 0.55f, 0.7f, 0.9f};
    ctx.DrawLine({x, y}, {x + w, y}, edge, 1);
    ctx.DrawLine({x, y + h - 1}, {x + w, y + h - 1}, edge, 1);
    // The strip spans 90 degrees, 45 to each side of the heading.
    const float scale = w / 90.0f;
    static const char* const kLetters[] = {"N", "E", "S", "W"};
    for (int tick = 0; tick < 12; ++tick) {
        const float d = static_cast<float>(tick * 30);
        // Wrapping lets ticks cross north: at heading 350 the N tick is 10 degrees to the right,
        // which is 40 units on a strip 360 wide.
        const float delta = WrapDegrees(d - heading);
        // Written as a negation so that a NaN heading draws no ticks.
        if (!(std::fabs(delta) <= 45.0f)) continue;
        const float tx = cx + delta * scale;
        // Ticks stand 30 degrees apart, so every third one is a cardinal point and tick / 3
        // indexes its letter.
        const bool major = tick % 3 == 0;
        const float length = major ? 0.55f * h : 0.32f * h;
        const UIColor color = major ? UIColor{0.95f, 0.95f, 1, 0.95f} : UIColor{0.6f, 0.65f, 0.75f, 0.7f};
        ctx.DrawLine({tx, y + h - 2}, {tx, y + h - 2 - length}, color, 1.5f);
        if (major) {
            const UIColor letter = tick == 0 ? UIColor{1, 0.4f, 0.4f, 1} : UIColor{0.95f, 0.95f, 1, 1};
            ctx.DrawText(kLetters[tick / 3], {tx - 5, y + 2}, 14, letter);
        }
    }
    const UIColor marker{1, 0.85f, 0.3f, 1};
    // The marker sits above the strip and the number below it, both outside rect, so the layout
    // must leave room there.
    ctx.DrawLine({cx - 6, y - 9}, {cx + 6, y - 9}, marker, 1.5f);
    ctx.DrawLine({cx - 6, y - 9}, {cx, y - 1}, marker, 1.5f);
    ctx.DrawLine({cx + 6, y - 9}, {cx, y - 1}, marker, 1.5f);

    // The UI font holds ASCII only, so the degree sign is drawn as a small ring after the
    // number instead of as its two UTF-8 bytes (which would draw as blanks).
    char digits[16];
    // The clamp in WholeDegrees bounds the text at 11 characters, as in -2147483648, which fits
    // the buffer with its terminator.
    std::snprintf(digits, sizeof digits, "%lld", WholeDegrees(heading));
    constexpr float kSize = 13;
    const UIPoint at{cx - 14, y + h + 2};
    const UIColor text{0.85f, 0.9f, 1, 1};
    ctx.DrawText(digits, at, kSize, text);
    constexpr float kRingRadius = 0.18f * kSize;
    // Measured from the digits, so the ring follows numbers of any length; adding the radius puts
    // its left edge 0.6 past the text.
    const float ringX = at.x + MeasureTextWidth(digits, kSize) + kRingRadius + 0.6f;
    const float ringY = at.y + 0.1f * kSize + kRingRadius;
    constexpr int kRingSegments = 8;
    for (int i = 0; i < kRingSegments; ++i) {
        const float a0 = static_cast<float>(i) / kRingSegments * kTwoPi;
        const float a1 = static_cast<float>(i + 1) / kRingSegments * kTwoPi;
        ctx.DrawLine({ringX + std::cos(a0) * kRingRadius, ringY + std::sin(a0) * kRingRadius},
                     {ringX + std::cos(a1) * kRingRadius, ringY + std::sin(a1) * kRingRadius}, text, 1);
    }
}

void KillfeedWidget::Draw(UIDrawContext& ctx) {
    if (!IsDrawn()) return;
    for (size_t i = 0; i < lines.size(); ++i) {
        const KillfeedLine& line = lines[i];
        // A faded line is skipped but keeps its row, so the lines below do not move up: index 2
        // stays at 52 below the top.
        if (!(line.alpha > 0.0f)) continue;
        const float row = rect.y + 26.0f * static_cast<float>(i);
        ctx.DrawRect({rect.x, row, rect.w, 23}, {0.05f, 0.06f, 0.09f, 0.5f * line.alpha});
        ctx.DrawText(line.text, {rect.x + 6, row + 4}, 17,
                     {line.color.r, line.color.g, line.color.b, line.color.a * line.alpha});
    }
}

void SquadStatusWidget::Draw(UIDrawContext& ctx) {
    if (!IsDrawn() || !enabled || rows.empty()) return;
    const float x = rect.x, y = rect.y, w = rect.w;
    ctx.DrawRect({x, y, w, 22}, {0.05f, 0.06f, 0.09f, 0.6f});
    ctx.DrawText("SQUAD", {x + 6, y + 3}, 15, {0.8f, 0.85f, 0.95f, 0.9f});
    // The bar starts 84 in and ends 6 short of the right edge: a width of 210 leaves a bar of 120.
    const float barX = x + 84, barW = w - 90;
    for (size_t i = 0; i < rows.size(); ++i) {
        const SquadRow& member = rows[i];
        // Rows are 27 high at a pitch of 30, starting 24 down, just below the header: the second
        // one is at 54.
        const float row = y + 24 + 30.0f * static_cast<float>(i);
        ctx.DrawRect({x, row, w, 27}, {0.05f, 0.06f, 0.09f, 0.5f});
        UIColor nameColor = member.color;
        // State 2 is out, 1 is downed, and other values show the health bar. Only out dims the
        // name, to half brightness.
        if (member.state == 2) {
            nameColor.r *= 0.5f;
            nameColor.g *= 0.5f;
            nameColor.b *= 0.5f;
        }
        ctx.DrawText(member.name, {x + 6, row + 5}, 15, nameColor);
        if (member.state == 2) {
            ctx.DrawText("OUT", {barX, row + 5}, 14, {0.55f, 0.55f, 0.6f, 1});
        } else if (member.state == 1) {
            ctx.DrawRect({barX, row + 6, barW, 12}, {0.2f, 0.16f, 0.05f, 0.9f});
            ctx.DrawText("DOWNED", {barX + 2, row + 5}, 13, {1, 0.8f, 0.25f, 1});
        } else {
            const float hp = std::clamp(member.health, 0.0f, 1.0f);
            ctx.DrawRect({barX, row + 6, barW, 12}, {0.12f, 0.12f, 0.14f, 0.9f});
            // The limits belong to the lower colour: exactly 0.5 is yellow and exactly 0.25 is
            // red.
            const UIColor fill = hp > 0.5f    ? UIColor{0.35f, 0.85f, 0.4f, 1}
                                 : hp > 0.25f ? UIColor{0.9f, 0.8f, 0.2f, 1}
                                              : UIColor{0.9f, 0.3f, 0.25f, 1};
            ctx.DrawRect({barX, row + 6, hp * barW, 12}, fill);
        }
    }
}

void DamageOverlayWidget::Draw(UIDrawContext& ctx) {
    if (!IsDrawn() || markers.empty()) return;
    const float cx = rect.x + rect.w / 2, cy = rect.y + rect.h / 2;
    // The tips lie on a circle around the centre: in 1920 x 1080 its radius is 345.6, with the
    // bases 60 further in at 285.6. Each triangle points outward.
    const float R = 0.32f * std::min(rect.w, rect.h);
    const float R2 = R - 60;
    for (const DamageMarker& marker : markers) {
        if (!(marker.alpha > 0.0f)) continue;
        const float theta = marker.angle * kDegToRad;
        const float s = std::sin(theta), c = std::cos(theta);
        const UIColor color{1, 0.15f, 0.15f, 0.85f * marker.alpha};
        const UIPoint tip{cx + R * s, cy - R * c};
        const UIPoint base{cx + R2 * s, cy - R2 * c};
        const UIPoint left{base.x - 18 * c, base.y - 18 * s};
        const UIPoint right{base.x + 18 * c, base.y + 18 * s};
        ctx.DrawLine(tip, left, color, 2.5f);
        ctx.DrawLine(tip, right, color, 2.5f);
        ctx.DrawLine(left, right, color, 2);
    }
}

void ScreenFlashWidget::Draw(UIDrawContext& ctx) {
    // Zero, negative and NaN intensities draw nothing; values above 1 are not clamped here.
    if (!IsDrawn() || !(intensity > 0.0f)) return;
    ctx.DrawRect(rect, {color.r, color.g, color.b, color.a * intensity});
}

} // namespace nyra::ui
