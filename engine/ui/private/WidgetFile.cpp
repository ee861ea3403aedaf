/*
 * Turns a widget document into live widgets in two steps and later feeds bound values into them.
 * ParseWidgetFile and ParseWidgetNode read JSON into plain WidgetNode trees, rejecting the
 * document when a key has an unacceptable type and listing the keys they ignore. BuildWidget then
 * creates the matching widget classes and collects a WidgetBinding for nodes with bound
 * properties. ApplyWidgetBindings expands those templates through a resolver and writes the
 * results to the widgets. The kind number links the steps: it selects the keys read, the class
 * built and the cast used for bindings.
 */
#include "ui/WidgetFile.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/ContentNumbers.h"
#include "ui/Widgets.h"

namespace nyra::ui {
namespace {
using nlohmann::json;

// Reads keys with their defaults. A key of the wrong JSON type clears `ok`: the document is
// then not a widget file (the JSON library would throw there; nothing here does).
struct KeyReader {
    // Held by reference, so the JSON object must outlive the reader.
    const json& object;
    // Once cleared it stays cleared, so a caller can read a whole run of keys and test it once at
    // the end.
    bool ok = true;

    // The pointer leads into the JSON object itself; null means the key is absent, which the
    // readers treat as "keep the default".
    const json* Find(const char* key) const {
        const auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }

    // Integers, floating values and booleans (0 or 1) read as numbers.
    bool NumberOf(const json& value, double& out) {
        // Unsigned is tested before integer because the library's is_number_integer is also true
        // for unsigned values, and reading those as int64_t would turn the largest ones negative.
        if (value.is_boolean()) out = value.get<bool>() ? 1.0 : 0.0;
        else if (value.is_number_unsigned()) out = static_cast<double>(value.get<uint64_t>());
        else if (value.is_number_integer()) out = static_cast<double>(value.get<int64_t>());
        else if (value.is_number_float()) out = value.get<double>();
        else {
            ok = false;
            return false;
        }
        return true;
    }
    void Float(const char* key, float& out) {
        const json* value = Find(key);
        double number = 0;
        // A number beyond the float range keeps the default (core/ContentNumbers.h).
        if (value && NumberOf(*value, number)) core::ContentFloat(number, out, key);
    }
    // The integer as 64 bits: floating values truncated (and held to the 64-bit range),
    // unsigned values kept bit for bit, so the low bits are what a cast would keep.
    bool Integer(const char* key, uint64_t& out) {
        const json* value = Find(key);
        if (!value) return false;
        // Tested first for the same reason as in NumberOf: a value above the int64_t maximum must
        // keep its bits.
        if (value->is_number_unsigned()) {
            out = value->get<uint64_t>();
            return true;
        }
        if (value->is_number_integer()) {
            out = static_cast<uint64_t>(value->get<int64_t>());
            return true;
        }
        double number = 0;
        if (!NumberOf(*value, number)) return false;
        number = std::trunc(number);
        // The negated comparison would also catch NaN. Both limits lie inside the int64_t range,
        // since casting a floating value outside it is undefined.
        if (!(number > -9.2e18)) number = -9.2e18;
        if (number > 9.2e18) number = 9.2e18;
        out = static_cast<uint64_t>(static_cast<int64_t>(number));
        return true;
    }
    void Byte(const char* key, uint8_t& out) {
        uint64_t value = 0;
        // Keeps the low eight bits: 260 reads as 4, -1 as 255, and 3.7 is truncated to 3.
        if (Integer(key, value)) out = static_cast<uint8_t>(value & 0xFFu);
    }
    void String(const char* key, std::string& out) {
        const json* value = Find(key);
        if (!value) return;
        if (!value->is_string()) {
            ok = false;
            return;
        }
        out = value->get<std::string>();
    }
    void Bool(const char* key, bool& out) {
        const json* value = Find(key);
        if (!value) return;
        if (!value->is_boolean()) {
            ok = false;
            return;
        }
        out = value->get<bool>();
    }
    // Exactly four elements, each a number; any other form gives zeros.
    void Four(const char* key, float (&out)[4]) {
        for (float& f : out) f = 0;
        const json* value = Find(key);
        if (!value || !value->is_array() || value->size() != 4) return;
        for (size_t i = 0; i < 4; ++i) {
            double number = 0;
            // An element of the wrong type clears ok through NumberOf and so rejects the node,
            // whereas a wrong array length just leaves zeros.
            if (!NumberOf((*value)[i], number)) return;
            core::ContentFloat(number, out[i], key);
        }
    }
    // An array of exactly four numbers; anything else keeps the default colour.
    void Color(const char* key, UIColor& out) {
        const json* value = Find(key);
        if (!value || !value->is_array() || value->size() != 4) return;
        // Unlike Four, this refuses booleans, and a bad colour does not clear ok.
        for (const json& element : *value)
            if (!element.is_number()) return;
        // Converted into a temporary first, so an element out of range cannot leave the colour
        // half replaced.
        float c[4];
        for (size_t i = 0; i < 4; ++i)
            if (!core::ContentFloat((*value)[i].get<double>(), c[i], key)) return;
        out = {c[0], c[1], c[2], c[3]};
    }
};

UIEdges EdgesOf(const float (&v)[4]) { return {v[0], v[1], v[2], v[3]}; }

// These are the keys ParseWidgetNode reads for any kind. A key read there but missing here would
// be reported as ignored.
constexpr const char* kCommonKeys[] = {"name",   "kind",       "bounds",   "padding", "margin",
                                       "anchor", "visibility", "bindings", "children"};
// Indexed by kind number and used for messages, so the order must follow the cases in
// ReadKindKeys.
constexpr const char* kKindNames[] = {"Panel", "Box",   "Grid",     "Text",   "ProgressBar",
                                      "Image", "Button", "Checkbox", "Slider", "TextInput"};
// The keys each kind reads, by kind number (as ReadKindKeys reads them).
const std::vector<std::vector<const char*>>& KindKeys() {
    // The position in the outer list is the kind number. A key added to ReadKindKeys must be added
    // here too, or files that use it will draw a false warning.
    static const std::vector<std::vector<const char*>> keys = {
        {"panelBg", "panelBorder", "panelBorderThickness"},
        {"boxDirection", "boxSpacing"},
        {"gridColumns", "gridHSpacing", "gridVSpacing"},
        {"text", "textFontSize", "textColor"},
        {"progressValue", "progressBarColor", "progressBgColor"},
        {"imageTexturePath", "imageTint"},
        {"buttonText", "buttonOnClickAction"},
        {"checkboxLabel", "checkboxChecked"},
        {"sliderLabel", "sliderMin", "sliderMax", "sliderValue"},
        {"textInputLabel", "textInputValue", "textInputMaxLength"},
    };
    return keys;
}

bool Listed(const std::vector<const char*>& list, const std::string& key) {
    return std::any_of(list.begin(), list.end(), [&](const char* k) { return key == k; });
}

// A misspelt key silently takes its default, so every key the node's kind does not read is
// reported (the reader still ignores it, as before).
void ReportIgnoredKeys(const json& object, const WidgetNode& node, std::vector<std::string>& out) {
    // A kind past the end of the table is named by its number, as in "kind 12".
    const std::string kind = node.kind < std::size(kKindNames) ? kKindNames[node.kind] : "kind " + std::to_string(node.kind);
    for (const auto& item : object.items()) {
        const std::string& key = item.key();
        if (std::any_of(std::begin(kCommonKeys), std::end(kCommonKeys), [&](const char* k) { return key == k; })) continue;
        const auto& kinds = KindKeys();
        if (node.kind < kinds.size() && Listed(kinds[node.kind], key)) continue;
        // Separates a misplaced key from a misspelt one: "sliderMin" on a Text node is "not read
        // for this kind", while "sliderMn" is an "unknown key".
        const bool otherKind = std::any_of(kinds.begin(), kinds.end(), [&](const auto& list) { return Listed(list, key); });
        out.push_back("node '" + node.name + "' (" + kind + "): " +
                      (otherKind ? "key \"" + key + "\" is not read for this kind" : "unknown key \"" + key + "\""));
    }
}

// Keys that are absent leave the node's defaults alone. An unknown kind reads nothing here and is
// not an error at this stage; BuildWidget is what returns null for it.
void ReadKindKeys(KeyReader& r, WidgetNode& node) {
    switch (node.kind) {
        case 0:
            r.Color("panelBg", node.panelBackground);
            r.Color("panelBorder", node.panelBorder);
            r.Float("panelBorderThickness", node.panelBorderThickness);
            break;
        case 1:
            r.Byte("boxDirection", node.boxDirection);
            r.Float("boxSpacing", node.boxSpacing);
            break;
        case 2: {
            uint64_t columns = 0;
            // Keeps the low 32 bits: 4294967297 reads as 1, and -1 stays -1 after the round trip
            // through uint32_t.
            if (r.Integer("gridColumns", columns)) node.gridColumns = static_cast<int32_t>(static_cast<uint32_t>(columns));
            r.Float("gridHSpacing", node.gridHSpacing);
            r.Float("gridVSpacing", node.gridVSpacing);
            break;
        }
        case 3:
            r.String("text", node.text);
            r.Float("textFontSize", node.textFontSize);
            r.Color("textColor", node.textColor);
            break;
        case 4:
            r.Float("progressValue", node.progressValue);
            r.Color("progressBarColor", node.progressBarColor);
            r.Color("progressBgColor", node.progressBgColor);
            break;
        case 5:
            r.String("imageTexturePath", node.imageTexturePath);
            r.Color("imageTint", node.imageTint);
            break;
        case 6:
            r.String("buttonText", node.buttonText);
            r.String("buttonOnClickAction", node.buttonAction);
            break;
        case 7:
            r.String("checkboxLabel", node.checkboxLabel);
            r.Bool("checkboxChecked", node.checkboxChecked);
            break;
        case 8:
            r.String("sliderLabel", node.sliderLabel);
            r.Float("sliderMin", node.sliderMin);
            r.Float("sliderMax", node.sliderMax);
            r.Float("sliderValue", node.sliderValue);
            break;
        case 9: {
            r.String("textInputLabel", node.textInputLabel);
            r.String("textInputValue", node.textInputValue);
            uint64_t length = 0;
            if (r.Integer("textInputMaxLength", length)) node.textInputMaxLength = static_cast<uint32_t>(length);
            break;
        }
        default:
            break;
    }
}

// These exact spellings count as true; other text, including an empty string, "yes" or " true",
// counts as false.
bool IsBoundTrue(const std::string& text) { return text == "1" || text == "true" || text == "True" || text == "TRUE"; }

// NaN lands on the low end: a bound value always lies inside its range.
float ClampUnit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }
} // namespace

// Reads one node and then its children by recursion, with the root at depth 1. Failure is passed
// upwards: one bad or too deeply nested child makes its parent return null, and so on to the root,
// so a partly read tree is not returned.
std::unique_ptr<WidgetNode> ParseWidgetNode(const json& value, int depth, std::vector<std::string>* ignoredKeys) {
    if (!value.is_object() || depth > kMaxWidgetFileDepth) return nullptr;
    auto node = std::make_unique<WidgetNode>();
    KeyReader r{value};
    r.String("name", node->name);
    r.Byte("kind", node->kind);
    // Shared by the three calls below, which works because Four zeroes it before reading. An
    // absent key therefore gives zeros, not the values of the previous key.
    float four[4];
    r.Four("bounds", four);
    node->bounds = {four[0], four[1], four[2], four[3]};
    r.Four("padding", four);
    node->padding = EdgesOf(four);
    r.Four("margin", four);
    node->margin = EdgesOf(four);
    r.Byte("anchor", node->anchor);
    r.Byte("visibility", node->visibility);
    // Must follow the read of "kind", because the switch inside selects the keys by node->kind.
    ReadKindKeys(r, *node);
    // One test covers all the typed reads above. It comes before the key report, so a rejected
    // node adds no messages of its own.
    if (!r.ok) return nullptr;
    if (ignoredKeys) ReportIgnoredKeys(value, *node, *ignoredKeys);
    // A "bindings" value that is not an object is passed over, but inside an object one value that
    // is not a string rejects the node.
    if (const json* bindings = r.Find("bindings"); bindings && bindings->is_object()) {
        for (const auto& [property, text] : bindings->items()) {
            if (!text.is_string()) return nullptr;
            node->bindings[property] = text.get<std::string>();
        }
    }
    if (const json* children = r.Find("children"); children && children->is_array()) {
        // Ignored keys of the children go into the same list as the parent's, after them and in
        // document order of the child array.
        for (const json& child : *children) {
            std::unique_ptr<WidgetNode> parsed = ParseWidgetNode(child, depth + 1, ignoredKeys);
            if (!parsed) return nullptr;
            node->children.push_back(std::move(parsed));
        }
    }
    return node;
}

// A document without "root" still succeeds, with a null root, so the caller has to test for that.
// A "root" that is present but unreadable fails the whole document.
std::optional<WidgetFile> ParseWidgetFile(const json& document) {
    if (!document.is_object()) return std::nullopt;
    WidgetFile file;
    KeyReader r{document};
    r.Float("designWidth", file.designWidth);
    r.Float("designHeight", file.designHeight);
    if (!r.ok) return std::nullopt;
    for (const auto& item : document.items()) {
        const std::string& key = item.key();
        // The top level has its own short list of keys; those inside the root node are checked by
        // ParseWidgetNode.
        if (key != "root" && key != "designWidth" && key != "designHeight")
            file.ignoredKeys.push_back("unknown key \"" + key + "\"");
    }
    if (const json* root = r.Find("root")) {
        file.root = ParseWidgetNode(*root, 1, &file.ignoredKeys);
        if (!file.root) return std::nullopt;
    }
    return file;
}

// Builds the widget for a node and then its subtree. Bindings are appended parent first, and they
// hold raw pointers, so they must not be used after the tree is destroyed. Returns null for an
// unknown kind.
std::unique_ptr<Widget> BuildWidget(const WidgetNode& node, std::vector<WidgetBinding>& bindings) {
    std::unique_ptr<Widget> widget;
    switch (node.kind) {
        case 0: {
            auto panel = std::make_unique<PanelWidget>(node.name);
            panel->background = node.panelBackground;
            panel->borderColor = node.panelBorder;
            panel->borderThickness = node.panelBorderThickness;
            widget = std::move(panel);
            break;
        }
        case 1: {
            auto box = std::make_unique<BoxWidget>(node.boxDirection, node.name);
            box->spacing = node.boxSpacing;
            widget = std::move(box);
            break;
        }
        case 2: {
            // A column count of 0 becomes 1, so the grid is not built with zero columns.
            const uint32_t columns = node.gridColumns == 0 ? 1u : static_cast<uint32_t>(node.gridColumns);
            widget = std::make_unique<GridWidget>(columns, node.gridHSpacing, node.gridVSpacing, node.name);
            break;
        }
        case 3: {
            auto text = std::make_unique<TextWidget>(node.text, node.name);
            text->fontSize = node.textFontSize;
            text->color = node.textColor;
            widget = std::move(text);
            break;
        }
        case 4: {
            auto bar = std::make_unique<ProgressBarWidget>(node.name);
            // The stored value is held to 0..1: 1.5 becomes 1 and -0.2 becomes 0.
            // ApplyWidgetBindings applies the same limit to bound values.
            bar->value = ClampUnit(node.progressValue);
            bar->barColor = node.progressBarColor;
            bar->backgroundColor = node.progressBgColor;
            widget = std::move(bar);
            break;
        }
        case 5: {
            auto image = std::make_unique<ImageWidget>(node.name);
            image->texturePath = node.imageTexturePath;
            image->tint = node.imageTint;
            widget = std::move(image);
            break;
        }
        case 6:
            // The node's buttonAction is not passed on here; WidgetLayer::Show collects it from
            // the node tree by button name.
            widget = std::make_unique<ButtonWidget>(node.buttonText, node.name);
            break;
        case 7: {
            auto checkbox = std::make_unique<CheckboxWidget>(node.name);
            checkbox->label = node.checkboxLabel;
            checkbox->checked = node.checkboxChecked;
            widget = std::move(checkbox);
            break;
        }
        case 8: {
            auto slider = std::make_unique<SliderWidget>(node.name);
            slider->label = node.sliderLabel;
            slider->min = node.sliderMin;
            slider->max = node.sliderMax;
            // The limits and a starting value are in place before SetValue runs, so it works on a
            // slider that already holds this node's range.
            slider->value = node.sliderMin;
            slider->SetValue(node.sliderValue);
            widget = std::move(slider);
            break;
        }
        case 9: {
            auto input = std::make_unique<TextInputWidget>(node.textInputLabel, node.name);
            // Set before the text goes in, so the node's own limit is already in place when
            // SetValue is called.
            input->maxLength = node.textInputMaxLength;
            input->SetValue(node.textInputValue);
            widget = std::move(input);
            break;
        }
        default:
            return nullptr;
    }
    widget->SetBounds(node.bounds);
    widget->padding = node.padding;
    widget->margin = node.margin;
    widget->anchor = node.anchor;
    widget->visibility = node.visibility;
    // The kind is stored beside the pointer because ApplyWidgetBindings uses it to choose a
    // static_cast. Moving the unique_ptr into a parent later does not move the widget, so the
    // pointer stays good.
    if (!node.bindings.empty()) bindings.push_back({widget.get(), node.kind, node.bindings});
    for (const auto& child : node.children) {
        std::unique_ptr<Widget> built = BuildWidget(*child, bindings);
        // A child of unknown kind is left out together with its subtree, while its siblings are
        // kept.
        if (built) widget->AddChild(std::move(built));
    }
    return widget;
}

// Replaces each closed {{key}} with the resolver's text: "HP {{ hp }}/{{max}}" with hp 40 and max
// 100 gives "HP 40/100". An unbound property gives an empty string, and without a resolver the
// placeholders vanish.
std::string ExpandBindingTemplate(const WidgetBinding& binding, const std::string& property,
                                  const WidgetValueResolver& resolver) {
    const auto it = binding.bindings.find(property);
    if (it == binding.bindings.end()) return {};
    const std::string& t = it->second;
    std::string out;
    size_t pos = 0;
    // The size test comes first because size() - 2 is unsigned and would wrap round for shorter
    // text.
    while (t.size() >= 2 && pos <= t.size() - 2) {
        const size_t open = t.find("{{", pos);
        if (open == std::string::npos) break;
        // Leaves the loop when too few characters follow the "{{" to hold a closing "}}".
        if (open + 2 > t.size() - 2) break;
        const size_t close = t.find("}}", open + 2);
        if (close == std::string::npos) break;
        // Literal text is copied only once the closing braces are found. If the loop breaks
        // earlier, pos still stands before that text, and the final append copies it with its
        // unclosed "{{" unchanged.
        out.append(t, pos, open - pos);
        // Trims spaces and tabs from both ends of the key, so "{{ hp }}" and "{{hp}}" ask for the
        // same value. "{{ }}" asks for an empty key.
        size_t first = open + 2, last = close;
        while (first < last && (t[first] == ' ' || t[first] == '\t')) ++first;
        while (last > first && (t[last - 1] == ' ' || t[last - 1] == '\t')) --last;
        if (resolver) out += resolver(t.substr(first, last - first));
        pos = close + 2;
    }
    if (pos < t.size()) out.append(t, pos, std::string::npos);
    return out;
}

// Reads a leading number and ignores what follows it, so "75%" gives 75, while "abc" gives no
// value.
std::optional<float> ReadBindingNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // strtof needs a terminating null, which a string_view does not promise.
    const std::string copy(text);
    // strtof does not clear errno on success, so an old ERANGE would otherwise look like a failure
    // of this call.
    errno = 0;
    char* end = nullptr;
    const float value = std::strtof(copy.c_str(), &end);
    if (end == copy.c_str() || errno == ERANGE) return std::nullopt;
    return value;
}

// Writes the bound properties that the widget's kind supports; other property names have no
// effect. The casts rely on binding.kind being the kind the widget was built with, as BuildWidget
// records it.
void ApplyWidgetBindings(const WidgetBinding& binding, const WidgetValueResolver& resolver) {
    Widget* widget = binding.widget;
    if (!widget) return;
    auto bound = [&](const char* property) { return binding.bindings.count(property) != 0; };
    switch (binding.kind) {
        case 3:
            if (bound("text")) static_cast<TextWidget*>(widget)->text = ExpandBindingTemplate(binding, "text", resolver);
            break;
        case 9:
            if (bound("text"))
                static_cast<TextInputWidget*>(widget)->SetValue(ExpandBindingTemplate(binding, "text", resolver));
            break;
        case 4:
            if (bound("value")) {
                // Text that does not start with a number leaves the bar at its previous value.
                if (const auto number = ReadBindingNumber(ExpandBindingTemplate(binding, "value", resolver)))
                    static_cast<ProgressBarWidget*>(widget)->value = ClampUnit(*number);
            }
            break;
        case 8:
            if (bound("value")) {
                if (const auto number = ReadBindingNumber(ExpandBindingTemplate(binding, "value", resolver)))
                    static_cast<SliderWidget*>(widget)->SetValue(*number);
            }
            break;
        case 7:
            if (bound("checked")) {
                auto* checkbox = static_cast<CheckboxWidget*>(widget);
                const bool state = IsBoundTrue(ExpandBindingTemplate(binding, "checked", resolver));
                // Bindings are applied again on each draw, so onChanged is called only when the
                // state really changes. A key without a value expands to empty text and unchecks
                // the box.
                if (state != checkbox->checked) {
                    checkbox->checked = state;
                    if (checkbox->onChanged) checkbox->onChanged(state);
                }
            }
            break;
        default:
            break;
    }
}

} // namespace nyra::ui
