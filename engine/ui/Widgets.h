// The ten general widget kinds (numbered as in widget files). Every field is public: owners set
// texts, colours, sizes, bounds and visibility directly. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "ui/Widget.h"

namespace nyra::ui {

// A given panel keeps its bounds (absolute canvas coordinates); children with bounds are laid
// out at theirs, the others fill the content rectangle.
class PanelWidget : public Widget {
public:
    explicit PanelWidget(std::string name) : Widget(std::move(name)) {}
    void Layout(const UIRect& offered) override;
    void Draw(UIDrawContext& ctx) override;

    UIColor background{0, 0, 0, 0};
    UIColor borderColor{1, 1, 1, 1};
    float borderThickness = 0;
};

// Equal shares along the direction for every child that is not collapsed.
class BoxWidget : public Widget {
public:
    static constexpr uint8_t kHorizontal = 0;
    static constexpr uint8_t kVertical = 1;
    BoxWidget(uint8_t direction, std::string name) : Widget(std::move(name)), direction(direction) {}
    void Layout(const UIRect& offered) override;

    uint8_t direction = kHorizontal;  // 0 horizontal, any other value vertical
    float spacing = 0;
};

// Cells row by row, columns x ceil(n / columns).
class GridWidget : public Widget {
public:
    GridWidget(uint32_t columns, float horizontalSpacing, float verticalSpacing, std::string name)
        : Widget(std::move(name)), columns(columns < 1 ? 1 : columns), horizontalSpacing(horizontalSpacing),
          verticalSpacing(verticalSpacing) {}
    void Layout(const UIRect& offered) override;

    uint32_t columns = 1;  // at least 1
    float horizontalSpacing = 0;
    float verticalSpacing = 0;
};

class TextWidget : public Widget {
public:
    TextWidget(std::string text, std::string name) : Widget(std::move(name)), text(std::move(text)) {}
    void Draw(UIDrawContext& ctx) override;

    std::string text;
    float fontSize = 16;
    UIColor color{1, 1, 1, 1};
    bool centered = false;
};

// The fill is value x the width, unclamped.
class ProgressBarWidget : public Widget {
public:
    explicit ProgressBarWidget(std::string name) : Widget(std::move(name)) {}
    void Draw(UIDrawContext& ctx) override;

    float value = 0;
    UIColor barColor{0, 1, 0, 1};
    UIColor backgroundColor{0.2f, 0.2f, 0.2f, 1};
};

// Without a texture handle it draws a magenta placeholder.
class ImageWidget : public Widget {
public:
    explicit ImageWidget(std::string name) : Widget(std::move(name)) {}
    void Draw(UIDrawContext& ctx) override;
    ImageWidget* AsImage() override { return this; }

    uint64_t texture = 0;
    std::string texturePath;
    UIColor tint{1, 1, 1, 1};
    float uvOrigin[2] = {0, 0};
    float uvSize[2] = {1, 1};
};

class ButtonWidget : public Widget {
public:
    ButtonWidget(std::string label, std::string name) : Widget(std::move(name)), label(std::move(label)) {}
    void Draw(UIDrawContext& ctx) override;
    ButtonWidget* AsButton() override { return this; }
    void SetOnClick(std::function<void()> callback) { onClick = std::move(callback); }

    std::string label;
    std::function<void()> onClick;
    bool hovered = false;
    bool pressed = false;
};

class CheckboxWidget : public Widget {
public:
    explicit CheckboxWidget(std::string name) : Widget(std::move(name)) {}
    void Draw(UIDrawContext& ctx) override;

    std::string label;
    bool checked = false;
    std::function<void(bool)> onChanged;
};

class SliderWidget : public Widget {
public:
    explicit SliderWidget(std::string name) : Widget(std::move(name)) {}
    void Draw(UIDrawContext& ctx) override;
    // Clamps to [min, max]; a change calls onChanged with the new value.
    void SetValue(float v);

    std::string label;
    float value = 0;
    float min = 0;
    float max = 0;
    std::function<void(float)> onChanged;
};

class TextInputWidget : public Widget {
public:
    TextInputWidget(std::string label, std::string name) : Widget(std::move(name)), label(std::move(label)) {}
    void Draw(UIDrawContext& ctx) override;
    // Keeps the first maxLength bytes of a longer text.
    void SetValue(std::string s);

    std::string label;
    std::string value;
    uint32_t maxLength = 256;
};

} // namespace nyra::ui
