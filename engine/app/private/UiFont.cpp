/*
 * Picks the UI font's bake size from the display scale and loads the font through the caller's
 * callbacks. The bundled font goes first unless systemFontOnly is set, then the given paths in
 * order until one loads.
 */
#include "app/UiFont.h"

#include "core/Log.h"
#include "rhi/Font.h"

namespace nyra::app {

UiFontSize ChooseUiFontSize(float displayScale) {
    UiFontSize size;
    // A scale of 1.5 gives 96 pixels, and the atlas size is then chosen for that height.
    size.pixelHeight = 64.0f * displayScale;
    size.atlasSize = ui::ChooseFontAtlasSize(size.pixelHeight);
    return size;
}

const std::vector<std::string>& SystemUiFontPaths() {
    static const std::vector<std::string> paths = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
    };
    return paths;
}

bool LoadUiFont(const UiFontLoader& loader, const UiFontSize& size, bool systemFontOnly,
                const std::vector<std::string>& systemPaths) {
    bool loaded = false;
    if (!systemFontOnly) {
        // An unset callback counts as a failed load and is not called.
        loaded = loader.loadBundled && loader.loadBundled(size);
        if (loaded) {
            const ui::BundledFont bundled = ui::GetBundledUIFont();
            LogRendering.Info("UI font: bundled {} ({} KB, {}px bake, {} atlas)", bundled.name, bundled.size / 1024,
                              static_cast<int>(size.pixelHeight), size.atlasSize);
        } else {
            LogRendering.Warn("Bundled UI font failed to bake; trying system fonts");
        }
    }
    for (const std::string& path : systemPaths) {
        // Tested before each path, so a loaded bundled font skips the whole list.
        if (loaded) break;
        loaded = loader.loadFile && loader.loadFile(path, size);
    }
    if (!loaded) LogRendering.Warn("No font could be loaded; UI text will not render on this host");
    return loaded;
}

} // namespace nyra::app
