// The built-in screens besides the HUD and the console: the splash timing, the dialogue's
// reveal and choices, credits scrolling and skipping, and the game-over card. Input arrives
// as the screen stack routes it: presses, to the top screen.
#include <gtest/gtest.h>

#include <string>

#include "UiTestInput.h"
#include "core/Console.h"
#include "gameplay/Localization.h"
#include "support/TestSupport.h"
#include "ui/ScreenManager.h"
#include "ui/Widgets.h"
#include "ui/screens/CreditsScreen.h"
#include "ui/screens/DialogueScreen.h"
#include "ui/screens/GameOverScreen.h"
#include "ui/screens/SplashScreen.h"

using namespace nyra;
using namespace nyra::screens;
using core::Key;

namespace {
// The centre of a widget's last laid-out rectangle.
void Centre(const ui::Widget& w, int& x, int& y) {
    // The cast drops the fraction: x 10 and width 5 give 12.5, so 12, which is still inside the
    // rectangle. The widget must have been laid out, or the point means nothing.
    x = static_cast<int>(w.rect.x + w.rect.w / 2);
    y = static_cast<int>(w.rect.y + w.rect.h / 2);
}

// A left press at (x, y) as one frame, then the release as the next.
void Click(test::UiInput& in, Screen& screen, int x, int y) {
    // Each NextFrame starts a new input frame, so the screen sees the button go down in one frame
    // and up in another. Both calls must report the input as consumed, which makes this helper fit
    // only for screens that take the mouse.
    in.NextFrame();
    in.MoveMouse(x, y);
    in.MouseButton(true);
    EXPECT_TRUE(screen.HandleInput(in.input));
    in.NextFrame();
    in.MouseButton(false);
    EXPECT_TRUE(screen.HandleInput(in.input));
}

// Sends the key down and up in separate frames, as Click does for the mouse, but ignores what
// HandleInput returns.
void PressKey(test::UiInput& in, Screen& screen, Key key) {
    in.NextFrame();
    in.Key(key, true);
    screen.HandleInput(in.input);
    in.NextFrame();
    in.Key(key, false);
    screen.HandleInput(in.input);
}
} // namespace

TEST(SplashScreen, StatusAndBarFollowTheElapsedTime) {
    test::LogCapture log;
    SplashScreen splash;
    int finished = 0;
    splash.onFinished = [&] { ++finished; };
    splash.OnEnter();
    EXPECT_TRUE(log.Contains("[App] SplashScreen: entered (min duration=2.0s)"));
    struct Step {
        double dt;
        const char* status;
        float bar;
        int finished;
    };
    // The bar is the elapsed time over the 2 second minimum: 0.5 / 2 = 0.25, and 1.875 / 2 =
    // 0.9375. The steps are binary fractions, so their sum reaches 2.0 exactly and the fifth step
    // finishes. The sixth runs on to 3.0 and shows that the bar stays at 1 and the callback does
    // not fire again.
    const Step steps[] = {{0.5, "Initializing engine...", 0.25f, 0}, {0.5, "Loading core systems...", 0.5f, 0},
                          {0.5, "Preparing assets...", 0.75f, 0},     {0.375, "Ready", 0.9375f, 0},
                          {0.125, "Ready", 1, 1},                     {1.0, "Ready", 1, 1}};
    for (const Step& s : steps) {
        splash.Update(s.dt);
        EXPECT_EQ(splash.GetStatus()->text, s.status) << splash.elapsed;
        EXPECT_FLOAT_EQ(splash.GetProgress()->value, s.bar) << splash.elapsed;
        EXPECT_EQ(finished, s.finished) << splash.elapsed;
    }
    EXPECT_EQ(log.Count("[App] SplashScreen: minimum duration elapsed"), 1u);
    test::UiInput in;
    // The splash consumes input even when nothing was pressed.
    EXPECT_TRUE(splash.HandleInput(in.input));
    // Entering again restarts the timer; a floor holds the bar up; a zero duration ends at once.
    splash.OnExit();
    splash.OnEnter();
    splash.progressFloor = 0.8f;
    // Elapsed time alone would give 0.5 / 2 = 0.25, so the value of 0.8 can only come from the
    // floor.
    splash.Update(0.5);
    EXPECT_FLOAT_EQ(splash.GetProgress()->value, 0.8f);
    splash.minimumDuration = 0;
    // The count reaches 2 only because entering again re-armed the callback after the first run
    // had finished.
    splash.Update(0);
    EXPECT_EQ(splash.GetStatus()->text, "Ready");
    EXPECT_EQ(finished, 2);
}

TEST(DialogueScreen, TheLineRevealsAtFortyCharactersASecond) {
    DialogueScreen dialogue;
    dialogue.text = "Twenty characters!!!";
    dialogue.OnEnter();
    EXPECT_EQ(dialogue.GetSpeaker()->text, "???");
    // 0.26 s at 40 characters a second is 10.4, cut down to 10 whole characters.
    dialogue.Update(0.26);
    EXPECT_EQ(dialogue.GetText()->text, "Twenty cha");
    EXPECT_FALSE(dialogue.revealed);
    dialogue.OnExit();
    dialogue.OnEnter();
    // The line has 20 characters and 0.5 s reveals exactly 20, so reaching the length counts as
    // revealed. Leaving and entering again first starts the reveal from nothing.
    dialogue.Update(0.5);
    EXPECT_EQ(dialogue.GetText()->text, dialogue.text);
    EXPECT_TRUE(dialogue.revealed);
    EXPECT_EQ(dialogue.GetContinueHint()->text, "[Click to continue]");
}

TEST(DialogueScreen, AClickRevealsWithoutAHintThenAdvances) {
    test::LogCapture log;
    DialogueScreen dialogue;
    dialogue.speaker = "Mara";
    dialogue.text = "Hello there, traveller.";
    int advanced = 0;
    dialogue.onAdvance = [&] { ++advanced; };
    dialogue.OnEnter();
    EXPECT_EQ(dialogue.GetSpeaker()->text, "Mara");
    test::UiInput in;
    // The click lands before any Update, so no character has been revealed by time. It completes
    // the line without advancing, and the hint stays blank, unlike after a reveal that ran its
    // full time.
    Click(in, dialogue, 900, 900);
    EXPECT_TRUE(dialogue.revealed);
    EXPECT_EQ(dialogue.GetText()->text, dialogue.text);
    EXPECT_EQ(dialogue.GetContinueHint()->text, "");
    EXPECT_EQ(advanced, 0);
    // Held over frames it acts once.
    in.NextFrame();
    in.MouseButton(true);
    dialogue.HandleInput(in.input);
    // The button is still down in this second frame, but it is no new press, so the count stays at
    // 1.
    in.NextFrame();
    dialogue.HandleInput(in.input);
    EXPECT_EQ(advanced, 1);
    EXPECT_EQ(log.Count("[App] Dialogue: advance (no choices)"), 1u);
    // The mouse is released first, so the Escape that follows is the only input that can advance.
    in.MouseButton(false);
    PressKey(in, dialogue, Key::Escape);
    EXPECT_EQ(advanced, 2);
    // The count is still the one from the mouse press.
    EXPECT_EQ(log.Count("[App] Dialogue: advance (no choices)"), 1u);  // Escape advances without it
}

TEST(DialogueScreen, ChoicesAreNumberedButtonsReportingTheirIndex) {
    test::LogCapture log;
    DialogueScreen dialogue;
    dialogue.text = "Which way?";
    // Widget names and the reported index count from 0, while the labels shown to the player count
    // from 1: index 1 is the button "2. South".
    dialogue.choices = {{"North"}, {"South"}, {"Stay"}};
    std::vector<int> chosen;
    int advanced = 0;
    dialogue.onChoice = [&](int i) { chosen.push_back(i); };
    dialogue.onAdvance = [&] { ++advanced; };
    dialogue.OnEnter();
    ui::BoxWidget* box = dialogue.GetChoiceBox();
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->children.size(), 3u);
    EXPECT_EQ(box->children[0]->name, "ChoiceBtn0");
    EXPECT_EQ(box->children[0]->AsButton()->label, "1. North");
    EXPECT_EQ(box->children[2]->AsButton()->label, "3. Stay");
    // The 10 characters need only 0.25 s, so the line is fully revealed here. The hint is still
    // empty because the choices take its place.
    dialogue.Update(1.0);
    EXPECT_EQ(dialogue.GetContinueHint()->text, "");
    // Centre reads the rectangles that this layout fills in, so it has to come before the click.
    dialogue.GetRoot()->Layout({0, 0, 1920, 1080});
    int x = 0, y = 0;
    Centre(*box->children[1], x, y);
    test::UiInput in;
    Click(in, dialogue, x, y);
    EXPECT_EQ(chosen, std::vector<int>{1});
    EXPECT_EQ(log.Count("[App] Dialogue: chose 1"), 1u);
    // Escape advances even though choices are on offer.
    PressKey(in, dialogue, Key::Escape);
    EXPECT_EQ(advanced, 1);
}

TEST(CreditsScreen, TheDefaultCreditsFinishAfterPassingTheCanvas) {
    test::LogCapture log;
    CreditsScreen credits;
    int finished = 0;
    credits.onFinished = [&] { ++finished; };
    credits.OnEnter();
    EXPECT_EQ(credits.entries.size(), 32u);
    // The scroll has to cover the 1080 unit canvas plus this height, 1080 + 1058 = 2138, before
    // the last line has left the top.
    EXPECT_EQ(credits.contentHeight, 1058);
    EXPECT_TRUE(log.Contains("[App] CreditsScreen: entered (32 entries)"));
    // 2138 units at 40 a second: exactly at the end is not past it.
    credits.Update(2138.0 / 40.0);
    EXPECT_EQ(finished, 0);
    // Another 0.01 s adds 0.4 units, which carries the scroll past the end. The long update after
    // it must not finish a second time.
    credits.Update(0.01);
    EXPECT_EQ(finished, 1);
    credits.Update(10);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(log.Count("[App] CreditsScreen: finished scrolling"), 1u);
    // Rendering moves the band's top with the scroll.
    ui::UIDrawContext ctx;
    // The band's rectangle is read after Render, which places it from the current scroll.
    credits.Render(ctx);
    EXPECT_FLOAT_EQ(credits.GetContent()->rect.y, 1080.0f - credits.scroll);
}

TEST(CreditsScreen, SkippingTwiceFinishesOnceAndTheSpeedIsKept) {
    test::LogCapture log;
    CreditsScreen credits;
    int finished = 0;
    credits.onFinished = [&] { ++finished; };
    credits.entries = {{"Lead", true}, {"", false}, {"Someone", false}};
    credits.OnEnter();
    // The terms follow the entries in order, a heading, an empty line and a plain line, for a
    // total of 106.
    EXPECT_EQ(credits.contentHeight, 44 + 32 + 30);
    test::UiInput in;
    in.NextFrame();
    in.Key(Key::Down, true);
    credits.HandleInput(in.input);
    in.NextFrame();
    in.Key(Key::Down, false);
    credits.HandleInput(in.input);
    // The key is already up here, so the faster speed outlasts the press.
    EXPECT_EQ(credits.speed, 120);
    PressKey(in, credits, Key::Escape);
    // The screen has already finished through Escape. The click is still consumed, as Click
    // expects, but it neither calls back nor logs again.
    Click(in, credits, 10, 10);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(log.Count("[App] CreditsScreen: skipped"), 1u);
    credits.OnExit();
    // Entering again clears the finished flag and leaves the chosen speed alone.
    credits.OnEnter();
    EXPECT_EQ(credits.speed, 120);
    EXPECT_FALSE(credits.finished);
}

TEST(GameOverScreen, TheCardHoldsFiveOrSevenLinesWithUnlocalisedLabels) {
    GameOverScreen screen;
    screen.OnEnter();
    // Looks the box up afresh on each call, because entering the screen again builds a new tree
    // and a pointer kept from the old one would dangle.
    auto box = [&] { return screen.GetRoot()->children[0]->children[0].get(); };
    ASSERT_EQ(box()->children.size(), 5u);
    EXPECT_EQ(box()->children[0]->name, "GameOverMessage");
    // This test adds no string table, so each label shows its key.
    EXPECT_EQ(screen.GetRespawnButton()->label, "ui.gameover.respawn");
    EXPECT_EQ(screen.GetLoadSaveButton()->label, "ui.gameover.load_last");
    EXPECT_EQ(screen.GetQuitButton()->label, "ui.pause.quit_to_menu");
    screen.OnExit();
    screen.cause = "Fell into lava";
    screen.tip = "Jump earlier";
    // Cause and tip are set before entering, since the card's rows are built there. Each adds one
    // row between the message and the spacer, taking five to seven.
    screen.OnEnter();
    const char* names[] = {"GameOverMessage", "GameOverCause", "GameOverTip", "GameOverSpacer",
                           "RespawnButton",   "LoadSaveButton", "GameOverQuitButton"};
    ASSERT_EQ(box()->children.size(), 7u);
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(box()->children[i]->name, names[i]);
}

// "loc set" as the engine registers it: the game-over card on top takes the new locale at
// once, also when the command was typed into the console above it.
TEST(GameOverScreen, LocSetRebuildsTheCardInTheNewLocale) {
    test::LogCapture log;
    StringTable engineTable;
    InstallBuiltinUIStrings(engineTable);
    LocalizationService& service = LocalizationService::Instance();
    // The service is a singleton and is handed the address of a local table, so the table must be
    // removed before this test returns.
    service.AddTable(&engineTable);
    ui::ScreenManager screens;
    screens.RegisterScreen(std::make_unique<GameOverScreen>());
    screens.RegisterScreen(std::make_unique<CreditsScreen>());
    screens.PushScreen(kGameOverScreenId);
    auto* gameOver = static_cast<GameOverScreen*>(screens.FindScreen(kGameOverScreenId));
    ASSERT_EQ(gameOver->GetRespawnButton()->label, "Respawn");
    // The callback enters the top screen again so that its labels are built from the new locale.
    // It captures the local screen manager by reference and must be replaced before that goes
    // away.
    RegisterLocalizationCommand([&] { screens.ReenterTop(); });
    EXPECT_EQ(core::ConsoleSystem::Get().Execute("loc set fr-FR"), "active locale = fr-FR");
    EXPECT_EQ(gameOver->GetRespawnButton()->label, "Reapparaitre");
    EXPECT_EQ(gameOver->GetQuitButton()->label, "Menu principal");
    // With the credits on top, the same command now has to rebuild them instead of the card.
    screens.SwitchTo(kCreditsScreenId);
    EXPECT_EQ(core::ConsoleSystem::Get().Execute("loc set de-DE"), "active locale = de-DE");
    const ui::Widget* hint = screens.FindScreen(kCreditsScreenId)->GetRoot()->children.back().get();
    ASSERT_EQ(hint->name, "CreditsSkipHint");
    EXPECT_EQ(static_cast<const ui::TextWidget*>(hint)->text, "ESC zum Ueberspringen");
    // The locale, the command and the table outlast this test, so all three are put back.
    // Registering an empty callback drops the reference to the local screen manager.
    core::ConsoleSystem::Get().Execute("loc set en-US");
    RegisterLocalizationCommand({});
    service.RemoveTable(&engineTable);
}

TEST(GameOverScreen, AButtonThatClosesTheScreenOutlivesItsCallback) {
    test::LogCapture log;
    GameOverScreen screen;
    int respawned = 0;
    std::string label;
    ui::ButtonWidget* pressed = nullptr;
    // The callback drops the whole tree, as popping the screen does; the pressed button is
    // still there until it returns.
    screen.onRespawn = [&] {
        // Reading the label after OnExit is the point of the test: had the button died with its
        // tree, this would read freed memory.
        ++respawned;
        screen.OnExit();
        label = pressed->label;
    };
    screen.OnEnter();
    // The pointer can only be taken once OnEnter has built the button, and the callback reads it
    // later through its capture.
    pressed = screen.GetRespawnButton();
    int x = 0, y = 0;
    Centre(*screen.GetRespawnButton(), x, y);
    test::UiInput in;
    Click(in, screen, x, y);
    EXPECT_EQ(respawned, 1);
    EXPECT_EQ(label, "ui.gameover.respawn");
    // The null root proves that the callback really dropped the tree during the click.
    EXPECT_EQ(screen.GetRoot(), nullptr);
    EXPECT_EQ(log.Count("[App] GameOver: Respawn clicked"), 1u);
    // An empty callback only logs.
    screen.OnEnter();
    Centre(*screen.GetQuitButton(), x, y);
    Click(in, screen, x, y);
    EXPECT_EQ(log.Count("[App] GameOver: Quit to Menu clicked"), 1u);
}
