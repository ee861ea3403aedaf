// The widget files that scripts show on top of the screens: each file is read once when it is
// shown and kept as a built tree until it is hidden; every frame the layer feeds the trees'
// bindings from the values scripts set, lays them out and draws them after the screens, and
// records clicks on their buttons (by name and by action) for scripts to poll.
//
//   layer.SetImageLoader(loader);                    // once, by the engine
//   layer.Show("UI/hud.widget.json");                // a content path
//   layer.HandlePointer(input, mapping);             // once a frame, before drawing
//   layer.Draw(ctx);                                 // after the screens
//   if (layer.ConsumeClick("Start")) ...
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ui/CanvasMapping.h"
#include "ui/SpriteAtlas.h"
#include "ui/WidgetFile.h"

namespace nyra::core {
class InputSystem;
}

namespace nyra::ui {

// One shown file.
struct WidgetDocument {
    std::unique_ptr<Widget> root;
    std::vector<WidgetBinding> bindings;
    std::unordered_map<std::string, std::string> actions;  // button name -> its action
};

// (image path, uv in and out) -> texture handle, 0 when the image did not load.
using WidgetImageLoader = std::function<uint64_t(const std::string& path, UIImageUV& uv)>;

class WidgetLayer {
public:
    // True when the file is shown afterwards (also when it already was). False with one Asset
    // warning: "Widget {path}: not found", "...: not a widget file", "...: it has no root widget".
    bool Show(const std::string& path);
    // Removes the document; a path not shown changes nothing.
    void Hide(const std::string& path);
    void SetValue(const std::string& key, std::string text);
    // True once per recorded name or action; the entry is then gone.
    bool ConsumeClick(const std::string& text);
    void SetImageLoader(WidgetImageLoader loader) { m_ImageLoader = std::move(loader); }
    // Resolves the textures of the tree's Image widgets (a failed one draws its placeholder).
    void LoadImages(Widget* root);

    // The pointer step: on a fresh left press (capture clear) the topmost document under the
    // pointer is hit-tested; a button there records its name and action. Nothing while no
    // document is shown.
    void HandlePointer(const core::InputSystem& input, const CanvasMapping& mapping);
    // Bindings, layout and drawing of every shown document, first shown lowest.
    void Draw(UIDrawContext& ctx);

    const std::vector<std::string>& Shown() const { return m_Shown; }
    const WidgetDocument* FindDocument(const std::string& path) const;

private:
    std::unordered_map<std::string, std::unique_ptr<WidgetDocument>> m_Documents;
    std::vector<std::string> m_Shown;
    std::unordered_map<std::string, std::string> m_Values;
    std::unordered_set<std::string> m_Clicked;
    WidgetValueResolver m_Resolver;
    bool m_ResolverInstalled = false;
    WidgetImageLoader m_ImageLoader;
    bool m_PointerWasDown = false;
};

} // namespace nyra::ui
