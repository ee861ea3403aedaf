// Text metrics for decisions made while recording (how many console lines fit, where the
// compass's degree ring goes), taken from the font the renderer draws with. Without a font the
// nominal metrics below are used. Main thread only.
#pragma once

#include <string_view>

namespace nyra::ui {

class Font;

// The engine points this at the renderer's font once it is baked, and back at null before the
// renderer goes away.
void SetTextMetricsFont(const Font* font);
const Font* GetTextMetricsFont();

// Distance between baselines per unit of text size (the font's line height over its baked
// height; 1 without a font).
float TextLineSpacing();
// Width of the text's last line at the size (0.6 x size per byte without a font).
float MeasureTextWidth(std::string_view text, float size);

} // namespace nyra::ui
