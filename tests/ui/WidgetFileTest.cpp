// Widget files: key defaults and conversions, the builder's clamps and cuts, binding templates
// and the number reader, and the documents refused as not widget files.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ui/WidgetFile.h"
#include "ui/Widgets.h"

using namespace nyra::ui;
using nlohmann::json;

namespace {
// Builds the root of a one-node file.
std::unique_ptr<Widget> BuildNode(const std::string& node, std::vector<WidgetBinding>* bindings = nullptr) {
    // Malformed JSON throws here and fails the test, so a null result means that the file was
    // refused, had no root or built no widget.
    const json document = json::parse("{\"root\": " + node + "}");
    std::optional<WidgetFile> file = ParseWidgetFile(document);
    if (!file || !file->root) return nullptr;
    std::vector<WidgetBinding> local;
    // Both operands are lvalues, so BuildWidget writes straight into the caller's vector. Without
    // one, the bindings go to a local that ends with this call.
    return BuildWidget(*file->root, bindings ? *bindings : local);
}

WidgetValueResolver Values(std::map<std::string, std::string> values) {
    // The map is captured by value because the resolver outlives the parameter. An unknown key
    // gives an empty string and is not added.
    return [values](const std::string& key) {
        const auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };
}
} // namespace

TEST(WidgetFile, NodesBuildWithTheirKeysReadAndDefaulted) {
    struct Case {
        const char* node;
        std::function<void(Widget*)> check;
    };
    // Numbers convert loosely: 1.7 is read as 1 and true as 1, while 256 and 258 act as their low
    // eight bits, 0 and 2. Kind -1 matches no widget and builds nothing. An array of the wrong
    // length is dropped whole, so three bounds leave the rectangle at zero and three colour
    // numbers leave the text white.
    const Case cases[] = {
        {R"({"kind": 3})",
         [](Widget* w) {
             auto* t = dynamic_cast<TextWidget*>(w);
             // An ASSERT returns from this lambda only, so the cases after a failed one still run.
             ASSERT_NE(t, nullptr);
             EXPECT_EQ(t->name, "Widget");
             EXPECT_EQ(t->text, "");
             EXPECT_EQ(t->fontSize, 16);
             // A sum of 4 stands for opaque white, 1 in each of the four channels.
             EXPECT_EQ(t->color.r + t->color.g + t->color.b + t->color.a, 4);
         }},
        {R"({"kind": 256})", [](Widget* w) { EXPECT_NE(dynamic_cast<PanelWidget*>(w), nullptr); }},
        {R"({"kind": -1})", [](Widget* w) { EXPECT_EQ(w, nullptr); }},
        {R"({"kind": 1.7, "boxDirection": true})",
         [](Widget* w) {
             auto* b = dynamic_cast<BoxWidget*>(w);
             ASSERT_NE(b, nullptr);
             EXPECT_EQ(b->direction, 1);
         }},
        {R"({"visibility": 258})", [](Widget* w) { EXPECT_EQ(w->visibility, kCollapsed); }},
        {R"({"bounds": [1, 2, 3]})",
         [](Widget* w) { EXPECT_EQ(w->bounds.x + w->bounds.y + w->bounds.w + w->bounds.h, 0); }},
        {R"({"bounds": [1, 2, 3, 4], "padding": [5, 6, 7, 8]})",
         [](Widget* w) {
             EXPECT_EQ(w->bounds.w, 3);
             // The four numbers run top, right, bottom, left, so left is the last one, 8.
             EXPECT_EQ(w->padding.top, 5);
             EXPECT_EQ(w->padding.left, 8);
         }},
        {R"({"kind": 2, "gridColumns": 0})",
         [](Widget* w) {
             auto* g = dynamic_cast<GridWidget*>(w);
             ASSERT_NE(g, nullptr);
             // Zero columns are raised to one, which leaves the layout a usable divisor.
             EXPECT_EQ(g->columns, 1u);
         }},
        {R"({"kind": 4, "progressValue": 2})",
         [](Widget* w) { EXPECT_EQ(static_cast<ProgressBarWidget*>(w)->value, 1.0f); }},
        {R"({"kind": 8, "sliderMin": 10, "sliderMax": 0, "sliderValue": 5})",
         [](Widget* w) { EXPECT_EQ(static_cast<SliderWidget*>(w)->value, 10.0f); }},
        {R"({"kind": 9, "textInputValue": "abcdef", "textInputMaxLength": 3})",
         [](Widget* w) { EXPECT_EQ(static_cast<TextInputWidget*>(w)->value, "abc"); }},
        {R"({"kind": 3, "textColor": [1, 0, 0]})",
         [](Widget* w) { EXPECT_EQ(static_cast<TextWidget*>(w)->color.g, 1.0f); }},
        {R"({"kind": 3, "textColor": [1, 0, 0, 0.5]})",
         [](Widget* w) {
             EXPECT_EQ(static_cast<TextWidget*>(w)->color.g, 0.0f);
             EXPECT_EQ(static_cast<TextWidget*>(w)->color.a, 0.5f);
         }},
        {R"({"kind": 6, "buttonText": "Go", "children": [{"kind": 12, "children": [{"kind": 3}]}, {"kind": 3}]})",
         [](Widget* w) {
             auto* b = w->AsButton();
             ASSERT_NE(b, nullptr);
             EXPECT_EQ(b->label, "Go");
             EXPECT_EQ(w->children.size(), 1u);  // the kind-12 subtree is dropped
         }},
    };
    for (const Case& c : cases) {
        // The checks sit in lambdas, so without the trace a failure would not name the node it
        // came from.
        SCOPED_TRACE(c.node);
        std::unique_ptr<Widget> widget = BuildNode(c.node);
        // The pointer may be null: the case with kind -1 expects just that, and the others fail on
        // it or assume a widget.
        c.check(widget.get());
    }
}

TEST(WidgetFile, WronglyTypedKeysMakeTheDocumentNoWidgetFile) {
    // Conversion has limits: a string is no number, a number is no boolean, and null is a wrong
    // type rather than an absent key. One such value at any depth shown here refuses the whole
    // document.
    const char* documents[] = {
        R"({"root": {"name": 7}})",
        R"({"root": {"kind": "3"}})",
        R"({"root": {"kind": 7, "checkboxChecked": 1}})",
        R"({"root": {"bounds": [1, "2", 3, 4]}})",
        R"({"root": {"children": [3]}})",
        R"({"root": {"bindings": {"text": 4}}})",
        R"({"root": "panel"})",
        R"({"designWidth": "wide"})",
        R"({"root": {"kind": 3, "textFontSize": null}})",
    };
    for (const char* text : documents) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseWidgetFile(json::parse(text)).has_value());
    }
    // A key of another kind is not read, whatever its type.
    EXPECT_TRUE(ParseWidgetFile(json::parse(R"({"root": {"kind": 0, "text": 5}})")).has_value());
}

// A key the node's kind does not read takes no effect, so it is reported: a misspelt key would
// otherwise leave its default without a word.
TEST(WidgetFile, KeysTheReaderIgnoresAreListedInDocumentOrder) {
    struct Case {
        const char* document;
        std::vector<std::string> ignored;
    };
    // There are two wordings: "unknown key" for a name the reader does not have, and "not read for
    // this kind" for one that belongs to another kind. A node without a name is reported under the
    // default, Widget. In the last case the document's own key comes before those of its nodes,
    // although root is written first. Kind 12 has no name to print, so its number is shown, and
    // the file still parses.
    const Case cases[] = {
        {R"({"root": {"kind": 0, "name": "P", "bounds": [0, 0, 1, 1], "panelBg": [0, 0, 0, 1], "children": [
            {"kind": 3, "name": "T", "text": "x", "textColor": [1, 1, 1, 1], "bindings": {"text": "{{a}}"}}]}})",
         {}},
        {R"({"root": {"kind": 0, "name": "ShowcasePanel", "panelBackground": [0, 0, 0, 1]}})",
         {"node 'ShowcasePanel' (Panel): unknown key \"panelBackground\""}},
        {R"({"root": {"kind": 0, "name": "P", "children": [{"kind": 3, "name": "Title", "panelBg": [0, 0, 0, 1]},
            {"kind": 6, "buttonOnClick": "go"}]}})",
         {"node 'Title' (Text): key \"panelBg\" is not read for this kind",
          "node 'Widget' (Button): unknown key \"buttonOnClick\""}},
        {R"({"root": {"kind": 12, "text": "x"}, "version": 2})",
         {"unknown key \"version\"", "node 'Widget' (kind 12): key \"text\" is not read for this kind"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        const std::optional<WidgetFile> file = ParseWidgetFile(json::parse(c.document));
        ASSERT_TRUE(file.has_value());
        // Comparing whole vectors checks the order and also that nothing else was reported.
        EXPECT_EQ(file->ignoredKeys, c.ignored);
    }
}

TEST(WidgetFile, TreesDeeperThanSixtyFourLevelsAreRefused) {
    // Wraps the given number of parents around one empty node, so the depth is levels + 1.
    auto nest = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i) text += R"({"children": [)";
        text += "{}";
        for (int i = 0; i < levels; ++i) text += "]}";
        return json::parse("{\"root\": " + text + "}");
    };
    EXPECT_TRUE(ParseWidgetFile(nest(63)).has_value());   // 64 levels
    EXPECT_FALSE(ParseWidgetFile(nest(64)).has_value());  // 65 levels
}

TEST(WidgetFile, DesignSizeIsReadAndChangesNothing) {
    std::optional<WidgetFile> file = ParseWidgetFile(json::parse(R"({"designWidth": 1280, "root": {"kind": 3}})"));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->designWidth, 1280);
    // The height is absent from the document and takes its default.
    EXPECT_EQ(file->designHeight, 1080);
    std::vector<WidgetBinding> bindings;
    std::unique_ptr<Widget> root = BuildWidget(*file->root, bindings);
    root->Layout({0, 0, 1920, 1080});
    // The root fills the 1920 it was offered, not the 1280 it was designed for: layout does not
    // scale by the design size.
    EXPECT_EQ(root->rect.w, 1920);
    // An empty document still counts as a widget file. It only lacks a root, which callers must
    // check before building.
    EXPECT_FALSE(ParseWidgetFile(json::parse(R"({})"))->root);
}

TEST(WidgetFile, TemplatesExpandTheirPlaceholders) {
    struct Case {
        const char* templ;
        const char* expected;
    };
    // Blanks around a key are trimmed, so {{ }} looks up the empty key, and a key without a value
    // expands to nothing. An opening {{ that is never closed stays as text, and placeholders
    // before it are still expanded.
    const Case cases[] = {
        {"Gold: {{ gold }}/{{missing}}", "Gold: 12/"},
        {"{{a}}{{b}}", "AB"},
        {"{{ }}", "<empty>"},
        {"x {{a", "x {{a"},
        {"{{a}} and {{", "A and {{"},
        {"plain", "plain"},
        {"{", "{"},
    };
    const WidgetValueResolver resolver = Values({{"gold", "12"}, {"a", "A"}, {"b", "B"}, {"", "<empty>"}});
    for (const Case& c : cases) {
        // Expansion needs only the templates and the resolver, so the binding can go without a
        // widget.
        WidgetBinding binding{nullptr, 3, {{"text", c.templ}}};
        EXPECT_EQ(ExpandBindingTemplate(binding, "text", resolver), c.expected) << c.templ;
    }
    WidgetBinding binding{nullptr, 3, {{"text", "{{a}}"}}};
    // A property the binding has no template for gives an empty string. So does a null resolver,
    // even where the template has a placeholder to fill.
    EXPECT_EQ(ExpandBindingTemplate(binding, "value", resolver), "");
    EXPECT_EQ(ExpandBindingTemplate(binding, "text", nullptr), "");
}

TEST(WidgetFile, BoundNumbersReadTheirLongestNumberPrefix) {
    struct Case {
        const char* text;
        bool reads;
        float value;
    };
    // Leading blanks are skipped and trailing letters end the number, so 12abc reads as 12, and
    // hexadecimal is accepted. Infinity counts as a number, but 1e99 is beyond the range of a
    // float and reads as none.
    const Case cases[] = {
        {"0.5", true, 0.5f}, {"  0.25", true, 0.25f}, {"12abc", true, 12}, {"0x10", true, 16},
        {"inf", true, INFINITY}, {"-Infinity", true, -INFINITY}, {"abc", false, 0}, {"", false, 0},
        {"1e99", false, 0},
    };
    for (const Case& c : cases) {
        const std::optional<float> number = ReadBindingNumber(c.text);
        EXPECT_EQ(number.has_value(), c.reads) << c.text;
        if (c.reads && number) EXPECT_EQ(*number, c.value) << c.text;
    }
    // Checked apart from the table because NaN compares unequal to itself.
    const std::optional<float> nan = ReadBindingNumber("nan");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(WidgetFile, BindingsWriteTheirWidgetsProperties) {
    std::vector<WidgetBinding> bindings;
    std::unique_ptr<Widget> root = BuildNode(R"({"children": [
        {"kind": 3, "text": "old", "bindings": {"text": "HP {{hp}}"}},
        {"kind": 4, "bindings": {"value": "{{bar}}"}},
        {"kind": 8, "sliderMin": 0, "sliderMax": 10, "bindings": {"value": "{{slider}}"}},
        {"kind": 7, "bindings": {"checked": "{{on}}"}},
        {"kind": 9, "textInputMaxLength": 2, "bindings": {"text": "{{hp}}"}},
        {"kind": 6, "bindings": {"text": "{{hp}}"}}]})", &bindings);
    ASSERT_NE(root, nullptr);
    // One entry for each child with a "bindings" object. The root has none and adds no entry.
    ASSERT_EQ(bindings.size(), 6u);
    // The casts below are unchecked and rely on the order of the children in the JSON above.
    auto* text = static_cast<TextWidget*>(root->children[0].get());
    auto* bar = static_cast<ProgressBarWidget*>(root->children[1].get());
    auto* slider = static_cast<SliderWidget*>(root->children[2].get());
    auto* checkbox = static_cast<CheckboxWidget*>(root->children[3].get());
    auto* input = static_cast<TextInputWidget*>(root->children[4].get());
    auto* button = static_cast<ButtonWidget*>(root->children[5].get());
    int changes = 0;
    // Set after the build, so only changes made by the bindings in the loop are counted.
    checkbox->onChanged = [&](bool) { ++changes; };
    struct Frame {
        const char* hp;
        const char* bar;
        const char* slider;
        const char* on;
        float barValue;
        float sliderValue;
        bool checked;
    };
    // Bar values are clamped to 0..1, so 12abc reads as 12 and shows 1, and NaN becomes 0. The
    // slider is clamped to 0..10: infinity gives 10, and "oops" is no number, so the 10 from the
    // frame before stays. "TRUE", "True" and "1" tick the checkbox, "yes" clears it.
    const Frame frames[] = {
        {"100", "0.5", "5", "TRUE", 0.5f, 5, true},
        {"7", "12abc", "inf", "yes", 1, 10, false},
        {"", "nan", "oops", "True", 0, 10, true},
        {"", "-3", "-1", "1", 0, 0, true},
    };
    for (const Frame& f : frames) {
        const WidgetValueResolver resolver = Values({{"hp", f.hp}, {"bar", f.bar}, {"slider", f.slider}, {"on", f.on}});
        // The widgets carry over from frame to frame, so each row also depends on what the one
        // before it left behind.
        for (const WidgetBinding& binding : bindings) ApplyWidgetBindings(binding, resolver);
        EXPECT_EQ(text->text, std::string("HP ") + f.hp);
        EXPECT_EQ(bar->value, f.barValue) << f.bar;
        EXPECT_EQ(slider->value, f.sliderValue) << f.slider;
        EXPECT_EQ(checkbox->checked, f.checked) << f.on;
        // The input's maximum length of 2 also cuts bound text: "100" is stored as "10".
        EXPECT_EQ(input->value, std::string(f.hp).substr(0, 2));
    }
    // The checkbox goes from off to on, off and on again, which is three changes. The last frame
    // leaves it on and does not call back.
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(button->label, "Button");  // bindings on a button have no effect
}
