// The engine's UI font step: the bake size from the display scale, then the compiled-in font
// (unless "--system-font") and, while no font is loaded, the host's system fonts in order.
// Main thread, at start-up.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace nyra::app {

struct UiFontSize {
    float pixelHeight = 64;  // 64 x the display scale
    int atlasSize = 1024;    // enough for the 95 glyphs, 4096 at most
};
UiFontSize ChooseUiFontSize(float displayScale);

// The fonts tried after the bundled one: DejaVu Sans (fonts-dejavu-core), then Liberation Sans
// (fonts-liberation2).
const std::vector<std::string>& SystemUiFontPaths();

// What the step asks of the renderer (Renderer::LoadFontFromMemory of the bundled font,
// Renderer::LoadFont of a file); each true when the renderer then holds a font.
struct UiFontLoader {
    std::function<bool(const UiFontSize&)> loadBundled;
    std::function<bool(const std::string& path, const UiFontSize&)> loadFile;
};

// Logs "UI font: bundled ..." on success of the bundled font, the fallback warnings otherwise.
// True when a font was loaded.
bool LoadUiFont(const UiFontLoader& loader, const UiFontSize& size, bool systemFontOnly,
                const std::vector<std::string>& systemPaths);

} // namespace nyra::app
