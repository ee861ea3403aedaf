// The HUD's own widgets, as golden draw lists and the geometry their edge cases name.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "rhi/Font.h"
#include "support/DrawListText.h"
#include "ui/HudWidgets.h"
#include "ui/TextMetrics.h"

using namespace nyra::ui;
using nyra::test::DrawListText;

namespace {
// Tests set a widget's bounds and public fields, draw it into a UIDrawContext and compare the
// recorded commands with literal text or numbers, so no renderer takes part. Draw appends to the
// list, so a test that draws again clears the list first wherever older commands would count.
// Command order is checked too: commands are addressed by index from the front or the end, and
// adding or moving one inside a widget shifts the indices used here. Text widths depend on a
// metrics font shared across tests, which one test sets and resets before it ends.
const UITextCommand* TextAt(const UIDrawContext& ctx, size_t i) { return std::get_if<UITextCommand>(&ctx.Commands()[i].payload); }

// Joins the strings of the text commands in draw order and skips other kinds, so a compass showing
// N and 350 gives "N,350" and a list without text gives an empty string.
std::string Texts(const UIDrawContext& ctx) {
    std::string out;
    for (const UIDrawCommand& c : ctx.Commands())
        if (const auto* t = std::get_if<UITextCommand>(&c.payload)) out += (out.empty() ? "" : ",") + t->text;
    return out;
}

size_t Count(const UIDrawContext& ctx, UIDrawCommandKind kind) {
    size_t n = 0;
    // The comparison adds 1 for a matching kind and 0 otherwise.
    for (const UIDrawCommand& c : ctx.Commands()) n += c.Kind() == kind;
    return n;
}
} // namespace

TEST(HudWidgets, CompassAtHeading350) {
    CompassStripWidget compass("CompassStrip");
    compass.SetBounds({810, 55, 300, 22});
    // Ten degrees short of a full turn, so the tick at 0 has to come out at +10 rather than -350.
    // At 300 / 90 = 3.333 pixels a degree that is 960 + 33.33 = 993.33.
    compass.heading = 350;
    UIDrawContext ctx;
    compass.Draw(ctx);
    // cx 960, scale 300 / 90: N at +10 degrees, 30 at +40, 330 at -20, 300 at -50 (not drawn),
    // W at -80 (not drawn).
    EXPECT_EQ(DrawListText(ctx, 0, 9),
              "Rect 810 55 300 22 (0.05 0.06 0.09 0.65)\n"
              "Line 810 55 -> 1110 55 (0.5 0.55 0.7 0.9) t=1\n"
              "Line 810 76 -> 1110 76 (0.5 0.55 0.7 0.9) t=1\n"
              "Line 993.333 75 -> 993.333 62.9 (0.95 0.95 1 0.95) t=1.5\n"
              "Text \"N\" 988.333 57 s=14 (1 0.4 0.4 1)\n"
              "Line 1093.33 75 -> 1093.33 67.96 (0.6 0.65 0.75 0.7) t=1.5\n"
              "Line 893.333 75 -> 893.333 67.96 (0.6 0.65 0.75 0.7) t=1.5\n"
              "Line 954 46 -> 966 46 (1 0.85 0.3 1) t=1.5\n"
              "Line 954 46 -> 960 54 (1 0.85 0.3 1) t=1.5\n");
    // The ticks at 30 and 330 are in view but carry no text, and the number is drawn after the
    // letters.
    EXPECT_EQ(Texts(ctx), "N,350");
    // Index 10 follows the background, two edges, the N tick with its letter, two plain ticks and
    // three marker lines. The third marker line, index 9, lies past the nine commands compared
    // above.
    const UITextCommand* heading = TextAt(ctx, 10);
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text, "350");
    // 946 is 14 left of the strip's centre at 960, and 79 is 2 below its bottom edge at 55 + 22 =
    // 77.
    EXPECT_FLOAT_EQ(heading->position.x, 946);
    EXPECT_FLOAT_EQ(heading->position.y, 79);
    // The degree sign is a ring of 8 lines after the number, not two undrawable UTF-8 bytes.
    EXPECT_EQ(ctx.Size(), 11u + 8u);
    // These 16 lines plus the background and the two texts make up the 19 commands.
    EXPECT_EQ(Count(ctx, UIDrawCommandKind::Line), 2u + 3u + 3u + 8u);  // edges, ticks, marker, ring
}

TEST(HudWidgets, CompassTruncatesTowardZeroAndWraps) {
    struct Case {
        float heading;
        const char* text;
        const char* letters;
    };
    // The number is cut toward zero but not wrapped: -0.5 gives "0" where flooring would give
    // "-1", and 720.75 stays "720" although N is placed as for 0.75. A heading too large for an
    // int saturates at 2147483647 and NaN reads as 0; neither draws a letter.
    const Case cases[] = {
        {-0.5f, "0", "N"},
        {90, "90", "E"},
        {-45, "-45", "N,W"},   // N at +45 and W at -45, both on the edge
        {720.75f, "720", "N"},
        {1e12f, "2147483647", ""},
        {NAN, "0", ""},
    };
    for (const Case& c : cases) {
        CompassStripWidget compass("C");
        compass.SetBounds({810, 55, 300, 22});
        compass.heading = c.heading;
        UIDrawContext ctx;
        compass.Draw(ctx);
        const std::string texts = Texts(ctx);
        // The comma is added only when a letter is expected, matching how Texts joins its parts.
        const std::string expected = std::string(c.letters) + (c.letters[0] ? "," : "") + c.text;
        EXPECT_EQ(texts, expected) << c.heading;
    }
}

TEST(HudWidgets, DegreeRingFollowsTheMeasuredNumber) {
    CompassStripWidget compass("C");
    compass.SetBounds({810, 55, 300, 22});
    compass.heading = 350;
    // Draws into a new list on each call, so the result follows whichever metrics font is set at
    // that moment, and returns the smallest x of the ring.
    auto ringLeft = [&] {
        UIDrawContext ctx;
        compass.Draw(ctx);
        float left = 1e9f;
        // The ring is the last eight commands. With fewer than eight in the list the unsigned
        // start would wrap past the size, the loop would not run, and the 1e9 start value would
        // fail the comparison.
        for (size_t i = ctx.Size() - 8; i < ctx.Size(); ++i) {
            const auto& line = std::get<UILineCommand>(ctx.Commands()[i].payload);
            left = std::min({left, line.from.x, line.to.x});
        }
        return left;
    };
    // Without a font: 0.6 of the size per byte.
    EXPECT_NEAR(ringLeft(), 946 + 3 * 0.6f * 13 + 0.6f, 1e-3);
    Font font;
    const BundledFont bundled = GetBundledUIFont();
    ASSERT_TRUE(font.Bake(bundled.data, bundled.size, 64, 1024));
    // Set after the ASSERT, so a failed bake leaves the shared setting untouched. The check that
    // follows is an EXPECT, which does not return early, so the reset below is still reached.
    SetTextMetricsFont(&font);
    EXPECT_NEAR(ringLeft(), 946 + font.MeasureText("350", 13).width + 0.6f, 1e-3);
    // Restores the fontless measure before the local font goes out of scope; otherwise later tests
    // would measure with a font that no longer exists.
    SetTextMetricsFont(nullptr);
}

TEST(HudWidgets, MinimapRimBlipAndArrow) {
    MinimapWidget map("MinimapPanel");
    // The centre is 1670 + 115 = 1785 across and 20 + 115 = 135 down. The disc's radius of 113
    // leaves 2 units to the bounds.
    map.SetBounds({1670, 20, 230, 230});
    map.background = {0.07f, 0.09f, 0.12f, 0.85f};
    map.borderColor = {0.55f, 0.6f, 0.75f, 1};
    map.borderThickness = 1.5f;
    map.range = 100;
    // The first two numbers are offsets to the east and to the north. 50 north at range 100 is
    // half of 109, or 54.5 up from the centre: 135 - 54.5 - 3 = 77.5 for the top of a 6-unit dot.
    map.blips = {{250, 0, {1, 0, 0, 1}}, {0, 0, {0, 1, 0, 1}}, {0, 50, {0, 0, 1, 1}}};
    map.Layout({0, 0, 1920, 1080});
    UIDrawContext ctx;
    map.Draw(ctx);
    // cx 1785, cy 135, r 113: the disc, 32 ring lines, 4 letters, 3 blips, 3 arrow lines.
    ASSERT_EQ(ctx.Size(), 1u + 32u + 4u + 3u + 3u);
    // A corner radius of half the 226-unit side turns the rounded rectangle into a disc.
    EXPECT_EQ(DrawListText(ctx, 0, 1), "RoundedRect 1672 22 226 226 (0.07 0.09 0.12 0.85) r=113\n");
    // The ring has 32 segments of 11.25 degrees and starts due east: 113 x cos = 110.83 across and
    // 113 x sin = 22.045 down.
    EXPECT_EQ(DrawListText(ctx, 1, 1), "Line 1898 135 -> 1895.83 157.045 (0.55 0.6 0.75 1) t=1.5\n");
    EXPECT_EQ(DrawListText(ctx, 33, 4),
              "Text \"N\" 1781 28 s=14 (1 0.35 0.35 1)\n"
              "Text \"E\" 1880 127 s=14 (0.85 0.85 0.95 1)\n"
              "Text \"S\" 1781 226 s=14 (0.85 0.85 0.95 1)\n"
              "Text \"W\" 1681 127 s=14 (0.85 0.85 0.95 1)\n");
    // 250 units east with range 100: on the rim at R = r - 4 = 109; the centre point at the centre.
    EXPECT_EQ(DrawListText(ctx, 37, 3),
              "RoundedRect 1891 132 6 6 (1 0 0 1) r=3\n"
              "RoundedRect 1782 132 6 6 (0 1 0 1) r=3\n"
              "RoundedRect 1782 77.5 6 6 (0 0 1 1) r=3\n");
    // The arrow comes after 1 + 32 + 4 + 3 = 40 commands. Its first line runs from the tip, 9
    // above the centre, to the left tail; the other two lines are covered just by the size check.
    EXPECT_EQ(DrawListText(ctx, 40, 1), "Line 1785 126 -> 1780 138.6 (0.3 0.85 1 1) t=2\n");
}

TEST(HudWidgets, SquadRowsByStateAndHealth) {
    SquadStatusWidget squad("SquadStatus");
    squad.SetBounds({20, 160, 250, 180});
    UIDrawContext ctx;
    // A row is present here, so the empty list below comes from the disabled state and not from a
    // lack of rows.
    squad.rows = {{"A", {1, 1, 1, 1}, 1, 0}};
    squad.Draw(ctx);
    EXPECT_TRUE(ctx.Empty());  // not enabled
    squad.enabled = true;
    // The last field is the state: 2 shows OUT with the name's colour halved (0.8 to 0.4) and no
    // bar, 1 shows DOWNED, and 0 shows the health bar. The health values sit at and around the
    // colour limits: 0.25 is still red, 0.26 yellow and 0.51 green, with fills of 160 x health.
    squad.rows = {{"Out", {0.8f, 0.6f, 0.4f, 1}, 1, 2}, {"Down", {1, 1, 1, 1}, 1, 1}, {"Red", {1, 1, 1, 1}, 0.25f, 0},
                  {"Yellow", {1, 1, 1, 1}, 0.26f, 0}, {"Green", {1, 1, 1, 1}, 0.51f, 0}};
    squad.Draw(ctx);
    EXPECT_EQ(DrawListText(ctx),
              "Rect 20 160 250 22 (0.05 0.06 0.09 0.6)\n"
              "Text \"SQUAD\" 26 163 s=15 (0.8 0.85 0.95 0.9)\n"
              "Rect 20 184 250 27 (0.05 0.06 0.09 0.5)\n"
              "Text \"Out\" 26 189 s=15 (0.4 0.3 0.2 1)\n"
              "Text \"OUT\" 104 189 s=14 (0.55 0.55 0.6 1)\n"
              "Rect 20 214 250 27 (0.05 0.06 0.09 0.5)\n"
              "Text \"Down\" 26 219 s=15 (1 1 1 1)\n"
              "Rect 104 220 160 12 (0.2 0.16 0.05 0.9)\n"
              "Text \"DOWNED\" 106 219 s=13 (1 0.8 0.25 1)\n"
              "Rect 20 244 250 27 (0.05 0.06 0.09 0.5)\n"
              "Text \"Red\" 26 249 s=15 (1 1 1 1)\n"
              "Rect 104 250 160 12 (0.12 0.12 0.14 0.9)\n"
              "Rect 104 250 40 12 (0.9 0.3 0.25 1)\n"
              "Rect 20 274 250 27 (0.05 0.06 0.09 0.5)\n"
              "Text \"Yellow\" 26 279 s=15 (1 1 1 1)\n"
              "Rect 104 280 160 12 (0.12 0.12 0.14 0.9)\n"
              "Rect 104 280 41.6 12 (0.9 0.8 0.2 1)\n"
              "Rect 20 304 250 27 (0.05 0.06 0.09 0.5)\n"
              "Text \"Green\" 26 309 s=15 (1 1 1 1)\n"
              "Rect 104 310 160 12 (0.12 0.12 0.14 0.9)\n"
              "Rect 104 310 81.6 12 (0.35 0.85 0.4 1)\n");
    // Exactly half is still yellow.
    ctx.Clear();
    squad.rows = {{"Half", {1, 1, 1, 1}, 0.5f, 0}};
    squad.Draw(ctx);
    // The fill is the last command of a row with a bar, so the end of the list is enough: 0.5 x
    // 160 = 80 wide.
    EXPECT_EQ(DrawListText(ctx, ctx.Size() - 1), "Rect 104 190 80 12 (0.9 0.8 0.2 1)\n");
    // Health outside [0, 1] is clamped: a full bar, or one of no width.
    const std::pair<float, const char*> outside[] = {{1.5f, "Rect 104 190 160 12 (0.35 0.85 0.4 1)\n"},
                                                     {-0.2f, "Rect 104 190 0 12 (0.9 0.3 0.25 1)\n"}};
    for (const auto& [health, bar] : outside) {
        ctx.Clear();
        squad.rows = {{"Over", {1, 1, 1, 1}, health, 0}};
        squad.Draw(ctx);
        // The fill is emitted even at zero width, which keeps it the last command for negative
        // health too.
        EXPECT_EQ(DrawListText(ctx, ctx.Size() - 1), bar) << health;
    }
}

TEST(HudWidgets, KillfeedLeavesAGapForAnInvisibleLine) {
    KillfeedWidget feed("Killfeed");
    feed.SetBounds({1620, 262, 280, 170});
    // The last field is the line's opacity. It scales background and text alike, so 0.5 gives
    // alphas 0.25 and 0.5. Rows are 26 apart and the invisible one keeps its place, putting the
    // third at 262 + 2 x 26 = 314.
    feed.lines = {{"first", {1, 1, 1, 1}, 1}, {"gone", {1, 1, 1, 1}, 0}, {"third", {1, 0.5f, 0.5f, 1}, 0.5f}};
    UIDrawContext ctx;
    feed.Draw(ctx);
    EXPECT_EQ(DrawListText(ctx),
              "Rect 1620 262 280 23 (0.05 0.06 0.09 0.5)\n"
              "Text \"first\" 1626 266 s=17 (1 1 1 1)\n"
              "Rect 1620 314 280 23 (0.05 0.06 0.09 0.25)\n"
              "Text \"third\" 1626 318 s=17 (1 0.5 0.5 0.5)\n");
}

TEST(HudWidgets, DamageChevronPointsTowardTheSideHit) {
    DamageOverlayWidget overlay("DamageOverlay");
    overlay.SetBounds({0, 0, 1920, 1080});
    UIDrawContext ctx;
    overlay.Draw(ctx);
    EXPECT_TRUE(ctx.Empty());
    // The first number is the direction in degrees, with 90 to the right, and the second the
    // strength. A strength of 0 draws nothing.
    overlay.markers = {{90, 1}, {0, 0}};
    overlay.Draw(ctx);
    ASSERT_EQ(ctx.Size(), 3u);  // the second marker is invisible
    const auto& first = std::get<UILineCommand>(ctx.Commands()[0].payload);
    // R = 0.32 x 1080 = 345.6: the tip sits at (cx + R, cy).
    EXPECT_NEAR(first.from.x, 960 + 345.6f, 1e-3);
    EXPECT_NEAR(first.from.y, 540, 1e-3);
    EXPECT_FLOAT_EQ(first.thickness, 2.5f);
    EXPECT_FLOAT_EQ(first.color.a, 0.85f);
    // The closing line of the three is thinner than the first.
    EXPECT_FLOAT_EQ(std::get<UILineCommand>(ctx.Commands()[2].payload).thickness, 2);
}

TEST(HudWidgets, ScreenFlashDrawsOnlyWithIntensity) {
    ScreenFlashWidget flash("ScreenFlash");
    flash.SetBounds({0, 0, 1920, 1080});
    UIDrawContext ctx;
    flash.Draw(ctx);
    EXPECT_TRUE(ctx.Empty());
    flash.intensity = 0.5f;
    flash.color = {1, 0, 0, 0.8f};
    flash.Draw(ctx);
    // The colour's alpha is multiplied by the intensity: 0.8 x 0.5 = 0.4.
    EXPECT_EQ(DrawListText(ctx), "Rect 0 0 1920 1080 (1 0 0 0.4)\n");
    // The intensity stays at 0.5, so hiding alone has to stop the drawing.
    flash.visibility = kHidden;
    ctx.Clear();
    flash.Draw(ctx);
    EXPECT_TRUE(ctx.Empty());
}
