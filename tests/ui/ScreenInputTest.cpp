// How the frame's input reaches the screens: the Escape edge, the blocking "UI" input context,
// and a run of frames through the same steps the main loop takes (toggle, menu hook, top
// screen's HandleInput, context, updates).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "UiTestInput.h"
#include "core/InputContext.h"
#include "support/TestSupport.h"
#include "ui/CanvasMapping.h"
#include "ui/ScreenInput.h"
#include "ui/ScreenManager.h"
#include "ui/screens/DevConsoleScreen.h"
#include "ui/screens/HUDScreen.h"
#include "ui/screens/MenuScreen.h"

using namespace nyra::screens;
using nyra::core::ActionState;
using nyra::core::InputBinding;
using nyra::core::InputContext;
using nyra::core::Key;
using nyra::core::PadButton;

namespace {
std::shared_ptr<InputContext> GameContext() {
    auto context = std::make_shared<InputContext>("Game", false);
    InputBinding jump;
    jump.key = Key::Space;
    context->AddAction("Jump", {jump});
    InputBinding forward;
    forward.key = Key::W;
    context->AddAxis("Forward", {forward}, 0.1f, 0.9f);
    return context;
}

// One main-loop frame of the screens, in the loop's order.
struct Frame {
    nyra::ui::ScreenManager& screens;
    nyra::test::UiInput& in;
    nyra::ui::EscapeEdge& escape;
    void Run() {
        in.input.UpdateActions();
        in.input.UpdateAxes();
        const bool escaped = escape.Update(in.input);
        screens.UpdateConsoleToggle(in.input);
        DriveTopMenu(screens, in.input, nyra::ui::ComputeCanvasMapping({0, 0, 1920, 1080}), escaped);
        const bool handled = screens.OfferInput(in.input);
        nyra::ui::SyncUIInputContext(in.input, nyra::ui::TopScreenTakesInput(screens, handled));
        screens.UpdateScreens(1.0 / 60.0);
    }
};
} // namespace

TEST(ScreenInput, EscapeEdgeRisesOnceForEscapeOrStart) {
    nyra::test::UiInput in;
    nyra::ui::EscapeEdge edge;
    struct Step {
        bool escape, start, captured, fires;
    };
    const Step steps[] = {
        {true, false, false, true}, {true, false, false, false}, {false, false, false, false},
        {false, true, false, true}, {true, true, false, false},  {false, false, false, false},
        {true, false, true, false},  // captured: the key does not count
    };
    for (const Step& s : steps) {
        in.NextFrame();
        in.input.SetCaptured(s.captured);
        in.Key(Key::Escape, s.escape);
        in.Pad(PadButton::Start, s.start);
        EXPECT_EQ(edge.Update(in.input), s.fires);
    }
}

TEST(ScreenInput, UIContextTopsTheStackExactlyWhileBlocking) {
    nyra::test::UiInput in;
    in.input.PushContext(GameContext());
    nyra::ui::SyncUIInputContext(in.input, true);
    ASSERT_EQ(in.input.Contexts().size(), 2u);
    EXPECT_EQ(in.input.Contexts().back()->Name(), "UI");
    EXPECT_FALSE(in.input.Contexts().back()->PassThrough());
    nyra::ui::SyncUIInputContext(in.input, true);  // already on top: nothing changes
    EXPECT_EQ(in.input.Contexts().size(), 2u);
    // A context pushed above it is covered again.
    in.input.PushContext(GameContext());
    nyra::ui::SyncUIInputContext(in.input, true);
    ASSERT_EQ(in.input.Contexts().size(), 3u);
    EXPECT_EQ(in.input.Contexts().back()->Name(), "UI");
    EXPECT_EQ(in.input.Contexts()[1]->Name(), "Game");
    nyra::ui::SyncUIInputContext(in.input, false);
    EXPECT_EQ(in.input.Contexts().size(), 2u);
    EXPECT_EQ(in.input.Contexts().back()->Name(), "Game");
}

TEST(ScreenInput, TheOpenConsoleTakesGameInputAndTheToggleKeysCharacter) {
    nyra::test::LogCapture log;
    nyra::ui::ScreenManager screens;
    screens.RegisterScreen(std::make_unique<HUDScreen>());
    auto console = std::make_unique<DevConsoleScreen>("1.2.0");
    DevConsoleScreen* dev = console.get();
    screens.RegisterScreen(std::move(console));
    screens.PushScreen(kHUDScreenId);
    nyra::test::UiInput in;
    in.input.PushContext(GameContext());
    nyra::ui::EscapeEdge escape;
    Frame frame{screens, in, escape};

    // The HUD takes no input: the game sees Space.
    in.NextFrame();
    in.Key(Key::Space, true);
    frame.Run();
    EXPECT_EQ(in.input.GetActionState("Jump"), ActionState::Pressed);
    // Grave (typing its "`" in the same frame) opens the console.
    in.NextFrame();
    in.Key(Key::Space, false);
    in.Key(Key::Grave, true);
    in.Type("`");
    frame.Run();
    ASSERT_EQ(screens.GetTop(), dev);
    EXPECT_EQ(dev->GetInput()->value, "");
    // From the next frame on the game reads nothing.
    in.NextFrame();
    in.Key(Key::Grave, false);
    in.Key(Key::Space, true);
    in.Key(Key::W, true);
    in.Type("help");
    frame.Run();
    EXPECT_EQ(in.input.GetActionState("Jump"), ActionState::None);
    EXPECT_FLOAT_EQ(in.input.GetAxis("Forward"), 0);
    EXPECT_EQ(dev->GetInput()->value, "help");
    in.NextFrame();
    in.Key(Key::Enter, true);
    frame.Run();
    EXPECT_EQ(dev->GetOutput()[dev->GetOutput().size() - 12], "> help");
    // Closing it gives the game its input back.
    in.NextFrame();
    in.Key(Key::Enter, false);
    in.Key(Key::Grave, true);
    frame.Run();
    EXPECT_EQ(screens.GetTop()->GetId(), kHUDScreenId);
    in.NextFrame();
    in.Key(Key::Grave, false);
    frame.Run();
    EXPECT_EQ(in.input.GetActionState("Jump"), ActionState::Held);
    EXPECT_FLOAT_EQ(in.input.GetAxis("Forward"), 1);
}

TEST(ScreenInput, AGameModulesMenuIsDrivenAndBlocksTheGame) {
    nyra::test::LogCapture log;
    nyra::ui::ScreenManager screens;
    screens.RegisterScreen(std::make_unique<HUDScreen>());
    auto pause = std::make_unique<MenuScreen>(3, "PAUSED", 0.85f);
    int resumed = 0;
    pause->AddItem("Resume", [&] {
        ++resumed;
        screens.PopScreen();
    });
    pause->SetOnBack([&] { screens.PopScreen(); });
    RegisterMenuScreen(screens, std::move(pause));
    screens.PushScreen(kHUDScreenId);
    screens.PushScreen(3);
    nyra::test::UiInput in;
    in.input.PushContext(GameContext());
    nyra::ui::EscapeEdge escape;
    Frame frame{screens, in, escape};
    in.NextFrame();
    frame.Run();  // primes the menu
    in.NextFrame();
    in.Key(Key::Space, true);  // confirm on the menu
    frame.Run();
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(screens.GetTop()->GetId(), kHUDScreenId);
    EXPECT_EQ(in.input.GetActionState("Jump"), ActionState::None);  // read before the menu closed
    // Escape on the menu goes back.
    screens.PushScreen(3);
    in.NextFrame();
    in.Key(Key::Space, false);
    frame.Run();
    in.NextFrame();
    in.Key(Key::Escape, true);
    frame.Run();
    EXPECT_EQ(screens.GetTop()->GetId(), kHUDScreenId);
    EXPECT_EQ(resumed, 1);
}
