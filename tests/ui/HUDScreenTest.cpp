// The HUD screen: its tree, its setters with and without a tree, the element switches and the
// timed lists of Update.
#include <gtest/gtest.h>

#include <string>

#include "support/DrawListText.h"
#include "support/TestSupport.h"
#include "ui/screens/HUDScreen.h"

using namespace nyra::screens;
using nyra::test::DrawListText;
using nyra::ui::kHidden;
using nyra::ui::kVisible;
using nyra::ui::TextWidget;
using nyra::ui::UIDrawContext;
using nyra::ui::Widget;

namespace {
// Searches depth first, a parent before its children, and returns the first widget with the name.
// A null root gives null, so it can be called when the screen has no tree.
Widget* Find(Widget* root, const std::string& name) {
    if (!root) return nullptr;
    if (root->name == name) return root;
    for (const auto& child : root->children)
        if (Widget* hit = Find(child.get(), name)) return hit;
    return nullptr;
}
// The cast is unchecked: the name must belong to a TextWidget. A name that isn't found gives null,
// which most callers here dereference directly.
TextWidget* Text(HUDScreen& hud, const std::string& name) { return static_cast<TextWidget*>(Find(hud.GetRoot(), name)); }
} // namespace

TEST(HUDScreen, TreeIsBuiltOnEntryAndDestroyedOnExit) {
    nyra::test::LogCapture log;
    HUDScreen hud;
    EXPECT_EQ(hud.GetId(), kHUDScreenId);
    EXPECT_EQ(hud.GetRoot(), nullptr);
    hud.OnEnter();
    EXPECT_EQ(hud.GetState(), kScreenEntered);
    EXPECT_TRUE(log.Contains("[App] HUDScreen: entered"));
    Widget* root = hud.GetRoot();
    ASSERT_NE(root, nullptr);
    std::string names;
    // Lists the direct children in order. Nested widgets such as HealthBar don't appear here, and
    // each name adds a space, so the expected text ends with one.
    for (const auto& child : root->children) names += child->name + " ";
    EXPECT_EQ(names,
              "HealthPanel ManaPanel GoldText CooldownText AmmoText MinimapPanel Killfeed SquadStatus Crosshair "
              "BannerText NotificationText DialoguePanel ObjectiveText CompassStrip CompassText InteractionPrompt "
              "DamageOverlay DamageIndicator ScreenFlash ");
    for (const char* hidden : {"BannerText", "NotificationText", "DialoguePanel", "ObjectiveText", "CompassText",
                               "InteractionPrompt", "DamageIndicator"})
        EXPECT_EQ(Find(root, hidden)->visibility, kHidden) << hidden;
    EXPECT_EQ(Text(hud, "AmmoText")->anchor, 8);
    EXPECT_EQ(Text(hud, "Crosshair")->anchor, 4);
    EXPECT_EQ(Text(hud, "NotificationText")->anchor, 7);
    EXPECT_EQ(Text(hud, "ObjectiveText")->anchor, 1);
    hud.OnExit();
    EXPECT_EQ(hud.GetRoot(), nullptr);
    // Elements are looked up in the tree, so after exit even a valid index gives null.
    EXPECT_EQ(hud.GetElementWidget(0), nullptr);
    EXPECT_TRUE(log.Contains("[App] HUDScreen: exited"));
}

TEST(HUDScreen, RendersTheInitialHudAsAGoldenList) {
    HUDScreen hud;
    hud.OnEnter();
    UIDrawContext ctx;
    hud.Render(ctx);
    // The panels, bars and texts, ahead of the minimap's 40 commands.
    EXPECT_EQ(DrawListText(ctx, 0, 8),
              "Rect 20 20 300 40 (0 0 0 0.5)\n"
              "Rect 25 25 290 30 (0.05 0.16 0.07 1)\n"
              "Rect 25 25 290 30 (0.3 0.85 0.4 1)\n"
              "Rect 20 65 300 30 (0 0 0 0.5)\n"
              "Rect 25 69 290 22 (0.02 0.08 0.2 1)\n"
              "Rect 25 69 290 22 (0.3 0.7 1 1)\n"
              "Text \"Gold: 0\" 20 100 s=20 (1 0.85 0.2 1)\n"
              "Text \"\" 20 128 s=16 (0.8 0.8 0.8 1)\n");
    // Command 8 is the ammo text, so the minimap takes 9 to 48 and the crosshair is 49. The kill
    // feed and squad status come between those two in the tree but record nothing while empty.
    EXPECT_EQ(DrawListText(ctx, 8, 1), "Text \"Ammo: 0\" 1700 1020 s=24 (1 1 1 1)\n");
    // After the minimap (disc, 32 ring lines, 4 letters, 3 arrow lines) the crosshair.
    EXPECT_EQ(DrawListText(ctx, 9 + 40, 1), "Text \"+\" 950 530 s=32 (1 1 1 1)\n");
    // Then the compass strip; the flash and the overlay draw nothing.
    EXPECT_EQ(DrawListText(ctx, 50, 1), "Rect 810 55 300 22 (0.05 0.06 0.09 0.65)\n");
    // The strip's rectangle at index 50 is the first of the last 19 commands.
    EXPECT_EQ(ctx.Size(), 50u + 19u);  // the compass: 11 commands and the 8-line degree ring
}

TEST(HUDScreen, ScoreHealthTextsAndCaption) {
    HUDScreen hud;
    // Without a tree the values are stored, nothing else happens.
    hud.SetScoreLabel("Points");
    hud.SetScore(7);
    hud.SetText("lost");
    EXPECT_EQ(hud.SetCaption("Press E"), nullptr);
    // Unlike the score, a banner shown without a tree is lost: its time stays 0.
    hud.ShowBanner("nothing stored", 3);
    EXPECT_EQ(hud.bannerTime, 0);
    EXPECT_EQ(hud.score, 7);
    hud.OnEnter();
    EXPECT_EQ(Text(hud, "GoldText")->text, "Gold: 0");  // built with "Gold: 0" whatever the values
    EXPECT_EQ(Text(hud, "ObjectiveText")->visibility, kHidden);
    // The label set before entry was kept and takes effect with the first score set on the tree.
    hud.SetScore(5);
    EXPECT_EQ(Text(hud, "GoldText")->text, "Points: 5");
    hud.SetScore(-3);
    EXPECT_EQ(Text(hud, "GoldText")->text, "Points: -3");
    // The brackets are added around the objective by the screen. An empty text gets none and hides
    // the widget.
    hud.SetText("Find the key");
    EXPECT_EQ(Text(hud, "ObjectiveText")->text, "[ Find the key ]");
    EXPECT_EQ(Text(hud, "ObjectiveText")->visibility, kVisible);
    hud.SetText("");
    EXPECT_EQ(Text(hud, "ObjectiveText")->text, "");
    EXPECT_EQ(Text(hud, "ObjectiveText")->visibility, kHidden);
    TextWidget* prompt = hud.SetCaption("Open");
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->text, "Open");
    EXPECT_EQ(prompt->visibility, kVisible);
    // An empty caption still returns the prompt, now hidden. Null is returned just when there is
    // no tree.
    EXPECT_EQ(hud.SetCaption("")->visibility, kHidden);
    hud.SetStatusLine("Cooldown 2s");
    EXPECT_EQ(Text(hud, "CooldownText")->text, "Cooldown 2s");
    struct Case {
        float set, stored;
    };
    // Health is clamped to 0..1 before it is stored, so 1.7 becomes 1 and -1 becomes 0. The field
    // and the bar must agree.
    for (const Case& c : {Case{1.7f, 1.0f}, Case{-1, 0}, Case{0.4f, 0.4f}}) {
        hud.SetHealth(c.set);
        EXPECT_FLOAT_EQ(hud.health, c.stored);
        EXPECT_FLOAT_EQ(static_cast<nyra::ui::ProgressBarWidget*>(Find(hud.GetRoot(), "HealthBar"))->value, c.stored);
    }
}

TEST(HUDScreen, ReEntryResetsAmmoAndHealthButKeepsManaAndHiddenElements) {
    HUDScreen hud;
    hud.OnEnter();
    // Mana and ammo are plain fields written past any setter. The next entry builds the mana bar
    // from the stored 0.3, while the ammo text starts again at 0.
    hud.mana = 0.3f;
    hud.ammo = 12;
    hud.SetHealth(0.2f);
    hud.SetScore(40);
    // The switches use their own names, "health" for the widget HealthPanel, and an unknown name
    // returns false.
    EXPECT_FALSE(hud.SetElementVisible("Health", false));  // names are case-sensitive
    EXPECT_TRUE(hud.SetElementVisible("health", false));
    EXPECT_EQ(hud.GetElementWidget(0)->name, "HealthPanel");
    EXPECT_EQ(hud.GetElementWidget(0)->visibility, kHidden);
    EXPECT_TRUE(hud.SetElementVisible("crosshair", false));
    hud.OnExit();
    // Entry builds new widgets, so the stored switches have to be applied to them again or the
    // hidden elements would reappear.
    hud.OnEnter();
    EXPECT_EQ(Text(hud, "GoldText")->text, "Gold: 0");
    EXPECT_EQ(Text(hud, "AmmoText")->text, "Ammo: 0");
    EXPECT_FLOAT_EQ(static_cast<nyra::ui::ProgressBarWidget*>(Find(hud.GetRoot(), "HealthBar"))->value, 1.0f);
    EXPECT_FLOAT_EQ(static_cast<nyra::ui::ProgressBarWidget*>(Find(hud.GetRoot(), "ManaBar"))->value, 0.3f);
    EXPECT_EQ(hud.GetElementWidget(0)->visibility, kHidden);
    EXPECT_EQ(hud.GetElementWidget(6)->visibility, kHidden);
    EXPECT_EQ(hud.GetElementWidget(6)->name, "Crosshair");
    // There are seven elements, 0 to 6; an index past the end gives null.
    EXPECT_EQ(hud.GetElementWidget(7), nullptr);
    EXPECT_TRUE(hud.SetElementVisible("health", true));
    EXPECT_EQ(hud.GetElementWidget(0)->visibility, kVisible);
    // The element order is not the tree order: here CompassStrip comes before Crosshair, in the
    // tree after it.
    const char* names[] = {"HealthPanel", "ManaPanel", "GoldText", "AmmoText", "MinimapPanel", "CompassStrip", "Crosshair"};
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(hud.GetElementWidget(i)->name, names[i]);
    // Hidden without a tree, applied at the next entry.
    hud.OnExit();
    // The result says whether the name is known, not whether a widget changed, so it is true
    // without a tree.
    EXPECT_TRUE(hud.SetElementVisible("minimap", false));
    hud.OnEnter();
    EXPECT_EQ(hud.GetElementWidget(4)->visibility, kHidden);
}

TEST(HUDScreen, BannerTimes) {
    HUDScreen hud;
    hud.OnEnter();
    TextWidget* banner = Text(hud, "BannerText");
    hud.ShowBanner("Wave 1", 3);
    EXPECT_EQ(banner->visibility, kVisible);
    // Five steps use 2.5 of the 3 seconds. The sixth brings the time to exactly 0, and that
    // already hides the banner.
    for (int i = 0; i < 5; ++i) hud.Update(0.5);
    EXPECT_EQ(banner->visibility, kVisible);
    hud.Update(0.5);
    EXPECT_EQ(banner->visibility, kHidden);
    EXPECT_EQ(banner->text, "Wave 1");  // the text stays
    // A time of zero or less means no limit: the banner is still up after 25 seconds.
    hud.ShowBanner("Forever", 0);
    for (int i = 0; i < 100; ++i) hud.Update(0.25);
    EXPECT_EQ(banner->visibility, kVisible);
    hud.ShowBanner("Also forever", -2);
    EXPECT_LT(hud.bannerTime, 0);
    // An empty text hides the banner whatever time is given.
    hud.ShowBanner("", 5);
    EXPECT_EQ(banner->visibility, kHidden);
}

TEST(HUDScreen, NotificationsKillFeedFlashSquadAndDamage) {
    HUDScreen hud;
    hud.OnEnter();
    TextWidget* note = Text(hud, "NotificationText");
    // The newest entry is at the back, and the last one still alive is shown. After 1.1 seconds
    // "newer" (1 s) has run out and "older" has 1.9 left, which the 2.0 step uses up. Both entries
    // age together, not one after the other.
    hud.notifications = {{"older", 3}, {"newer", 1}};
    hud.Update(0.5);
    EXPECT_EQ(note->text, "newer");
    EXPECT_EQ(note->visibility, kVisible);
    hud.Update(0.6);
    EXPECT_EQ(note->text, "older");
    hud.Update(2.0);
    EXPECT_EQ(note->text, "");
    EXPECT_EQ(note->visibility, kHidden);

    auto* feed = static_cast<nyra::ui::KillfeedWidget*>(Find(hud.GetRoot(), "Killfeed"));
    // The list is stored oldest first and shown in reverse. A line fades over its last 1.5
    // seconds, so "old", with 4 seconds left, is still at full alpha.
    hud.killfeed = {{"old", {1, 1, 1, 1}, 5}, {"new", {1, 0, 0, 1}, 2}};
    hud.Update(1.0);
    ASSERT_EQ(feed->lines.size(), 2u);
    EXPECT_EQ(feed->lines[0].text, "new");  // the newest is the top line
    EXPECT_NEAR(feed->lines[0].alpha, 1.0f / 1.5f, 1e-6);  // 1 s left: two thirds
    EXPECT_FLOAT_EQ(feed->lines[1].alpha, 1);
    hud.killfeed.clear();
    hud.Update(0.1);
    EXPECT_TRUE(feed->lines.empty());

    auto* flash = static_cast<nyra::ui::ScreenFlashWidget*>(Find(hud.GetRoot(), "ScreenFlash"));
    hud.flashDuration = 1;
    hud.flashTime = 1;
    hud.flashColor = {1, 0.5f, 0, 0.8f};
    // A quarter of the duration is left: sqrt(0.25) is 0.5, times the colour's alpha 0.8 gives
    // 0.4. The alpha goes into the intensity, so the widget's colour has alpha 1 and it isn't
    // applied twice.
    hud.Update(0.75);
    EXPECT_NEAR(flash->intensity, 0.5f * 0.8f, 1e-6);  // sqrt(0.25) x alpha
    EXPECT_FLOAT_EQ(flash->color.a, 1);
    // The step is longer than the 0.25 seconds left; the time stops at 0 instead of going
    // negative.
    hud.Update(1);
    EXPECT_FLOAT_EQ(hud.flashTime, 0);
    EXPECT_FLOAT_EQ(flash->intensity, 0);

    auto* squad = static_cast<nyra::ui::SquadStatusWidget*>(Find(hud.GetRoot(), "SquadStatus"));
    // These are plain fields, so the widget sees them when Update runs.
    hud.showSquad = true;
    SquadMember member;
    member.name = "Ana";
    member.health = 0.5f;
    hud.squad = {member};
    hud.Update(0.1);
    EXPECT_TRUE(squad->enabled);
    ASSERT_EQ(squad->rows.size(), 1u);
    EXPECT_EQ(squad->rows[0].name, "Ana");

    auto* overlay = static_cast<nyra::ui::DamageOverlayWidget*>(Find(hud.GetRoot(), "DamageOverlay"));
    // The second number is the time left. After 0.1 seconds the first marker has 0.1 left and
    // alpha 0.25, a fade over the last 0.4 seconds; the other has 0.9 and stays at 1. The next 0.2
    // seconds remove the first.
    hud.damageDirections = {{90, 0.2f}, {0, 1}};
    hud.Update(0.1);
    ASSERT_EQ(overlay->markers.size(), 2u);
    EXPECT_NEAR(overlay->markers[0].alpha, 0.25f, 1e-6);
    EXPECT_FLOAT_EQ(overlay->markers[1].alpha, 1);
    hud.Update(0.2);
    EXPECT_EQ(overlay->markers.size(), 1u);
    // Entry empties the lists but the damage directions.
    hud.OnExit();
    // Added while there is no tree, so it is the entry itself that must clear it. The direction
    // that survives is the one with time left.
    hud.notifications = {{"x", 1}};
    hud.OnEnter();
    EXPECT_TRUE(hud.notifications.empty());
    EXPECT_TRUE(hud.squad.empty());
    EXPECT_EQ(hud.damageDirections.size(), 1u);
}
