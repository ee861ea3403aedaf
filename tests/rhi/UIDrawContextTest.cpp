// The UI draw list: what each recording operation appends, and the raise of command ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "rhi/UIDrawContext.h"
#include "support/DrawListText.h"

using namespace nyra::ui;
using nyra::test::DrawListText;

namespace {
// Records one text command per letter, so the command order can be read back as a string.
UIDrawContext Letters(const std::string& letters) {
    UIDrawContext ctx;
    for (const char c : letters) ctx.DrawText(std::string(1, c), {0, 0}, 1, {});
    return ctx;
}
std::string LettersOf(const UIDrawContext& ctx) {
    std::string out;
    // std::get throws on any other payload, so this works only for lists made of text commands.
    for (const UIDrawCommand& c : ctx.Commands()) out += std::get<UITextCommand>(c.payload).text;
    return out;
}
} // namespace

TEST(UIDrawContext, RecordingOperationsAppendOneCommandEach) {
    UIDrawContext ctx;
    ctx.DrawRect({20, 20, 300, 40}, {0, 0, 0, 0.5f});
    // The radius is recorded as given, 30, although a side of 20 allows 10 at most. The limit is
    // applied later, by EffectiveCornerRadius.
    ctx.DrawRoundedRect({0, 0, 100, 20}, {1, 1, 1, 1}, 30);
    ctx.DrawText("Gold: 0", {20, 100}, 20, {1, 0.85f, 0.2f, 1});
    ctx.DrawTextEx("Title", {960, 240}, 76, {0.96f, 0.84f, 0.36f, 1});
    ctx.DrawLine({0, 0}, {10, 0}, {1, 0, 0, 1}, 2);
    UIDrawCommand image;
    image.payload = UIImageCommand{{0, 0, 8, 8}, 7, 0, 0, 1, 1, {}};
    ctx.Push(image);
    ctx.Push(UIDrawCommand{UIPushClipCommand{{0, 0, 10, 10}, true}});
    ctx.Push(UIDrawCommand{UIPopClipCommand{}});
    EXPECT_EQ(DrawListText(ctx),
              "Rect 20 20 300 40 (0 0 0 0.5)\n"
              "RoundedRect 0 0 100 20 (1 1 1 1) r=30\n"
              "Text \"Gold: 0\" 20 100 s=20 (1 0.85 0.2 1)\n"
              "Text \"Title\" 960 240 s=76 (0.96 0.84 0.36 1) [centered]\n"
              "Line 0 0 -> 10 0 (1 0 0 1) t=2\n"
              "Image 0 0 8 8 tex=7 uv=0 0 1 1 (1 1 1 1)\n"
              "PushClip 0 0 10 10 [replace]\n"
              "PopClip\n");
}

// The table follows the order of the payload's alternatives, so a row's index is also the expected
// enum value. A new alternative has to take the same position in the payload, the enum and this
// table.
TEST(UIDrawContext, KindIsThePayloadAlternative) {
    const std::vector<std::pair<UIDrawCommand, UIDrawCommandKind>> cases = {
        {UIDrawCommand{}, UIDrawCommandKind::Rect},
        {UIDrawCommand{UIRoundedRectCommand{}}, UIDrawCommandKind::RoundedRect},
        {UIDrawCommand{UITextCommand{}}, UIDrawCommandKind::Text},
        {UIDrawCommand{UILineCommand{}}, UIDrawCommandKind::Line},
        {UIDrawCommand{UITrianglesCommand{}}, UIDrawCommandKind::Triangles},
        {UIDrawCommand{UIImageCommand{}}, UIDrawCommandKind::Image},
        {UIDrawCommand{UIPushClipCommand{}}, UIDrawCommandKind::PushClip},
        {UIDrawCommand{UIPopClipCommand{}}, UIDrawCommandKind::PopClip},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].first.Kind(), cases[i].second) << i;
        EXPECT_EQ(static_cast<size_t>(cases[i].first.Kind()), i);
    }
    UIDrawContext ctx;
    ctx.Push(UIDrawCommand{});
    EXPECT_EQ(DrawListText(ctx), "Rect 0 0 0 0 (1 1 1 1)\n");  // the default command
}

TEST(UIDrawContext, RoundedRectBelowHalfAUnitIsAPlainRect) {
    struct Case {
        float radius;
        const char* expected;
    };
    // The limit itself, 0.5, still counts as rounded, and negative radii fall below it. NaN stays
    // rounded because a comparison such as radius < 0.5 is false for it.
    const Case cases[] = {
        {0.4f, "Rect 0 0 100 20 (1 1 1 1)\n"},
        {0.5f, "RoundedRect 0 0 100 20 (1 1 1 1) r=0.5\n"},
        {-3.0f, "Rect 0 0 100 20 (1 1 1 1)\n"},
        {std::numeric_limits<float>::quiet_NaN(), "RoundedRect 0 0 100 20 (1 1 1 1) r=nan\n"},
    };
    for (const Case& c : cases) {
        UIDrawContext ctx;
        ctx.DrawRoundedRect({0, 0, 100, 20}, {1, 1, 1, 1}, c.radius);
        EXPECT_EQ(DrawListText(ctx), c.expected) << c.radius;
    }
}

TEST(UIDrawContext, CornerRadiusIsAtMostHalfTheShorterSide) {
    struct Case {
        UIRect rect;
        float radius, effective;
    };
    // For 100 x 20 the shorter side allows 20 / 2 = 10, so 30 becomes 10, and swapping the sides
    // changes nothing. On 100 x 100 the limit is 50 and 30 passes; on 6 x 6 the radius 3 equals
    // the limit.
    const Case cases[] = {
        {{0, 0, 100, 20}, 30, 10},
        {{0, 0, 20, 100}, 30, 10},
        {{0, 0, 100, 100}, 30, 30},
        {{0, 0, 6, 6}, 3, 3},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(EffectiveCornerRadius(UIRoundedRectCommand{c.rect, {}, c.radius}), c.effective);
    }
}

TEST(UIDrawContext, BringRangesToFrontRaisesTheRangesInOrder) {
    struct Case {
        std::vector<UIDrawRange> ranges;
        const char* expected;
    };
    // A range includes its first index but not its end, and the front is the end of the list. {2,
    // 4} lifts C and D out of ABCDE and appends them: ABECD. With {0, 1} and {3, 5}, B and C stay
    // and A, D, E follow in the order of the ranges. An end past the list is cut off, so {4, 9}
    // means E alone, and {3, 3} moves nothing.
    const std::vector<Case> cases = {
        {{{2, 4}}, "ABECD"},
        {{}, "ABCDE"},
        {{{0, 1}, {3, 5}}, "BCADE"},
        {{{0, 5}}, "ABCDE"},
        {{{4, 9}}, "ABCDE"},
        {{{1, 2}, {2, 3}}, "ADEBC"},
        {{{3, 3}}, "ABCDE"},
    };
    for (const Case& c : cases) {
        UIDrawContext ctx = Letters("ABCDE");
        ctx.BringRangesToFront(c.ranges);
        EXPECT_EQ(LettersOf(ctx), c.expected);
    }
    UIDrawContext empty;
    // The whole range lies past the end of an empty list, which must stay empty.
    const UIDrawRange range{0, 3};
    empty.BringRangesToFront({&range, 1});
    EXPECT_TRUE(empty.Empty());
}

TEST(UIDrawContext, ClearKeepsNothingOfTheLastFrame) {
    UIDrawContext ctx = Letters("ABC");
    ctx.Clear();
    EXPECT_TRUE(ctx.Empty());
    // A colour left as empty braces is opaque white, as the expected text shows.
    ctx.DrawRect({1, 2, 3, 4}, {});
    // A count of 1 shows that the three letters are gone and the new command did not join them.
    EXPECT_EQ(ctx.Size(), 1u);
    EXPECT_EQ(DrawListText(ctx), "Rect 1 2 3 4 (1 1 1 1)\n");
}
