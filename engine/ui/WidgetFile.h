// Widget files: JSON documents that describe one widget tree, with bindings from widget
// properties to named text values that scripts set at run time.
//
//   std::optional<WidgetFile> file = ParseWidgetFile(json);      // every key defaulted
//   std::vector<WidgetBinding> bindings;
//   std::unique_ptr<Widget> root = BuildWidget(*file->root, bindings);
//   for (const WidgetBinding& b : bindings) ApplyWidgetBindings(b, resolver);  // every frame
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ui/Widget.h"

namespace nyra::ui {

// A file nesting deeper than this is refused (parsing, layout and drawing recurse).
inline constexpr int kMaxWidgetFileDepth = 64;

// One node description with every key defaulted.
struct WidgetNode {
    std::string name = "Widget";
    uint8_t kind = 0;
    UIRect bounds;
    UIEdges padding;
    UIEdges margin;
    uint8_t anchor = 0;
    uint8_t visibility = 0;
    UIColor panelBackground{0, 0, 0, 0};
    UIColor panelBorder{1, 1, 1, 1};
    float panelBorderThickness = 0;
    uint8_t boxDirection = 0;
    float boxSpacing = 0;
    int32_t gridColumns = 2;
    float gridHSpacing = 0;
    float gridVSpacing = 0;
    std::string text;
    float textFontSize = 16;
    UIColor textColor{1, 1, 1, 1};
    float progressValue = 0;
    UIColor progressBarColor{0, 1, 0, 1};
    UIColor progressBgColor{0.2f, 0.2f, 0.2f, 1};
    std::string imageTexturePath;
    UIColor imageTint{1, 1, 1, 1};
    std::string buttonText = "Button";
    std::string buttonAction;
    std::string checkboxLabel = "Checkbox";
    bool checkboxChecked = false;
    std::string sliderLabel = "Slider";
    float sliderMin = 0;
    float sliderMax = 1;
    float sliderValue = 0;
    std::string textInputLabel;
    std::string textInputValue;
    uint32_t textInputMaxLength = 256;
    std::map<std::string, std::string> bindings;  // property name -> template
    std::vector<std::unique_ptr<WidgetNode>> children;
};

struct WidgetFile {
    std::unique_ptr<WidgetNode> root;  // absent without a "root" key
    float designWidth = 1920;          // read, not used: trees lay out on the 1920 x 1080 canvas
    float designHeight = 1080;
    // Keys the reader ignored, in document order, one text each: a key no widget file knows
    // (node 'Panel' (Panel): unknown key "panelBackground") or one of another kind
    // (node 'Title' (Text): key "panelBg" is not read for this kind).
    std::vector<std::string> ignoredKeys;
};

// One bound widget of a built tree; lives as long as the tree it points into.
struct WidgetBinding {
    Widget* widget = nullptr;
    uint8_t kind = 0;
    std::map<std::string, std::string> bindings;
};

// A key's text, or "" when it has none.
using WidgetValueResolver = std::function<std::string(const std::string& key)>;

// The file description of a parsed JSON object; empty when the document is not a widget file:
// not an object, a key of the wrong JSON type, or nodes nested deeper than kMaxWidgetFileDepth.
std::optional<WidgetFile> ParseWidgetFile(const nlohmann::json& document);
// One node with its children; null on the same faults. `depth` is the node's nesting level;
// the keys it ignores are appended to `ignoredKeys` when given.
std::unique_ptr<WidgetNode> ParseWidgetNode(const nlohmann::json& node, int depth = 1,
                                            std::vector<std::string>* ignoredKeys = nullptr);

// The widget tree of a node, appending its binding records (document order, parents first);
// null for a kind of 10 or above, whose subtree is dropped.
std::unique_ptr<Widget> BuildWidget(const WidgetNode& node, std::vector<WidgetBinding>& bindings);

// Writes the bound properties of one record into its widget.
void ApplyWidgetBindings(const WidgetBinding& binding, const WidgetValueResolver& resolver);
// The template of `property` with every "{{ key }}" replaced by the key's text; "" when the
// property is not bound.
std::string ExpandBindingTemplate(const WidgetBinding& binding, const std::string& property,
                                  const WidgetValueResolver& resolver);
// A bound text read as a number: leading white space, then the longest number prefix (decimal,
// 0x hexadecimal, inf, infinity, nan); empty when nothing was read or it is out of float range.
std::optional<float> ReadBindingNumber(std::string_view text);

} // namespace nyra::ui
