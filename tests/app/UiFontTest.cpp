// The engine's UI font step: the bake size from the display scale and the order in which the
// bundled font and the system fonts are tried, with the lines each outcome logs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/UiFont.h"
#include "support/TestSupport.h"

using namespace nyra::app;

TEST(UiFont, BakeSizeFollowsTheDisplayScale) {
    struct Case {
        float scale, pixelHeight;
        int atlas;
    };
    // The font is baked at 64 pixels per unit of scale, while the atlas sizes are powers of two:
    // 1.5 gives 96 pixels but still 1024. At scale 100 the height goes on to 6400 and the atlas
    // stops at 4096.
    const Case cases[] = {{1, 64, 1024}, {2, 128, 2048}, {1.5f, 96, 1024}, {0.5f, 32, 512}, {100, 6400, 4096}};
    for (const Case& c : cases) {
        const UiFontSize size = ChooseUiFontSize(c.scale);
        EXPECT_FLOAT_EQ(size.pixelHeight, c.pixelHeight) << c.scale;
        EXPECT_EQ(size.atlasSize, c.atlas) << c.scale;
    }
}

TEST(UiFont, SystemFontsAreDejaVuThenLiberation) {
    const std::vector<std::string>& paths = SystemUiFontPaths();
    ASSERT_EQ(paths.size(), 2u);
    // The order counts, because LoadUiFont tries a list from the front and stops at the first font
    // that loads.
    EXPECT_EQ(paths[0], "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    EXPECT_EQ(paths[1], "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf");
}

TEST(UiFont, TriesTheBundledFontThenEachSystemFontUntilOneLoads) {
    struct Case {
        const char* what;
        bool systemOnly;
        bool bundledLoads;
        std::vector<std::string> loadable;  // system fonts that load
        std::vector<std::string> tried;     // in order; "bundled" for the compiled-in font
        bool loaded;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    };
    // Made-up paths handed to LoadUiFont, so the result does not depend on the fonts installed on
    // the host.
    const std::vector<std::string> paths = {"/fonts/a.ttf", "/fonts/b.ttf"};
    // The first row could load a system font but stops at the bundled one, and --system-font has a
    // bundled font that would load but is never asked. In the second, a.ttf fails and b.ttf loads,
    // so the fallback is logged but not the final failure.
    const std::vector<Case> cases = {
        {"bundled", false, true, {"/fonts/a.ttf"}, {"bundled"}, true,
         {"[Rendering] UI font: bundled DejaVuSans.ttf (741 KB, 64px bake, 1024 atlas)"}, {"Bundled UI font failed", "No font"}},
        {"bundled fails", false, false, {"/fonts/b.ttf"}, {"bundled", "/fonts/a.ttf", "/fonts/b.ttf"}, true,
         {"[Rendering] Bundled UI font failed to bake; trying system fonts"}, {"No font could be loaded"}},
        {"--system-font", true, true, {"/fonts/a.ttf"}, {"/fonts/a.ttf"}, true, {}, {"UI font: bundled", "Bundled UI font"}},
        {"nothing loads", true, true, {}, {"/fonts/a.ttf", "/fonts/b.ttf"}, false,
         {"[Rendering] No font could be loaded; UI text will not render on this host"}, {}},
    };
    for (const Case& c : cases) {
        nyra::test::LogCapture log;
        std::vector<std::string> tried;
        UiFontLoader loader;
        // The fake loaders bake nothing: they note the attempt and return the outcome the row asks
        // for.
        loader.loadBundled = [&](const UiFontSize&) {
            tried.push_back("bundled");
            return c.bundledLoads;
        };
        loader.loadFile = [&](const std::string& path, const UiFontSize& size) {
            // Scale 1 gives 64 and 1024, and each system font tried must get that size unchanged.
            EXPECT_FLOAT_EQ(size.pixelHeight, 64);
            EXPECT_EQ(size.atlasSize, 1024);
            tried.push_back(path);
            return std::find(c.loadable.begin(), c.loadable.end(), path) != c.loadable.end();
        };
        EXPECT_EQ(LoadUiFont(loader, ChooseUiFontSize(1), c.systemOnly, paths), c.loaded) << c.what;
        // Compares the whole list, so a font tried twice, out of order or after a success fails
        // the row.
        EXPECT_EQ(tried, c.tried) << c.what;
        for (const std::string& line : c.lines) EXPECT_TRUE(log.Contains(line)) << c.what << ": " << line;
        for (const std::string& text : c.absent) EXPECT_FALSE(log.Contains(text)) << c.what << ": " << text;
    }
}
