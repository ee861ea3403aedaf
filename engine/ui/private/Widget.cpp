/*
 * Gives the widget tree its shared behaviour: parents own their children, Layout passes rectangles
 * down, Draw paints in child order, and HitTest searches the same tree for the widget under a
 * point.
 */
#include "ui/Widget.h"

namespace nyra::ui {
namespace {
// Process-wide and main-thread only, like the trees themselves.
int32_t g_NextWidgetId = 1;
} // namespace

Widget::Widget(std::string widgetName) : id(g_NextWidgetId++), name(std::move(widgetName)) {}

Widget::~Widget() = default;

UIRect Inset(const UIRect& r, const UIEdges& e) {
    return {r.x + e.left, r.y + e.top, r.w - e.left - e.right, r.h - e.top - e.bottom};
}

Widget* Widget::AddChild(std::unique_ptr<Widget> child) {
    if (!child) return nullptr;
    child->parent = this;
    children.push_back(std::move(child));
    return children.back().get();
}

void Widget::Layout(const UIRect& offered) {
    rect = Inset(offered, margin);
    // Margin shrinks the widget's own rect, while padding shrinks just the area offered to its
    // children.
    LayoutChildren(Inset(rect, padding));
}

void Widget::LayoutChildren(const UIRect& content) {
    for (const auto& child : children)
        if (child->visibility != kCollapsed) child->Layout(content);
}

void Widget::Draw(UIDrawContext& ctx) {
    if (!IsDrawn()) return;
    DrawChildren(ctx);
}

void Widget::DrawChildren(UIDrawContext& ctx) {
    for (const auto& child : children) child->Draw(ctx);
}

Widget* HitTest(Widget* root, float x, float y) {
    if (!root || root->visibility != kVisible) return nullptr;
    // Later children are drawn over earlier ones, so the search runs backwards. Children come
    // before the parent's own rect test, so one lying outside that rect can still be hit.
    for (auto it = root->children.rbegin(); it != root->children.rend(); ++it)
        if (Widget* hit = HitTest(it->get(), x, y)) return hit;
    const UIRect& r = root->rect;
    if (x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h) return root;
    return nullptr;
}

} // namespace nyra::ui
