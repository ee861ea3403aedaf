/*
 * Keeps the widget documents that are on screen and carries values in and clicks out. Show reads
 * and builds a document, gathers its button actions and loads its images before adding it to
 * m_Documents and to m_Shown, which fixes the stacking order. Draw applies bindings from the
 * values given to SetValue, then lays out and draws the documents from first shown to last.
 * HandlePointer searches them in the opposite order and records clicks, which ConsumeClick hands
 * out.
 */
#include "ui/WidgetLayer.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/ContentNumbers.h"
#include "core/InputSystem.h"
#include "core/Log.h"
#include "core/VirtualFileSystem.h"
#include "ui/Widgets.h"

namespace nyra::ui {
namespace {
// Depth-first with a stack: among siblings the last is visited first.
template <typename Node, typename Visit>
void VisitWithStack(Node* root, Visit&& visit) {
    // The root must not be null, because it is dereferenced as soon as it is popped.
    std::vector<Node*> stack{root};
    while (!stack.empty()) {
        Node* node = stack.back();
        stack.pop_back();
        visit(*node);
        for (const auto& child : node->children) stack.push_back(child.get());
    }
}
} // namespace

bool WidgetLayer::Show(const std::string& path) {
    // A document already shown counts as success; it is neither read again nor moved to the front.
    if (m_Documents.count(path)) return true;
    // A content path: the file system refuses one that leaves the content roots.
    const std::optional<std::vector<uint8_t>> bytes = core::VirtualFileSystem::Get().ReadFile(path);
    if (!bytes) {
        LogAsset.Warn("Widget {}: {}", path, "not found");
        return false;
    }
    std::string storage;
    const std::string_view text = core::ContentJsonText(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), storage);
    const nlohmann::json json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    std::optional<WidgetFile> file;
    {
        const core::ContentNumberScope numbers(LogAsset, "Widget", path);
        if (json.is_object()) file = ParseWidgetFile(json);
    }
    if (!file) {
        LogAsset.Warn("Widget {}: {}", path, "not a widget file");
        return false;
    }
    for (const std::string& ignored : file->ignoredKeys) LogAsset.Warn("Widget {}: {} (ignored)", path, ignored);
    auto document = std::make_unique<WidgetDocument>();
    if (file->root) document->root = BuildWidget(*file->root, document->bindings);
    // Reached both when the file has no "root" and when the root's kind is unknown to BuildWidget.
    if (!document->root) {
        LogAsset.Warn("Widget {}: it has no root widget", path);
        return false;
    }
    // Siblings are visited last to first and a later visit overwrites, so of two sibling buttons
    // with the same name and an action each, the earlier one in the file decides.
    VisitWithStack(file->root.get(), [&](const WidgetNode& node) {
        if (node.kind == static_cast<uint8_t>(WidgetKind::Button) && !node.buttonAction.empty())
            document->actions[node.name] = node.buttonAction;
    });
    LoadImages(document->root.get());
    // Added only after the steps that can fail, and to both containers together: HandlePointer and
    // Draw look up m_Shown paths with at(), which throws for a missing one.
    m_Documents[path] = std::move(document);
    m_Shown.push_back(path);
    return true;
}

void WidgetLayer::Hide(const std::string& path) {
    if (!m_Documents.erase(path)) return;
    m_Shown.erase(std::remove(m_Shown.begin(), m_Shown.end(), path), m_Shown.end());
}

void WidgetLayer::SetValue(const std::string& key, std::string text) { m_Values[key] = std::move(text); }

// Asking removes the click, so a second call returns false until the button is pressed again.
bool WidgetLayer::ConsumeClick(const std::string& text) { return m_Clicked.erase(text) != 0; }

const WidgetDocument* WidgetLayer::FindDocument(const std::string& path) const {
    const auto it = m_Documents.find(path);
    return it == m_Documents.end() ? nullptr : it->second.get();
}

void WidgetLayer::LoadImages(Widget* root) {
    // Without a loader the images keep the texture and coordinates they were built with.
    if (!root || !m_ImageLoader) return;
    VisitWithStack(root, [&](Widget& widget) {
        ImageWidget* image = widget.AsImage();
        if (!image || image->texturePath.empty()) return;
        UIImageUV uv;
        const uint64_t handle = m_ImageLoader(image->texturePath, uv);
        if (handle == 0) {
            LogAsset.Warn("Widget image {} did not load", image->texturePath);
            return;
        }
        image->texture = handle;
        image->uvOrigin[0] = uv.u;
        image->uvOrigin[1] = uv.v;
        image->uvSize[0] = uv.du;
        image->uvSize[1] = uv.dv;
    });
}

void WidgetLayer::HandlePointer(const core::InputSystem& input, const CanvasMapping& mapping) {
    if (m_Shown.empty()) return;
    const bool down = !input.IsCaptured() && input.IsMouseButtonDown(core::MouseButton::Left);
    // Acts on the change from up to down, so holding the button gives one click. Captured input
    // counts as up.
    const bool fresh = down && !m_PointerWasDown;
    m_PointerWasDown = down;
    if (!fresh) return;
    float x = 0, y = 0;
    MapToCanvas(mapping, input.GetMouseX(), input.GetMouseY(), x, y);
    // The last shown document is drawn on top, so it is tested first.
    for (size_t i = m_Shown.size(); i-- > 0;) {
        WidgetDocument& document = *m_Documents.at(m_Shown[i]);
        Widget* hit = HitTest(document.root.get(), x, y);
        if (!hit) continue;
        if (ButtonWidget* button = hit->AsButton()) {
            // The button's name and its action are both recorded, so ConsumeClick can be asked for
            // either.
            m_Clicked.insert(button->name);
            const auto action = document.actions.find(button->name);
            if (action != document.actions.end()) m_Clicked.insert(action->second);
            // A copy: the callback may hide the document that holds the button.
            if (std::function<void()> onClick = button->onClick) onClick();
        }
        // The first document hit takes the press, even where the widget is not a button. Returning
        // here also avoids using the document after a callback that may have hidden it.
        return;
    }
}

void WidgetLayer::Draw(UIDrawContext& ctx) {
    if (m_Shown.empty()) return;
    if (!m_ResolverInstalled) {
        // Keys without a value resolve to empty text. The lambda captures this, so the layer must
        // stay at the same address once it is installed.
        m_Resolver = [this](const std::string& key) {
            const auto it = m_Values.find(key);
            return it == m_Values.end() ? std::string() : it->second;
        };
        m_ResolverInstalled = true;
    }
    for (const std::string& path : m_Shown) {
        WidgetDocument& document = *m_Documents.at(path);
        // Bindings come before layout and drawing, so both work with this frame's values.
        for (const WidgetBinding& binding : document.bindings) ApplyWidgetBindings(binding, m_Resolver);
        document.root->Layout({0, 0, kCanvasWidth, kCanvasHeight});
        document.root->Draw(ctx);
    }
}

} // namespace nyra::ui
