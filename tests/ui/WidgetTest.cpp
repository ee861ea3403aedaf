// The widget tree: the layouts (Panel, Box, Grid, the base class), what each kind draws, the
// setters and the hit test.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/DrawListText.h"
#include "ui/Widgets.h"

using namespace nyra::ui;
using nyra::test::DrawListText;

namespace {
// Builds small widget trees in code and checks their geometry, draw commands, setters and hit
// tests. The layout tests call Layout with an offered rectangle and compare the resulting rects as
// text, which rounds repeating fractions. Drawing and hit testing read those stored rects, so
// Layout has to run first. A parent owns its children, and the tests keep plain pointers to them
// while the parent lives.
std::string RectText(const UIRect& r) { return nyra::test::DrawRectText(r); }

// Builds a child in place and hands it to the parent. The returned pointer does not own the widget
// and is valid only while the parent keeps it. The cast is sound because AddChild returns the
// widget it was given.
template <typename T, typename... Args>
T* Child(Widget& parent, Args&&... args) {
    return static_cast<T*>(parent.AddChild(std::make_unique<T>(std::forward<Args>(args)...)));
}
} // namespace

TEST(Widget, IdsComeFromOneCounterAndAreNeverReused) {
    auto a = std::make_unique<PanelWidget>("a");
    auto b = std::make_unique<TextWidget>("t", "b");
    // Saved before the widget is destroyed. Other tests in the same process draw on the counter
    // too, so the ids below are compared with this one and not with fixed numbers.
    const int32_t first = a->id;
    EXPECT_GE(first, 1);
    EXPECT_EQ(b->id, first + 1);
    a.reset();
    TextInputWidget c("> ", "c");
    // Destroying the first widget does not free its id: the third one gets first + 2.
    EXPECT_EQ(c.id, first + 2);
    EXPECT_EQ(c.maxLength, 256u);
    EXPECT_EQ(a, nullptr);
    PanelWidget parent("p");
    // A null child is refused and leaves the list unchanged.
    EXPECT_EQ(parent.AddChild(nullptr), nullptr);
    EXPECT_TRUE(parent.children.empty());
    Widget* child = parent.AddChild(std::make_unique<BoxWidget>(0, "box"));
    EXPECT_EQ(child->parent, &parent);
}

TEST(Widget, PanelChildrenFollowThePaddingUnlessGivenBounds) {
    PanelWidget panel("Panel");
    panel.SetBounds({500, 400, 200, 100});
    panel.margin = {50, 50, 50, 50};  // ignored: the panel has bounds
    auto* fill = Child<TextWidget>(panel, "fill", "Fill");
    auto* placed = Child<TextWidget>(panel, "placed", "Placed");
    // Bounds are canvas coordinates, so the panel's position of 500, 400 is not added and its
    // padding has no effect.
    placed->SetBounds({100, 200, 300, 40});
    struct Frame {
        float padding;
        const char* panel;
        const char* fill;
    };
    // Padding is taken from both sides: 10 moves the corner to 510, 410 and cuts 200 by 100 to 180
    // by 80. The last row returns to 0 to show that a layout starts from the bounds and does not
    // build on the previous result.
    const Frame frames[] = {
        {0, "500 400 200 100", "500 400 200 100"},
        {10, "500 400 200 100", "510 410 180 80"},
        {25, "500 400 200 100", "525 425 150 50"},
        {0, "500 400 200 100", "500 400 200 100"},
    };
    for (const Frame& f : frames) {
        panel.padding = {f.padding, f.padding, f.padding, f.padding};
        panel.Layout({0, 0, 1920, 1080});
        EXPECT_EQ(RectText(panel.rect), f.panel);
        EXPECT_EQ(RectText(fill->rect), f.fill) << f.padding;
        EXPECT_EQ(RectText(placed->rect), "100 200 300 40") << f.padding;
    }
    // Without bounds the panel takes the offered rectangle less its margins.
    PanelWidget loose("Loose");
    // The order is top, right, bottom, left: x = 4, y = 1, width 100 - 4 - 2 = 94 and height 50 -
    // 1 - 3 = 46.
    loose.margin = {1, 2, 3, 4};
    loose.Layout({0, 0, 100, 50});
    EXPECT_EQ(RectText(loose.rect), "4 1 94 46");
}

TEST(Widget, BoxSharesItsContentAmongChildrenThatAreNotCollapsed) {
    struct Case {
        const char* what;
        uint8_t direction;
        float spacing;
        uint8_t middle;
        const char* rects;  // first, middle, last
    };
    // A collapsed child takes neither a share nor a gap: (100 - 10) / 2 = 45. A hidden one keeps
    // both: (100 - 20) / 3 = 26.6667. Direction 0 divides the width instead: (50 - 10) / 3 =
    // 13.3333. The size is not held at zero, so a spacing of 40 gives (50 - 80) / 3 = -10, and
    // each child starts 30 after the last.
    const Case cases[] = {
        {"vertical, middle collapsed", 1, 10, kCollapsed, "0 0 50 45|7 7 7 7|0 55 50 45"},
        {"vertical, middle hidden", 1, 10, kHidden, "0 0 50 26.6667|0 36.6667 50 26.6667|0 73.3333 50 26.6667"},
        {"horizontal", 0, 5, kVisible, "0 0 13.3333 100|18.3333 0 13.3333 100|36.6667 0 13.3333 100"},
        {"spacing too wide", 0, 40, kVisible, "0 0 -10 100|30 0 -10 100|60 0 -10 100"},
    };
    for (const Case& c : cases) {
        BoxWidget box(c.direction, "Box");
        box.spacing = c.spacing;
        auto* a = Child<TextWidget>(box, "a", "A");
        auto* b = Child<TextWidget>(box, "b", "B");
        auto* d = Child<TextWidget>(box, "d", "D");
        // A box ignores the bounds of a child it places. Only the collapsed one, which the layout
        // skips, still shows these numbers.
        b->SetBounds({7, 7, 7, 7});
        b->visibility = c.middle;
        box.Layout({0, 0, 50, 100});
        EXPECT_EQ(RectText(a->rect) + "|" + RectText(b->rect) + "|" + RectText(d->rect), c.rects) << c.what;
    }
    // One child gets the whole content rectangle, no spacing subtracted.
    BoxWidget single(1, "Single");
    single.spacing = 10;
    single.padding = {5, 5, 5, 5};
    auto* only = Child<TextWidget>(single, "o", "O");
    single.Layout({0, 0, 100, 100});
    // 100 less 5 on each side leaves 90.
    EXPECT_EQ(RectText(only->rect), "5 5 90 90");
}

TEST(Widget, GridFillsRowByRow) {
    // Two columns, with gaps of 10 between columns and 4 between rows.
    GridWidget grid(2, 10, 4, "Grid");
    std::vector<TextWidget*> cells;
    for (int i = 0; i < 5; ++i) cells.push_back(Child<TextWidget>(grid, "c", "C" + std::to_string(i)));
    grid.Layout({0, 0, 210, 108});
    // 3 rows: cells 100 wide and 33.3333 high.
    const char* expected[] = {"0 0 100 33.3333", "110 0 100 33.3333", "0 37.3333 100 33.3333",
                              "110 37.3333 100 33.3333", "0 74.6667 100 33.3333"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(RectText(cells[i]->rect), expected[i]) << i;
    // A collapsed cell is not counted: two rows, and the fifth cell moves into the fourth place.
    cells[1]->visibility = kCollapsed;
    grid.Layout({0, 0, 210, 108});
    // Four cells fill two rows of (108 - 4) / 2 = 52. The fourth place is column 1, row 1: x = 100
    // + 10 and y = 52 + 4.
    EXPECT_EQ(RectText(cells[4]->rect), "110 56 100 52");
    // The constructor raises zero columns to one, since cell widths and row counts are divided by
    // it.
    EXPECT_EQ(GridWidget(0, 0, 0, "g").columns, 1u);
}

TEST(Widget, EachKindDrawsItsCommands) {
    PanelWidget root("Root");
    root.background = {0, 0, 0, 0.5f};
    root.borderThickness = 2;
    root.borderColor = {0.3f, 0.8f, 0.3f, 1};
    auto* text = Child<TextWidget>(root, "Hi", "Text");
    text->SetBounds({10, 20, 100, 30});
    auto* centered = Child<TextWidget>(root, "Mid", "Centered");
    centered->SetBounds({0, 50, 200, 10});
    // Centring moves the text's x to the middle of its rectangle, 0 + 200 / 2 = 100. The y stays
    // at the top.
    centered->centered = true;
    auto* bar = Child<ProgressBarWidget>(root, "Bar");
    bar->SetBounds({0, 100, 200, 10});
    // Set directly, so nothing clamps it: the fill is 200 * 1.5 = 300 wide and runs past its
    // track.
    bar->value = 1.5f;
    auto* image = Child<ImageWidget>(root, "Image");
    image->SetBounds({0, 200, 16, 16});
    auto* button = Child<ButtonWidget>(root, "OK", "Button");
    button->SetBounds({300, 300, 100, 40});
    button->hovered = true;
    auto* box = Child<CheckboxWidget>(root, "Check");
    // The box is a square as high as the widget, 16. The tick sits 3 inside it, 10 by 10, and the
    // label starts 4 to its right, at x 20.
    box->SetBounds({0, 400, 100, 16});
    box->label = "On";
    box->checked = true;
    auto* slider = Child<SliderWidget>(root, "Slider");
    slider->SetBounds({0, 500, 100, 24});
    slider->label = "Vol";
    slider->min = 0;
    slider->max = 2;
    // A quarter of the range 0 to 2, so 25 of the 100 are filled. The track is the bottom 4 of the
    // height: 500 + 24 - 4 = 520.
    slider->value = 0.5f;
    auto* field = Child<TextInputWidget>(root, "> ", "Field");
    // The prompt takes the top 18 of the 42, and the input box the remaining 24. The value is
    // drawn 4 in from the left at half the box's height, 618 + 12 = 630.
    field->SetBounds({0, 600, 300, 42});
    field->value = "help";
    root.Layout({0, 0, 1920, 1080});
    UIDrawContext ctx;
    root.Draw(ctx);
    // A parent draws before its children, and they follow in the order they were added, so later
    // ones lie on top. The panel's border also comes before the children and can be covered by
    // them.
    EXPECT_EQ(DrawListText(ctx),
              "Rect 0 0 1920 1080 (0 0 0 0.5)\n"
              "Line 0 0 -> 1920 0 (0.3 0.8 0.3 1) t=2\n"
              "Line 1920 0 -> 1920 1080 (0.3 0.8 0.3 1) t=2\n"
              "Line 1920 1080 -> 0 1080 (0.3 0.8 0.3 1) t=2\n"
              "Line 0 1080 -> 0 0 (0.3 0.8 0.3 1) t=2\n"
              "Text \"Hi\" 10 20 s=16 (1 1 1 1)\n"
              "Text \"Mid\" 100 50 s=16 (1 1 1 1) [centered]\n"
              "Rect 0 100 200 10 (0.2 0.2 0.2 1)\n"
              "Rect 0 100 300 10 (0 1 0 1)\n"
              "Rect 0 200 16 16 (1 0 1 1)\n"
              "Rect 300 300 100 40 (0.4 0.4 0.4 1)\n"
              "Text \"OK\" 350 320 s=14 (1 1 1 1)\n"
              "Rect 0 400 16 16 (0.2 0.2 0.2 1)\n"
              "Rect 3 403 10 10 (1 1 1 1)\n"
              "Text \"On\" 20 408 s=14 (1 1 1 1)\n"
              "Text \"Vol\" 0 500 s=14 (1 1 1 1)\n"
              "Rect 0 520 100 4 (0.3 0.3 0.3 1)\n"
              "Rect 0 520 25 4 (0 0 1 1)\n"
              "Text \"> \" 0 600 s=14 (1 1 1 1)\n"
              "Rect 0 618 300 24 (0.15 0.15 0.15 1)\n"
              "Text \"help\" 4 630 s=14 (1 1 1 1)\n");
    // An image with a texture is an Image command; hidden widgets draw nothing, children too.
    image->texture = 42;
    text->visibility = kHidden;
    root.visibility = kVisible;
    ctx.Clear();
    // Drawn on its own without a new layout: the rect from the earlier Layout is still in place.
    image->Draw(ctx);
    text->Draw(ctx);
    EXPECT_EQ(DrawListText(ctx), "Image 0 200 16 16 tex=42 uv=0 0 1 1 (1 1 1 1)\n");
    ctx.Clear();
    root.visibility = 7;  // any value but 0 hides
    root.Draw(ctx);
    EXPECT_TRUE(ctx.Empty());
}

TEST(Widget, SettersClampAndCut) {
    SliderWidget slider("S");
    slider.min = 0;
    slider.max = 10;
    int calls = 0;
    float last = -1;
    // The callback gets the clamped value, which is why last ends at 10 and not 99.
    slider.onChanged = [&](float v) {
        ++calls;
        last = v;
    };
    struct Step {
        float set;
        float value;
        int calls;
    };
    // The callback runs only when the clamped value differs from the current one. Setting -5 gives
    // 0 without a call, the second 4 is silent, and 10 after 99 changes nothing because 99 was
    // already cut to 10.
    const Step steps[] = {{-5, 0, 0}, {4, 4, 1}, {4, 4, 1}, {99, 10, 2}, {10, 10, 2}};
    for (const Step& s : steps) {
        slider.SetValue(s.set);
        EXPECT_FLOAT_EQ(slider.value, s.value) << s.set;
        EXPECT_EQ(calls, s.calls) << s.set;
    }
    EXPECT_FLOAT_EQ(last, 10);
    TextInputWidget field("> ", "F");
    field.maxLength = 4;
    // The length limit applies when a value is set, so maxLength has to be in place before it.
    field.SetValue("abcdefgh");
    EXPECT_EQ(field.value, "abcd");
    field.SetValue("ab");
    EXPECT_EQ(field.value, "ab");
    ButtonWidget button("b", "B");
    int clicks = 0;
    button.SetOnClick([&] { ++clicks; });
    button.onClick();
    EXPECT_EQ(clicks, 1);
    // The As functions return the widget itself if it is of that kind and null if not, so callers
    // can test the kind without a cast.
    EXPECT_EQ(button.AsButton(), &button);
    EXPECT_EQ(button.AsImage(), nullptr);
}

TEST(Widget, HitTestFindsTheDeepestLastDrawnVisibleWidget) {
    PanelWidget root("Root");
    auto* button = Child<ButtonWidget>(root, "Go", "Button");
    button->SetBounds({100, 100, 200, 50});
    auto* label = Child<TextWidget>(root, "over", "Label");
    label->SetBounds({100, 100, 50, 20});
    auto* hidden = Child<PanelWidget>(root, "Hidden");
    hidden->SetBounds({0, 0, 1920, 1080});
    // Added last and covering the whole canvas, this panel would win the probes on the canvas if
    // hidden widgets were not skipped.
    hidden->visibility = kHidden;
    // The hit test compares points with the laid-out rects, so the layout must come first.
    root.Layout({0, 0, 1920, 1080});
    struct Probe {
        float x, y;
        Widget* hit;
    };
    // Children are tried from the last added back to the first, and the parent takes the point
    // only if none of them does. The button ends at 100 + 200 = 300 and 100 + 50 = 150. The label
    // ends at 150, 120, so 151, 121 falls through to the button below it.
    const Probe probes[] = {
        {300, 150, button},        // the bottom-right corner, edges included
        {100, 100, label},         // the label was added after the button
        {151, 121, button},
        {300.01f, 150, &root},     // just outside: the panel's background
        {-1, -1, nullptr},
    };
    for (const Probe& p : probes) EXPECT_EQ(HitTest(&root, p.x, p.y), p.hit) << p.x << "," << p.y;
    EXPECT_EQ(HitTest(nullptr, 0, 0), nullptr);
    root.visibility = kHidden;
    // The point lies in the visible button, but a hidden root shuts out its whole subtree.
    EXPECT_EQ(HitTest(&root, 150, 120), nullptr);
}
