// The retained-mode widget tree: rectangular widgets that screens build in code (and widget
// files describe), laid out every frame on the 1920 x 1080 canvas and drawn into the frame's
// UIDrawContext. Widgets read no input and hold no focus; owners change their public fields.
//
//   auto root = std::make_unique<PanelWidget>("Root");
//   TextWidget* label = static_cast<TextWidget*>(root->AddChild(std::make_unique<TextWidget>("Hi", "Label")));
//   root->Layout({0, 0, 1920, 1080});
//   root->Draw(ctx);
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rhi/UIDrawContext.h"

namespace nyra::ui {

class ButtonWidget;
class ImageWidget;

// Insets in the order top, right, bottom, left.
struct UIEdges {
    float top = 0, right = 0, bottom = 0, left = 0;
};

// The kind numbers of widget files.
enum class WidgetKind : uint8_t {
    Panel = 0,
    Box = 1,
    Grid = 2,
    Text = 3,
    ProgressBar = 4,
    Image = 5,
    Button = 6,
    Checkbox = 7,
    Slider = 8,
    TextInput = 9,
};

// Visibility values: 1 hidden (laid out, not drawn or hit); 2 collapsed (in addition skipped by
// the parent's layout). Any other value but 0 behaves like hidden.
inline constexpr uint8_t kVisible = 0;
inline constexpr uint8_t kHidden = 1;
inline constexpr uint8_t kCollapsed = 2;

class Widget {
public:
    // Draws its id from the process-wide counter (1, 2, ...; never reused).
    explicit Widget(std::string name);
    virtual ~Widget();
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    // Lays the widget and its subtree out within the rectangle its parent offers.
    virtual void Layout(const UIRect& offered);
    // Appends the widget's commands, then its children's; nothing unless visible.
    virtual void Draw(UIDrawContext& ctx);
    virtual ButtonWidget* AsButton() { return nullptr; }
    virtual ImageWidget* AsImage() { return nullptr; }

    // Takes the child over and returns it; null adds nothing.
    Widget* AddChild(std::unique_ptr<Widget> child);
    // Gives the widget bounds: kept for the Panel layout and copied into rect.
    void SetBounds(const UIRect& given) {
        bounds = given;
        rect = given;
    }
    bool HasBounds() const { return bounds.w > 0.0f && bounds.h > 0.0f; }

    int32_t id = 0;
    std::string name;
    UIRect bounds;  // as given by the owner; zero when none
    UIRect rect;    // the last layout's rectangle (the bounds until the first layout)
    UIEdges padding;
    UIEdges margin;
    uint8_t anchor = 0;  // stored and copied; nothing lays out by it
    uint8_t visibility = kVisible;
    Widget* parent = nullptr;
    std::vector<std::unique_ptr<Widget>> children;

protected:
    bool IsDrawn() const { return visibility == kVisible; }
    void LayoutChildren(const UIRect& content);
    void DrawChildren(UIDrawContext& ctx);
};

UIRect Inset(const UIRect& rect, const UIEdges& edges);

// The deepest, last drawn visible widget whose last laid-out rectangle contains the canvas
// point (edges included); null for a null or invisible root or when nothing is hit.
Widget* HitTest(Widget* root, float x, float y);

} // namespace nyra::ui
