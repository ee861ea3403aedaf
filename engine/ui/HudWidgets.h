// The HUD's own widgets: a circular minimap, a compass strip, a kill feed, a squad panel,
// damage-direction chevrons and a full-screen flash. Only the HUD screen creates and feeds
// them; they keep no time of their own. Angles are degrees (0 up the screen, 90 to the right).
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/Widgets.h"

namespace nyra::ui {

struct MinimapBlip {
    float x = 0, z = 0;  // world position
    UIColor color;
};

// The panel background is the disc, the border the ring. World +z is up on the map; blips
// beyond the range sit on the rim.
class MinimapWidget : public PanelWidget {
public:
    explicit MinimapWidget(std::string name) : PanelWidget(std::move(name)) {}
    void Draw(UIDrawContext& ctx) override;

    float heading = 0;
    float center[2] = {0, 0};  // world x, z at the centre
    float range = 100;         // world units from the centre to the rim
    std::vector<MinimapBlip> blips;
};

// 90 degrees wide, centred on the heading, with the heading in degrees below it.
class CompassStripWidget : public Widget {
public:
    explicit CompassStripWidget(std::string name) : Widget(std::move(name)) {}
    void Layout(const UIRect&) override {}
    void Draw(UIDrawContext& ctx) override;

    float heading = 0;
};

struct KillfeedLine {
    std::string text;
    UIColor color;
    float alpha = 1;
};

// One 26-unit row per line, newest first; a line with alpha <= 0 keeps its row empty.
class KillfeedWidget : public Widget {
public:
    explicit KillfeedWidget(std::string name) : Widget(std::move(name)) {}
    void Layout(const UIRect&) override {}
    void Draw(UIDrawContext& ctx) override;

    std::vector<KillfeedLine> lines;
};

struct SquadRow {
    std::string name;
    UIColor color;
    float health = 1;
    uint8_t state = 0;  // 0 up, 1 downed, 2 out
};

class SquadStatusWidget : public Widget {
public:
    explicit SquadStatusWidget(std::string name) : Widget(std::move(name)) {}
    void Layout(const UIRect&) override {}
    void Draw(UIDrawContext& ctx) override;

    bool enabled = false;
    std::vector<SquadRow> rows;
};

struct DamageMarker {
    float angle = 0;
    float alpha = 1;
};

// A chevron per marker pointing away from the centre, toward where the damage came from.
class DamageOverlayWidget : public Widget {
public:
    explicit DamageOverlayWidget(std::string name) : Widget(std::move(name)) {}
    void Layout(const UIRect&) override {}
    void Draw(UIDrawContext& ctx) override;

    std::vector<DamageMarker> markers;
};

class ScreenFlashWidget : public Widget {
public:
    explicit ScreenFlashWidget(std::string name) : Widget(std::move(name)) {}
    void Layout(const UIRect&) override {}
    void Draw(UIDrawContext& ctx) override;

    float intensity = 0;
    UIColor color{1, 1, 1, 1};
};

} // namespace nyra::ui
