/*
 * Measures text with the font given to SetTextMetricsFont, or with nominal proportions while no
 * loaded font is set.
 */
#include "ui/TextMetrics.h"

#include "rhi/Font.h"

namespace nyra::ui {
namespace {
const Font* g_Font = nullptr;
constexpr float kNominalAdvance = 0.6f;
} // namespace

void SetTextMetricsFont(const Font* font) { g_Font = font; }
const Font* GetTextMetricsFont() { return g_Font; }

float TextLineSpacing() {
    if (!g_Font || !g_Font->loaded || !(g_Font->pixelHeight > 0.0f) || !(g_Font->lineHeight > 0.0f)) return 1.0f;
    return g_Font->lineHeight / g_Font->pixelHeight;
}

float MeasureTextWidth(std::string_view text, float size) {
    if (g_Font && g_Font->loaded) return g_Font->MeasureText(text, size).width;
    // Without a font, just the last line counts: "ab\ncde" at size 10 gives 3 * 0.6 * 10 = 18.
    size_t lastLine = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') lastLine = i + 1;
    return kNominalAdvance * size * static_cast<float>(text.size() - lastLine);
}

} // namespace nyra::ui
