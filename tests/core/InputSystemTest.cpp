/*
 * Drives an InputSystem with built SDL events and direct touch calls, without a window or a
 * device. A frame runs in a fixed order: BeginFrame drops the per-frame values and moves the
 * button state on, the events change the current state, and UpdateActions and UpdateAxes evaluate
 * the bindings of the context stack. Actions are judged from the current and the previous frame,
 * so many tests need two or three frames to show one press. The helpers build zeroed events and
 * bindings from text, and Frame runs the whole sequence for tests that need nothing in between.
 */
#include "core/InputSystem.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>

#include "core/BackRequest.h"

using namespace nyra::core;

namespace {

SDL_Event KeyEvent(bool down, SDL_Scancode scancode, SDL_Keycode sym = SDLK_UNKNOWN, Uint16 mod = 0, Uint8 repeat = 0) {
    SDL_Event e;
    // SDL_Event is a union, so clearing all of it keeps fields that a test does not set from
    // holding stray stack bytes. The other event builders do the same.
    std::memset(&e, 0, sizeof(e));
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

SDL_Event MouseButtonEvent(bool down, Uint8 button, int x, int y) {
    SDL_Event e;
    std::memset(&e, 0, sizeof(e));
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    e.button.x = x;
    e.button.y = y;
    return e;
}

SDL_Event PadButtonEvent(bool down, SDL_GameControllerButton button) {
    SDL_Event e;
    std::memset(&e, 0, sizeof(e));
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.button = static_cast<Uint8>(button);
    return e;
}

// The axis is a raw byte rather than the SDL enum, so that a test can also send a number that SDL
// does not define, such as 200.
SDL_Event PadAxisEvent(Uint8 axis, Sint16 value) {
    SDL_Event e;
    std::memset(&e, 0, sizeof(e));
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.axis = axis;
    e.caxis.value = value;
    return e;
}

InputBinding Bind(const char* text, float scale = 1.0f) {
    const std::optional<InputBinding> b = ParseInputBinding(text, scale);
    // An ASSERT cannot be used here, because it returns without a value. A bad text is therefore
    // recorded as a failure and the test goes on with a default binding.
    EXPECT_TRUE(b.has_value()) << text;
    return b.value_or(InputBinding{});
}

// One frame of the main loop: frame start, the frame's events, then the evaluation.
void Frame(InputSystem& input, std::initializer_list<SDL_Event> events) {
    // BeginFrame has to come before the events: it clears the text, wheel and movement sums, and
    // run afterwards it would wipe what this frame has just received.
    input.BeginFrame();
    for (const SDL_Event& e : events) input.OnSdlEvent(e);
    input.UpdateActions();
    input.UpdateAxes();
}

} // namespace

TEST(InputSystemEvents, EveryMappedKeyGoesDownAndUp) {
    InputSystem input;
    for (int sc = 0; sc < SDL_NUM_SCANCODES; ++sc) {
        const Key key = MapScancodeToKey(sc);
        // Scancodes that the engine has no key for map to Unknown and are skipped, as there is no
        // state to check for them.
        if (key == Key::Unknown) continue;
        input.BeginFrame();
        input.OnSdlEvent(KeyEvent(true, static_cast<SDL_Scancode>(sc)));
        EXPECT_TRUE(input.IsKeyDown(key)) << KeyName(key);
        // The release needs a frame of its own. Within the frame of the press it would be held
        // back until the next BeginFrame, and the key would still read as down.
        input.BeginFrame();
        input.OnSdlEvent(KeyEvent(false, static_cast<SDL_Scancode>(sc)));
        EXPECT_FALSE(input.IsKeyDown(key)) << KeyName(key);
    }
}

TEST(InputSystemActions, KeyStateMachineAcrossFrames) {
    InputSystem input;
    auto context = std::make_shared<InputContext>("game", false);
    context->AddAction("Console", {Bind("Grave")});
    input.PushContext(context);

    struct Step {
        std::vector<SDL_Event> events;
        ActionState expected;
    };
    // The steps build on each other, so their order matters: each one starts from the key state
    // that the previous one left. A state follows from two snapshots, down now and down in the
    // frame before, which can express only one change per frame. A second change within the same
    // frame therefore has to wait for the next step.
    const Step steps[] = {
        {{}, ActionState::None},
        {{KeyEvent(true, SDL_SCANCODE_GRAVE)}, ActionState::Pressed},
        {{KeyEvent(true, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, 0, 1)}, ActionState::Held},  // key repeat
        {{}, ActionState::Held},
        {{KeyEvent(false, SDL_SCANCODE_GRAVE)}, ActionState::Released},
        {{}, ActionState::None},
        // Down and up within one frame (a tap shorter than a frame): pressed in this frame,
        // released in the next.
        {{KeyEvent(true, SDL_SCANCODE_GRAVE), KeyEvent(false, SDL_SCANCODE_GRAVE)}, ActionState::Pressed},
        {{}, ActionState::Released},
        {{}, ActionState::None},
        // Held, then up and down again within one frame: the release now, the new press next.
        {{KeyEvent(true, SDL_SCANCODE_GRAVE)}, ActionState::Pressed},
        {{KeyEvent(false, SDL_SCANCODE_GRAVE), KeyEvent(true, SDL_SCANCODE_GRAVE)}, ActionState::Released},
        {{}, ActionState::Pressed},
        {{}, ActionState::Held},
        // A tap, and the key pressed again before the frame that releases it: it stays down.
        {{KeyEvent(false, SDL_SCANCODE_GRAVE)}, ActionState::Released},
        {{KeyEvent(true, SDL_SCANCODE_GRAVE), KeyEvent(false, SDL_SCANCODE_GRAVE), KeyEvent(true, SDL_SCANCODE_GRAVE)},
         ActionState::Pressed},
        {{}, ActionState::Held},
        {{KeyEvent(false, SDL_SCANCODE_GRAVE)}, ActionState::Released},
    };
    int frame = 0;
    for (const Step& step : steps) {
        input.BeginFrame();
        // The events go in one by one instead of through Frame, which takes an initializer list
        // and cannot be given a vector.
        for (const SDL_Event& e : step.events) input.OnSdlEvent(e);
        input.UpdateActions();
        EXPECT_EQ(input.GetActionState("Console"), step.expected) << "frame " << frame;
        ++frame;
    }
    // Asking for a name that no context defines is allowed and reads as idle.
    EXPECT_EQ(input.GetActionState("NoSuchAction"), ActionState::None);
}

TEST(InputSystemActions, MouseAndPadBindingsAndModifiers) {
    InputSystem input;
    auto context = std::make_shared<InputContext>("game", false);
    context->AddAction("Fire", {Bind("Mouse:Left")});
    context->AddAction("Jump", {Bind("Pad:A")});
    InputBinding save = Bind("S");
    // Modifiers are set on the binding after parsing, since the text form has no way to name them.
    save.ctrl = true;
    context->AddAction("QuickSave", {save});
    context->AddAction("Nothing", {});
    input.PushContext(context);

    Frame(input, {MouseButtonEvent(true, SDL_BUTTON_LEFT, 10, 20), PadButtonEvent(true, SDL_CONTROLLER_BUTTON_A),
                  KeyEvent(true, SDL_SCANCODE_S)});
    EXPECT_EQ(input.GetActionState("Fire"), ActionState::Pressed);
    EXPECT_EQ(input.GetActionState("Jump"), ActionState::Pressed);
    EXPECT_EQ(input.GetActionState("QuickSave"), ActionState::None);  // ctrl is not down
    EXPECT_EQ(input.GetMouseX(), 10.0f);
    EXPECT_EQ(input.GetMouseY(), 20.0f);

    // S went down in the frame before and is still down, so adding ctrl now turns the action
    // straight from None to Held. QuickSave never reads Pressed in this order of keys. The right
    // ctrl key satisfies the modifier as well.
    Frame(input, {KeyEvent(true, SDL_SCANCODE_RCTRL)});
    EXPECT_EQ(input.GetActionState("Fire"), ActionState::Held);
    // Pad buttons keep no previous-frame state: a held button reads Pressed every frame.
    EXPECT_EQ(input.GetActionState("Jump"), ActionState::Pressed);
    // The modifier is only needed for "down"; "before" looks at the key alone.
    EXPECT_EQ(input.GetActionState("QuickSave"), ActionState::Held);
    EXPECT_EQ(input.GetActionState("Nothing"), ActionState::None);

    // The mouse was down in the previous frame, which makes its release visible as Released. The
    // pad button has no such memory and drops directly to None.
    Frame(input, {MouseButtonEvent(false, SDL_BUTTON_LEFT, 0, 0), PadButtonEvent(false, SDL_CONTROLLER_BUTTON_A)});
    EXPECT_EQ(input.GetActionState("Fire"), ActionState::Released);
    EXPECT_EQ(input.GetActionState("Jump"), ActionState::None);
}

// A click whose press and release arrive in one event pump is down for exactly one frame.
TEST(InputSystemEvents, AClickShorterThanAFrameIsDownForOneFrame) {
    InputSystem input;
    Frame(input, {MouseButtonEvent(true, SDL_BUTTON_LEFT, 10, 20), MouseButtonEvent(false, SDL_BUTTON_LEFT, 10, 20)});
    EXPECT_TRUE(input.IsMouseButtonDown(MouseButton::Left));
    EXPECT_FALSE(input.WasMouseButtonDown(MouseButton::Left));
    // No event is sent here: BeginFrame alone applies the release that was held back in the frame
    // of the click.
    Frame(input, {});
    EXPECT_FALSE(input.IsMouseButtonDown(MouseButton::Left));
    EXPECT_TRUE(input.WasMouseButtonDown(MouseButton::Left));
    Frame(input, {});
    EXPECT_FALSE(input.WasMouseButtonDown(MouseButton::Left));
    EXPECT_FALSE(input.IsMouseButtonDown(MouseButton::Right)) << "other buttons are untouched";
}

// The platform's back button (SDL's AC Back key) is a back request for the engine to answer,
// once per press: key repeats and the release add none.
TEST(InputSystemEvents, TheBackKeyIsAPlatformBackRequest) {
    InputSystem input;
    // The request count lives outside the InputSystem and is read through a free function, so it
    // is emptied first in case something earlier left requests in it.
    TakePlatformBackRequests();
    Frame(input, {KeyEvent(true, SDL_SCANCODE_AC_BACK), KeyEvent(true, SDL_SCANCODE_AC_BACK, SDLK_AC_BACK, 0, 1),
                  KeyEvent(false, SDL_SCANCODE_AC_BACK)});
    EXPECT_EQ(TakePlatformBackRequests(), 1u);
    EXPECT_EQ(TakePlatformBackRequests(), 0u) << "taken back to 0";
    Frame(input, {KeyEvent(true, SDL_SCANCODE_AC_BACK)});
    // The release ends the first press, so the second down counts again. Requests are not cleared
    // at frame start: the two presses from two frames are still there when they are taken
    // together.
    Frame(input, {KeyEvent(false, SDL_SCANCODE_AC_BACK), KeyEvent(true, SDL_SCANCODE_AC_BACK)});
    EXPECT_EQ(TakePlatformBackRequests(), 2u);
    EXPECT_FALSE(input.IsKeyDown(Key::Escape)) << "the engine, not the input system, turns it into Escape";
}

TEST(InputSystemEvents, MouseAndPadButtonTables) {
    // Button number 9 has no entry of its own and is treated as the left button, unlike an unknown
    // pad button, which is ignored.
    const std::pair<Uint8, MouseButton> mouse[] = {
        {SDL_BUTTON_LEFT, MouseButton::Left}, {SDL_BUTTON_RIGHT, MouseButton::Right},
        {SDL_BUTTON_MIDDLE, MouseButton::Middle}, {SDL_BUTTON_X1, MouseButton::Button4},
        {SDL_BUTTON_X2, MouseButton::Button5}, {9, MouseButton::Left},
    };
    for (const auto& [sdl, engine] : mouse) {
        // A new system for each row, so that a button left down by an earlier row cannot make a
        // wrong mapping pass.
        InputSystem input;
        input.OnSdlEvent(MouseButtonEvent(true, sdl, 0, 0));
        EXPECT_TRUE(input.IsMouseButtonDown(engine)) << int(sdl);
    }
    const std::pair<SDL_GameControllerButton, PadButton> pad[] = {
        {SDL_CONTROLLER_BUTTON_A, PadButton::A}, {SDL_CONTROLLER_BUTTON_B, PadButton::B},
        {SDL_CONTROLLER_BUTTON_X, PadButton::X}, {SDL_CONTROLLER_BUTTON_Y, PadButton::Y},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, PadButton::LeftBumper},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, PadButton::RightBumper}, {SDL_CONTROLLER_BUTTON_BACK, PadButton::Back},
        {SDL_CONTROLLER_BUTTON_START, PadButton::Start}, {SDL_CONTROLLER_BUTTON_GUIDE, PadButton::Guide},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, PadButton::LeftStick}, {SDL_CONTROLLER_BUTTON_RIGHTSTICK, PadButton::RightStick},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, PadButton::DPadUp}, {SDL_CONTROLLER_BUTTON_DPAD_DOWN, PadButton::DPadDown},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, PadButton::DPadLeft}, {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, PadButton::DPadRight},
    };
    for (const auto& [sdl, engine] : pad) {
        InputSystem input;
        input.OnSdlEvent(PadButtonEvent(true, sdl));
        // All pad buttons are checked, not just the expected one, so a row also fails when an
        // event sets a second button.
        for (int b = 0; b < kPadButtonCount; ++b) {
            EXPECT_EQ(input.IsPadButtonDown(static_cast<PadButton>(b)), static_cast<PadButton>(b) == engine)
                << PadButtonName(engine) << " / " << b;
        }
    }
    InputSystem input;
    // MISC1 is a button that SDL knows and the engine has no counterpart for; it must leave every
    // button up.
    input.OnSdlEvent(PadButtonEvent(true, SDL_CONTROLLER_BUTTON_MISC1));
    for (int b = 0; b < kPadButtonCount; ++b) EXPECT_FALSE(input.IsPadButtonDown(static_cast<PadButton>(b)));
}

TEST(InputSystemAxes, DeadZoneSaturationAndSums) {
    struct Case {
        const char* name;
        Sint16 stick;      // LeftX raw value
        bool w, s;         // keys down
        float expected;
    };
    // The axis has dead zone 0.1 and saturation 0.9, and the range between them is stretched to
    // 0..1. Half deflection gives (0.5 - 0.1) / (0.9 - 0.1) = 0.5, 0.05 falls inside the dead
    // zone, and 0.95 is cut to 1. The sign is kept, so the negative half mirrors the positive one.
    // Key and stick shares are added before the final clamp: W with a full stick is 1 + 1 = 2 and
    // reads 1.
    const Case cases[] = {
        {"both keys cancel", 0, true, true, 0.0f},
        {"forward key", 0, true, false, 1.0f},
        {"back key", 0, false, true, -1.0f},
        {"inside dead zone", static_cast<Sint16>(0.05f * 32767), false, false, 0.0f},
        {"beyond saturation", static_cast<Sint16>(0.95f * 32767), false, false, 1.0f},
        {"middle", static_cast<Sint16>(0.5f * 32767), false, false, 0.5f},
        {"negative middle", static_cast<Sint16>(-0.5f * 32767), false, false, -0.5f},
        {"full negative clamps", -32768, false, false, -1.0f},
        {"key plus stick clamps", 32767, true, false, 1.0f},
    };
    for (const Case& c : cases) {
        InputSystem input;
        auto context = std::make_shared<InputContext>("game", false);
        // The scale is what makes S count as backwards: both keys feed the same axis, one with +1
        // and the other with -1, so together they give 0.
        context->AddAxis("MoveForward", {Bind("W", 1.0f), Bind("S", -1.0f), Bind("PadAxis:LeftX", 1.0f), Bind("Mouse:Left")},
                         0.1f, 0.9f);
        input.PushContext(context);
        std::vector<SDL_Event> events = {PadAxisEvent(SDL_CONTROLLER_AXIS_LEFTX, c.stick)};
        if (c.w) events.push_back(KeyEvent(true, SDL_SCANCODE_W));
        if (c.s) events.push_back(KeyEvent(true, SDL_SCANCODE_S));
        events.push_back(MouseButtonEvent(true, SDL_BUTTON_LEFT, 0, 0));  // mouse bindings add nothing
        input.BeginFrame();
        for (const SDL_Event& e : events) input.OnSdlEvent(e);
        // Axes are evaluated on their own here; they do not need UpdateActions to have run.
        input.UpdateAxes();
        // The tolerance covers the raw value being cut to a whole number: 0.5 * 32767 is 16383.5
        // and is sent as 16383.
        EXPECT_NEAR(input.GetAxis("MoveForward"), c.expected, 1e-3f) << c.name;
        EXPECT_EQ(input.GetAxis("NoSuchAxis"), 0.0f);
    }
}

TEST(InputSystemAxes, PadButtonTextReadsLeftXAndBadSaturationStaysFinite) {
    InputSystem input;
    auto context = std::make_shared<InputContext>("game", false);
    // A pad button text leaves padAxis at its default LeftX, and axis evaluation reads that field
    // for every gamepad binding. The stick therefore drives this axis although the text names a
    // button.
    context->AddAxis("FromButton", {Bind("Pad:A")}, 0.1f, 0.9f);
    // With saturation equal to the dead zone the stretched range has width 0, and dividing by it
    // would give infinity or NaN. The axis then acts as a switch: 0 below 0.5 and 1 at full
    // deflection.
    context->AddAxis("Broken", {Bind("PadAxis:RightY")}, 0.5f, 0.5f);
    context->AddAxis("Trigger", {Bind("PadAxis:RightTrigger")}, 0.1f, 0.9f);
    input.PushContext(context);
    // Axis number 200 is outside the SDL range and must be dropped without disturbing the other
    // three.
    Frame(input, {PadAxisEvent(SDL_CONTROLLER_AXIS_LEFTX, -32767), PadAxisEvent(SDL_CONTROLLER_AXIS_RIGHTY, 16383),
                  PadAxisEvent(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767), PadAxisEvent(200, 32767)});
    EXPECT_FLOAT_EQ(input.GetAxis("FromButton"), -1.0f);
    EXPECT_FLOAT_EQ(input.GetAxis("Broken"), 0.0f);  // 0.49995 is below the dead zone
    EXPECT_FLOAT_EQ(input.GetAxis("Trigger"), 1.0f);
    Frame(input, {PadAxisEvent(SDL_CONTROLLER_AXIS_RIGHTY, 32767)});
    EXPECT_FLOAT_EQ(input.GetAxis("Broken"), 1.0f);
}

// The context pushed last is asked first. The first context that defines a name decides it, even
// when its own bindings are idle, and one that does not pass input through hides everything below
// it, including names it does not define itself.
TEST(InputSystemContexts, StackOrderAndPassThrough) {
    auto base = std::make_shared<InputContext>("base", false);
    base->AddAction("Use", {Bind("E")});
    base->AddAction("Jump", {Bind("Space")});
    base->AddAxis("Turn", {Bind("D", 1.0f)}, 0.1f, 0.9f);
    auto menuBlocking = std::make_shared<InputContext>("menu", false);
    menuBlocking->AddAction("Use", {Bind("Enter")});
    auto overlayPassing = std::make_shared<InputContext>("overlay", true);
    overlayPassing->AddAction("Use", {Bind("F")});
    // E is held in all cases below, so Use would read Pressed under the overlay if this second
    // definition replaced the first or were added to it.
    overlayPassing->AddAction("Use", {Bind("E")});  // a second definition of a name is ignored

    struct Case {
        const char* name;
        std::vector<std::shared_ptr<InputContext>> stack;
        ActionState use, jump;
        float turn;
    };
    // Keys down in every case: E, Space, D (not F, not Enter).
    const Case cases[] = {
        {"base alone", {base}, ActionState::Pressed, ActionState::Pressed, 1.0f},
        {"blocking menu hides base", {base, menuBlocking}, ActionState::None, ActionState::None, 0.0f},
        {"passing overlay decides Use, base the rest", {base, overlayPassing}, ActionState::None, ActionState::Pressed, 1.0f},
        {"passing overlay over blocking menu", {base, menuBlocking, overlayPassing}, ActionState::None, ActionState::None, 0.0f},
        {"empty stack", {}, ActionState::None, ActionState::None, 0.0f},
    };
    for (const Case& c : cases) {
        // The contexts are shared by all cases while the input state is new each time, so no case
        // sees keys or results of the one before.
        InputSystem input;
        for (const auto& context : c.stack) input.PushContext(context);
        Frame(input, {KeyEvent(true, SDL_SCANCODE_E), KeyEvent(true, SDL_SCANCODE_SPACE), KeyEvent(true, SDL_SCANCODE_D)});
        EXPECT_EQ(input.GetActionState("Use"), c.use) << c.name;
        EXPECT_EQ(input.GetActionState("Jump"), c.jump) << c.name;
        EXPECT_FLOAT_EQ(input.GetAxis("Turn"), c.turn) << c.name;
    }

    InputSystem input;
    input.PushContext(base);
    input.PushContext(menuBlocking);
    input.PushContext(base);
    input.PushContext(menuBlocking);
    // Removal goes by name and takes out both menu entries, not just the top one. The two base
    // entries show that one context may be on the stack twice.
    input.RemoveContext("menu");
    ASSERT_EQ(input.Contexts().size(), 2u);
    EXPECT_EQ(input.Contexts()[0]->Name(), "base");
    EXPECT_EQ(input.Contexts()[1]->Name(), "base");
}

TEST(InputSystemEvents, PerFrameSumsTextAndBackspaceResetAtFrameStart) {
    InputSystem input;
    std::string guiText;
    InputEventHooks hooks;
    // The hook is given the same text that GetText collects, but appends it to a string that no
    // frame start clears.
    hooks.text = [&](std::string_view t) { guiText += t; };
    input.SetEventHooks(hooks);

    SDL_Event motion;
    std::memset(&motion, 0, sizeof(motion));
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 100, motion.motion.y = 50, motion.motion.xrel = 3, motion.motion.yrel = -2;
    SDL_Event wheel;
    std::memset(&wheel, 0, sizeof(wheel));
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    // Both wheel fields are filled with different values to show which one counts: two events give
    // 2 * 1.5 = 3, where the whole-number field would give 2.
    wheel.wheel.preciseY = 1.5f;
    SDL_Event text;
    std::memset(&text, 0, sizeof(text));
    text.type = SDL_TEXTINPUT;
    std::strcpy(text.text.text, "h\xC3\xA9");
    SDL_Event fullBuffer = text;
    // The receiver has to stop at the size of the array, since a plain string read would run on
    // past it.
    std::memset(fullBuffer.text.text, 'x', sizeof(fullBuffer.text.text));  // no terminator at all

    input.BeginFrame();
    // Motion and wheel are sent twice, so the results show sums: 3 + 3 = 6 across and -2 - 2 = -4
    // down. The position is simply the latest one.
    for (const SDL_Event& e : {motion, motion, wheel, wheel, text, KeyEvent(true, SDL_SCANCODE_BACKSPACE),
                               KeyEvent(true, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, 1), fullBuffer}) {
        input.OnSdlEvent(e);
    }
    EXPECT_EQ(input.GetMouseX(), 100.0f);
    EXPECT_EQ(input.GetMouseDeltaX(), 6.0f);
    EXPECT_EQ(input.GetMouseDeltaY(), -4.0f);
    EXPECT_EQ(input.GetWheel(), 3.0f);
    EXPECT_EQ(input.GetText(), "h\xC3\xA9" + std::string(sizeof(text.text.text), 'x'));
    EXPECT_EQ(guiText, input.GetText());
    // A key repeat counts here, so that holding backspace keeps deleting; the back key above
    // ignores repeats.
    EXPECT_EQ(input.GetBackspaceCount(), 2);

    input.BeginFrame();
    EXPECT_EQ(input.GetMouseDeltaX(), 0.0f);
    EXPECT_EQ(input.GetWheel(), 0.0f);
    // The frame start clears the sums even though no event follows.
    EXPECT_EQ(input.GetText(), "");
    EXPECT_EQ(input.GetBackspaceCount(), 0);
    EXPECT_EQ(input.GetMouseX(), 100.0f);  // the position stays
}

TEST(InputSystemEvents, ResizeReachesTheRendererHookOnlyWithASize) {
    InputSystem input;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    InputEventHooks hooks;
    hooks.resize = [&](uint32_t w, uint32_t h) { sizes.emplace_back(w, h); };
    input.SetEventHooks(hooks);
    // Builds a window event; data1 and data2 hold width and height for the size events, but a
    // position for a move.
    auto windowEvent = [](SDL_WindowEventID id, int w, int h) {
        SDL_Event e;
        std::memset(&e, 0, sizeof(e));
        e.type = SDL_WINDOWEVENT;
        e.window.event = static_cast<Uint8>(id);
        e.window.data1 = w;
        e.window.data2 = h;
        return e;
    };
    // Both size events are passed on, so a hook can be called twice with the same size and has to
    // cope with that. A width of 0 is dropped, as for a minimised window. The move carries 5 and
    // 5, which would look like a valid size if only the numbers were checked.
    input.OnSdlEvent(windowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 800, 600));
    input.OnSdlEvent(windowEvent(SDL_WINDOWEVENT_RESIZED, 800, 600));
    input.OnSdlEvent(windowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 0, 600));
    input.OnSdlEvent(windowEvent(SDL_WINDOWEVENT_MOVED, 5, 5));
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{800, 600}, {800, 600}};
    EXPECT_EQ(sizes, expected);
}

TEST(InputSystemEvents, RemovedControllerLeavesNothingHeld) {
    InputSystem input;
    input.OnSdlEvent(PadButtonEvent(true, SDL_CONTROLLER_BUTTON_A));
    input.OnSdlEvent(PadAxisEvent(SDL_CONTROLLER_AXIS_LEFTY, 32767));
    SDL_Event removed;
    std::memset(&removed, 0, sizeof(removed));
    removed.type = SDL_CONTROLLERDEVICEREMOVED;
    // No release and no centred stick value were sent before the removal. Without the reset here
    // the button would stay down and the stick at full deflection with nothing left to end it.
    input.OnSdlEvent(removed);
    EXPECT_FALSE(input.IsPadButtonDown(PadButton::A));
    EXPECT_EQ(input.GetPadAxis(PadAxis::LeftY), 0.0f);
}

TEST(InputSystemCapture, CapturedInputReadsIdle) {
    InputSystem input;
    auto context = std::make_shared<InputContext>("game", false);
    context->AddAction("Jump", {Bind("Space")});
    context->AddAxis("Turn", {Bind("D")}, 0.1f, 0.9f);
    input.PushContext(context);
    Frame(input, {KeyEvent(true, SDL_SCANCODE_SPACE), KeyEvent(true, SDL_SCANCODE_D), MouseButtonEvent(true, SDL_BUTTON_LEFT, 7, 8)});
    // Capture is switched on after the frame was evaluated, so the state behind the getters is
    // already set. They report idle while it lasts, apart from the mouse position, which stays
    // readable.
    input.SetCaptured(true);
    EXPECT_EQ(input.GetActionState("Jump"), ActionState::None);
    EXPECT_EQ(input.GetAxis("Turn"), 0.0f);
    EXPECT_FALSE(input.IsKeyDown(Key::Space));
    EXPECT_FALSE(input.IsMouseButtonDown(MouseButton::Left));
    EXPECT_EQ(input.GetMouseX(), 7.0f);
    input.SetCaptured(false);
    // Pressed comes back without another event or evaluation: capture hides the results and does
    // not erase them.
    EXPECT_EQ(input.GetActionState("Jump"), ActionState::Pressed);
}

TEST(InputSystemTouch, PrimaryFingerDrivesTheMouseAndHandsOver) {
    InputSystem input;
    input.BeginFrame();
    // The first finger down becomes the primary one and places the mouse. Later fingers are
    // tracked, but cannot move it while the primary finger is down.
    input.OnTouch(0, TouchPhase::Down, 100, 100, 0);
    input.OnTouch(7, TouchPhase::Down, 500, 500, 10);
    EXPECT_EQ(input.GetMouseX(), 100.0f);  // the second finger does not move the mouse
    input.OnTouch(7, TouchPhase::Move, 520, 500, 20);
    EXPECT_EQ(input.GetMouseX(), 100.0f);
    input.OnTouch(0, TouchPhase::Move, 110, 95, 30);
    EXPECT_EQ(input.GetMouseX(), 110.0f);
    // The movement is 110 - 100 = 10 and 95 - 100 = -5. The jump to the first touch point is not
    // part of it.
    EXPECT_EQ(input.GetMouseDeltaX(), 10.0f);
    EXPECT_EQ(input.GetMouseDeltaY(), -5.0f);
    input.OnTouch(0, TouchPhase::Up, 110, 95, 1000);  // too late for a tap
    EXPECT_FALSE(input.IsMouseButtonDown(MouseButton::Left));
    ASSERT_EQ(input.GetFingers().size(), 1u);
    // When the primary finger lifts, the remaining one takes over its role, and from then on its
    // moves drive the mouse.
    EXPECT_TRUE(input.GetFingers()[0].primary);
    input.OnTouch(7, TouchPhase::Move, 530, 505, 1010);
    EXPECT_EQ(input.GetMouseX(), 530.0f);
    input.OnTouch(99, TouchPhase::Move, 1, 1, 1020);  // unknown finger: ignored
    EXPECT_EQ(input.GetMouseX(), 530.0f);
}

TEST(InputSystemTouch, TapIsALeftClickOfExactlyOneFrame) {
    InputSystem input;
    auto context = std::make_shared<InputContext>("game", false);
    context->AddAction("Click", {Bind("Mouse:Left")});
    input.PushContext(context);

    input.BeginFrame();
    input.OnTouch(0, TouchPhase::Down, 300, 200, 1000);
    // 6 units and 200 ms are still within the limits of a tap. The click is only known at the
    // lift, so the button goes down now, after BeginFrame and in time for UpdateActions.
    input.OnTouch(0, TouchPhase::Up, 306, 200, 1200);
    input.UpdateActions();
    EXPECT_EQ(input.GetActionState("Click"), ActionState::Pressed);
    EXPECT_EQ(input.GetMouseX(), 306.0f);
    ASSERT_EQ(input.Gestures().Events().size(), 1u);
    EXPECT_EQ(input.Gestures().Events()[0].type, GestureType::Tap);

    // No touch event follows: BeginFrame itself lets go of the button that the tap pressed, and it
    // clears the gesture list too.
    input.BeginFrame();
    input.UpdateActions();
    EXPECT_EQ(input.GetActionState("Click"), ActionState::Released);
    EXPECT_TRUE(input.Gestures().Events().empty());  // gestures are per frame

    input.BeginFrame();
    input.UpdateActions();
    EXPECT_EQ(input.GetActionState("Click"), ActionState::None);

    // Cancel and a slow or long touch give no click; neither does a tap without mouse emulation.
    input.OnTouch(1, TouchPhase::Down, 0, 0, 0);
    input.OnTouch(1, TouchPhase::Cancel, 0, 0, 10);
    input.OnTouch(2, TouchPhase::Down, 0, 0, 0);
    // 11 units are too far for a tap, however short the touch was.
    input.OnTouch(2, TouchPhase::Up, 11, 0, 10);
    input.SetTouchEmulatesMouse(false);
    input.OnTouch(3, TouchPhase::Down, 0, 0, 0);
    input.OnTouch(3, TouchPhase::Up, 0, 0, 10);
    // One check covers all three touches. No BeginFrame runs in between, so a click made by any of
    // them would still be down here.
    EXPECT_FALSE(input.IsMouseButtonDown(MouseButton::Left));
}
