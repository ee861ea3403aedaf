// The screen stack, watched through screens that record every call they get: push, pop and
// switch, the opaque pick of the render pass, the console toggle, and stack changes asked for
// from inside screen code, which wait for the end of the pass.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UiTestInput.h"
#include "support/TestSupport.h"
#include "ui/ScreenManager.h"

using namespace nyra::screens;
using nyra::core::Key;
using nyra::ui::ScreenManager;
using nyra::ui::UIDrawContext;

namespace {
std::vector<std::string> g_Trace;

class RecordingScreen : public Screen {
public:
    RecordingScreen(ScreenId id, bool opaque = false) : Screen(id), m_Opaque(opaque) {}
    ~RecordingScreen() override { Record("~"); }
    void OnEnter() override {
        SetState(kScreenEntered);
        Record("enter");
        if (onEnter) onEnter();
    }
    void OnExit() override {
        SetState(kScreenExited);
        Record("exit");
    }
    void OnResume() override { Record("resume"); }
    void Update(double) override {
        Record("update");
        if (onUpdate) onUpdate();
    }
    void Render(UIDrawContext&) override {
        Record("render");
        if (onRender) onRender();
    }
    bool HandleInput(const nyra::core::InputSystem&) override {
        Record("input");
        if (onInput) onInput();
        return takesInput;
    }
    bool IsOpaque() const override { return m_Opaque; }

    std::function<void()> onEnter, onUpdate, onRender, onInput;
    bool takesInput = false;

private:
    void Record(const char* what) { g_Trace.push_back(std::string(what) + " " + std::to_string(GetId())); }
    bool m_Opaque;
};

std::string Trace() {
    std::string text;
    for (const std::string& line : g_Trace) text += (text.empty() ? "" : ", ") + line;
    g_Trace.clear();
    return text;
}

std::string StackIds(const ScreenManager& m) {
    std::string ids;
    for (const Screen* s : m.GetStack()) ids += (ids.empty() ? "" : " ") + std::to_string(s->GetId());
    return "[" + ids + "]";
}

RecordingScreen* Register(ScreenManager& m, ScreenId id, bool opaque = false) {
    auto screen = std::make_unique<RecordingScreen>(id, opaque);
    RecordingScreen* raw = screen.get();
    m.RegisterScreen(std::move(screen));
    return raw;
}

struct Fixture : ::testing::Test {
    void SetUp() override { g_Trace.clear(); }
    nyra::test::LogCapture log;
};
using ScreenStack = Fixture;
} // namespace

TEST_F(ScreenStack, PushTwicePopToEmpty) {
    ScreenManager m;
    Register(m, 5);
    Register(m, 1);
    EXPECT_TRUE(log.Contains("[App] ScreenManager: registering screen id=5"));
    m.PushScreen(5);
    m.PushScreen(1);
    EXPECT_EQ(Trace(), "enter 5, enter 1");
    m.PushScreen(1);  // the top again: refused, no second OnEnter
    EXPECT_TRUE(log.Contains("[App] ScreenManager::PushScreen: screen id=1 already on stack"));
    m.PushScreen(9);
    EXPECT_TRUE(log.Contains("[App] ScreenManager::PushScreen: screen id=9 not registered"));
    EXPECT_EQ(StackIds(m), "[5 1]");
    m.PopScreen();
    EXPECT_EQ(Trace(), "exit 1, resume 5");
    m.PopScreen();  // the only screen: no OnResume
    EXPECT_EQ(Trace(), "exit 5");
    EXPECT_EQ(StackIds(m), "[]");
    m.PopScreen();
    EXPECT_TRUE(log.Contains("[App] ScreenManager::PopScreen: stack is empty"));
    UIDrawContext ctx;
    m.RenderScreens(ctx);
    m.UpdateScreens(0.016);
    EXPECT_EQ(Trace(), "");
    EXPECT_TRUE(log.Contains("[App] ScreenManager: pushing screen id=5"));
    EXPECT_TRUE(log.Contains("[App] ScreenManager: popping screen id=1"));
}

TEST_F(ScreenStack, SwitchToExitsEveryStackedScreenFromTheTop) {
    ScreenManager m;
    Register(m, 5);
    Register(m, 3);
    m.PushScreen(5);
    m.PushScreen(3);
    Trace();
    m.SwitchTo(5);
    EXPECT_EQ(Trace(), "exit 3, exit 5, enter 5");
    EXPECT_EQ(StackIds(m), "[5]");
    EXPECT_TRUE(log.Contains("[App] ScreenManager: switching to screen id=5"));
    m.SwitchTo(77);
    EXPECT_TRUE(log.Contains("[App] ScreenManager::SwitchTo: screen id=77 not registered"));
    EXPECT_EQ(StackIds(m), "[5]");
    EXPECT_EQ(Trace(), "");
}

TEST_F(ScreenStack, RenderStartsAtTheTopmostOpaqueScreenAndUpdateRunsTopDown) {
    ScreenManager m;
    Register(m, 5);
    Register(m, 3, true);  // a menu with a backdrop of 0.85
    Register(m, 8);
    m.PushScreen(5);
    m.PushScreen(3);
    m.PushScreen(8);
    Trace();
    UIDrawContext ctx;
    m.UpdateScreens(0.016);
    EXPECT_EQ(Trace(), "update 8, update 3, update 5");
    m.RenderScreens(ctx);
    EXPECT_EQ(Trace(), "render 3, render 8");
    m.PopScreen();
    m.PopScreen();
    Trace();
    m.RenderScreens(ctx);
    EXPECT_EQ(Trace(), "render 5");
}

TEST_F(ScreenStack, FindScreenAndNullRegistration) {
    ScreenManager m;
    RecordingScreen* hud = Register(m, 5);
    EXPECT_EQ(m.FindScreen(5), hud);  // not stacked
    EXPECT_EQ(m.FindScreen(6), nullptr);
    log.Clear();
    m.RegisterScreen(nullptr);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(m.GetRegisteredCount(), 1u);
}

TEST_F(ScreenStack, GraveHeldOverFramesTogglesOnce) {
    ScreenManager m;
    Register(m, 5);
    Register(m, kDevConsoleScreenId);
    m.PushScreen(5);
    m.PushScreen(kDevConsoleScreenId);
    Trace();
    nyra::test::UiInput in;
    struct Frame {
        bool grave;
        const char* stack;
    };
    const Frame frames[] = {
        {true, "[5]"},  {true, "[5]"},  {true, "[5]"},  // held three frames: popped once
        {false, "[5]"}, {true, "[5 8]"}, {false, "[5 8]"}, {true, "[5]"},
    };
    for (const Frame& f : frames) {
        in.NextFrame();
        in.Key(Key::Grave, f.grave);
        m.UpdateConsoleToggle(in.input);
        EXPECT_EQ(StackIds(m), f.stack);
    }
    EXPECT_EQ(Trace(), "exit 8, resume 5, enter 8, exit 8, resume 5");
    // While the capture flag is set the key does not count.
    in.NextFrame();
    in.Key(Key::Grave, false);
    m.UpdateConsoleToggle(in.input);
    in.input.SetCaptured(true);
    in.NextFrame();
    in.Key(Key::Grave, true);
    m.UpdateConsoleToggle(in.input);
    EXPECT_EQ(StackIds(m), "[5]");
}

TEST_F(ScreenStack, ConsoleBelowTheTopOnlyWarns) {
    ScreenManager m;
    Register(m, kDevConsoleScreenId);
    Register(m, 3);
    m.PushScreen(kDevConsoleScreenId);
    m.PushScreen(3);
    nyra::test::UiInput in;
    in.Key(Key::Grave, true);
    m.UpdateConsoleToggle(in.input);
    EXPECT_EQ(StackIds(m), "[8 3]");
    EXPECT_TRUE(log.Contains("ScreenManager::PushScreen: screen id=8 already on stack"));
}

TEST_F(ScreenStack, ChangesAskedForInsideAPassApplyAfterIt) {
    ScreenManager m;
    RecordingScreen* hud = Register(m, 5);
    RecordingScreen* menu = Register(m, 3);
    Register(m, 8);
    m.PushScreen(5);
    Trace();
    struct Case {
        const char* what;
        std::function<void()> run;
        const char* trace;
    };
    nyra::test::UiInput in;
    UIDrawContext ctx;
    // HandleInput pushes two screens and pops one: nothing changes until the pass ends.
    hud->onInput = [&] {
        m.PushScreen(3);
        m.PushScreen(8);
        m.PopScreen();
        EXPECT_EQ(StackIds(m), "[5]");
    };
    EXPECT_FALSE(m.OfferInput(in.input));
    EXPECT_EQ(Trace(), "input 5, enter 3, enter 8, exit 8, resume 3");
    EXPECT_EQ(StackIds(m), "[5 3]");
    hud->onInput = nullptr;
    // Update: a switch from the top screen; the screens below still get this frame's update.
    menu->onUpdate = [&] { m.SwitchTo(5); };
    m.UpdateScreens(0.016);
    EXPECT_EQ(Trace(), "update 3, update 5, exit 3, exit 5, enter 5");
    menu->onUpdate = nullptr;
    // Render: a pop asked for while drawing.
    hud->onRender = [&] { m.PopScreen(); };
    m.RenderScreens(ctx);
    EXPECT_EQ(Trace(), "render 5, exit 5");
    EXPECT_EQ(StackIds(m), "[]");
    hud->onRender = nullptr;
    // A lifecycle call's own request queues behind the operation that made the call.
    hud->onEnter = [&] { m.PushScreen(3); };
    m.PushScreen(5);
    EXPECT_EQ(Trace(), "enter 5, enter 3");
    EXPECT_EQ(StackIds(m), "[5 3]");
    hud->onEnter = nullptr;
    // The menu hook's scope.
    {
        ScreenManager::PassScope pass(m);
        m.PopScreen();
        EXPECT_EQ(StackIds(m), "[5 3]");
    }
    EXPECT_EQ(StackIds(m), "[5]");
}

// A locale change rebuilds the screen the player looks at: the top, or the one under the
// console the command was typed into. A stack change it asks for waits for its end.
TEST_F(ScreenStack, ReenteringTheTopRunsOnEnterOnTheScreenUnderTheConsole) {
    ScreenManager m;
    EXPECT_EQ(m.ReenterTop(), nullptr) << "an empty stack";
    RecordingScreen* hud = Register(m, 5);
    RecordingScreen* gameOver = Register(m, 6);
    Register(m, kDevConsoleScreenId);
    m.PushScreen(5);
    m.PushScreen(6);
    Trace();
    EXPECT_EQ(m.ReenterTop(), gameOver);
    EXPECT_EQ(Trace(), "enter 6");
    m.PushScreen(kDevConsoleScreenId);
    Trace();
    EXPECT_EQ(m.ReenterTop(), gameOver);
    EXPECT_EQ(Trace(), "enter 6");
    m.PopScreen();
    m.PopScreen();
    Trace();
    hud->onEnter = [&] {
        m.PushScreen(6);
        EXPECT_EQ(StackIds(m), "[5]");
    };
    EXPECT_EQ(m.ReenterTop(), hud);
    EXPECT_EQ(Trace(), "enter 5, enter 6");
    EXPECT_EQ(StackIds(m), "[5 6]");
}

TEST_F(ScreenStack, ReRegisteringAStackedIdReplacesItOnTheStack) {
    ScreenManager m;
    Register(m, 5);
    RecordingScreen* oldMenu = Register(m, 64);
    m.PushScreen(5);
    m.PushScreen(64);
    Trace();
    // Outside a pass: the old one exits, the new one takes its place, the old one is freed.
    RecordingScreen* newMenu = Register(m, 64);
    EXPECT_EQ(Trace(), "exit 64, enter 64, ~ 64");
    EXPECT_EQ(m.GetTop(), newMenu);
    EXPECT_EQ(m.FindScreen(64), newMenu);
    EXPECT_NE(newMenu, oldMenu);
    // Inside its own input pass (a script menu redefining itself from its action): the old
    // screen lives until the pass is over.
    RecordingScreen* current = newMenu;
    RecordingScreen* replacement = nullptr;
    current->onInput = [&] {
        replacement = Register(m, 64);
        EXPECT_EQ(m.FindScreen(64), replacement);
        EXPECT_EQ(m.GetTop(), current);  // still stacked, still alive
        EXPECT_EQ(current->GetId(), 64);
    };
    m.OfferInput(nyra::test::UiInput().input);
    EXPECT_EQ(Trace(), "input 64, exit 64, enter 64, ~ 64");
    EXPECT_EQ(m.GetTop(), replacement);
    EXPECT_EQ(StackIds(m), "[5 64]");
    // An unstacked screen is simply replaced.
    Register(m, 5 + 1);
    Register(m, 6);
    EXPECT_EQ(Trace(), "~ 6");
}

TEST_F(ScreenStack, OnlyTheTopScreenIsOfferedInput) {
    ScreenManager m;
    RecordingScreen* hud = Register(m, 5);
    RecordingScreen* console = Register(m, 8);
    console->takesInput = true;
    nyra::test::UiInput in;
    EXPECT_FALSE(m.OfferInput(in.input));  // empty stack
    m.PushScreen(5);
    m.PushScreen(8);
    Trace();
    EXPECT_TRUE(m.OfferInput(in.input));
    EXPECT_EQ(Trace(), "input 8");
    m.PopScreen();
    Trace();
    EXPECT_FALSE(m.OfferInput(in.input));
    EXPECT_EQ(Trace(), "input 5");
    (void)hud;
}

TEST_F(ScreenStack, DestroyingTheManagerGivesNoOnExit) {
    {
        ScreenManager m;
        Register(m, 5);
        Register(m, 8);
        m.PushScreen(5);
        Trace();
    }
    const std::string trace = Trace();
    EXPECT_EQ(trace.find("exit"), std::string::npos) << trace;
    EXPECT_NE(trace.find("~ 5"), std::string::npos) << trace;
    EXPECT_NE(trace.find("~ 8"), std::string::npos) << trace;
}
