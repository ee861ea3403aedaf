// A real SDL window; these tests need an X display (they run under xvfb-run).
#include "core/PlatformWindow.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/InputSystem.h"

// SDL's video start-up opens the session bus, and libdbus keeps a buffer for the life of the
// process; that is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

using namespace nyra::core;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Shared ground for the tests that open a window: it skips them where none can open, and supplies
// a standard window description, hand-made window events and a bounded wait for real ones.
class PlatformWindowTest : public testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        const char* driver = std::getenv("SDL_VIDEODRIVER");
        // An empty variable counts as unset, and either one is enough to go on. A skip in SetUp
        // keeps the test body from running.
        if ((!display || !*display) && (!driver || !*driver)) GTEST_SKIP() << "no display (run under xvfb-run)";
    }

    // The position is left at its default; the title and the 640 by 480 size are what the tests
    // compare against.
    static WindowDesc SmallWindow() {
        WindowDesc desc;
        desc.title = "NyraEngine window test";
        desc.width = 640;
        desc.height = 480;
        return desc;
    }

    // Only queues the event, so the window's real state does not change and no window manager is
    // needed. The window takes notice at its next PollEvents, and the id says which window is
    // meant.
    static void PushWindowEvent(const PlatformWindow& window, SDL_WindowEventID id) {
        SDL_Event e;
        std::memset(&e, 0, sizeof(e));
        e.type = SDL_WINDOWEVENT;
        e.window.event = static_cast<Uint8>(id);
        e.window.windowID = SDL_GetWindowID(window.GetSDLWindow());
        // SDL_PushEvent returns 1 when queued, 0 when filtered out and a negative value on error.
        // A failed ASSERT leaves only this helper, not the calling test.
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }

    // Polls until `done` holds or about three seconds pass; the X server answers asynchronously.
    template <typename Done>
    static bool PollUntil(PlatformWindow& window, Done done) {
        // The condition is tested after a poll and before the delay, so a state already reached
        // costs no wait. It runs once per round, which matters when the condition itself has
        // effects.
        for (int i = 0; i < 300; ++i) {
            window.PollEvents();
            if (done()) return true;
            SDL_Delay(10);
        }
        return false;
    }
};

} // namespace

TEST_F(PlatformWindowTest, CreatesAVulkanWindowAndItsSurface) {
    PlatformWindow window;
    ASSERT_TRUE(window.Create(SmallWindow()));
    EXPECT_TRUE(window.HasWindow());
    EXPECT_TRUE(window.IsVulkanWindow());
    EXPECT_EQ(window.GetPixelWidth(), 640);
    EXPECT_EQ(window.GetPixelHeight(), 480);
    EXPECT_EQ(window.GetTitle(), "NyraEngine window test");
    EXPECT_FALSE(window.IsFullscreen());
    EXPECT_FALSE(window.IsMinimized());
    EXPECT_FALSE(window.IsQuitRequested());
    EXPECT_FLOAT_EQ(window.GetDisplayScale(), 1.0f);
    EXPECT_TRUE(window.PollEvents());

    const std::vector<const char*> extensions = window.GetVulkanInstanceExtensions();
    ASSERT_FALSE(extensions.empty());
    bool hasSurface = false;
    // The platform's own surface extension differs between window systems, but each of them builds
    // on VK_KHR_surface, so that is the one name to look for.
    for (const char* name : extensions) hasSurface = hasSurface || std::strcmp(name, VK_KHR_SURFACE_EXTENSION_NAME) == 0;
    EXPECT_TRUE(hasSurface);

    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    VkInstance instance = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateInstance(&info, nullptr, &instance), VK_SUCCESS);
    // The window hands the surface back as a plain 64-bit number; the cast to VkSurfaceKHR below
    // relies on that type being a pointer, as it is in 64-bit builds.
    uint64_t surface = 0;
    EXPECT_TRUE(window.CreateVulkanSurface(instance, &surface));
    EXPECT_NE(surface, 0u);
    // Vulkan requires the surface to go before its instance, and both go before the window they
    // were made for.
    vkDestroySurfaceKHR(instance, reinterpret_cast<VkSurfaceKHR>(surface), nullptr);
    vkDestroyInstance(instance, nullptr);

    CaptureStderr();
    // Starting from a nonzero value shows that the failing call itself wrote the 0.
    uint64_t none = 7;
    EXPECT_FALSE(window.CreateVulkanSurface(nullptr, &none));
    EXPECT_EQ(none, 0u);
    EXPECT_NE(GetCapturedStderr().find("[PAL] SDL_Vulkan_CreateSurface failed: "), std::string::npos);

    window.Destroy();
    EXPECT_FALSE(window.HasWindow());
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    window.Destroy();  // a second time does nothing
}

// Two windows in one process, each with a Vulkan surface: closing the first leaves SDL and the
// second window's surface working, and only the last window shuts SDL down.
TEST_F(PlatformWindowTest, SdlLivesUntilTheLastWindowCloses) {
    PlatformWindow first, second;
    ASSERT_TRUE(first.Create(SmallWindow()));
    ASSERT_TRUE(second.Create(SmallWindow()));
    const std::vector<const char*> extensions = second.GetVulkanInstanceExtensions();
    // Without application info Vulkan assumes API version 1.0, which is enough for the surface
    // queries here.
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    VkInstance instance = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateInstance(&info, nullptr, &instance), VK_SUCCESS);
    uint64_t firstSurface = 0, secondSurface = 0;
    EXPECT_TRUE(first.CreateVulkanSurface(instance, &firstSurface));
    EXPECT_TRUE(second.CreateVulkanSurface(instance, &secondSurface));
    // Destroyed while its window still exists; the second surface must outlive the first window
    // for the check that follows.
    vkDestroySurfaceKHR(instance, reinterpret_cast<VkSurfaceKHR>(firstSurface), nullptr);

    first.Destroy();
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    EXPECT_TRUE(second.HasWindow());
    EXPECT_EQ(second.GetTitle(), "NyraEngine window test");
    EXPECT_TRUE(second.PollEvents());
    // The surface's display connection is still open: the driver can ask it about the surface.
    uint32_t count = 0;
    // The usual two calls: the first asks for the count, the second fills the array. With no
    // devices the loop below checks nothing.
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(instance, &count, devices.data());
    for (VkPhysicalDevice device : devices) {
        VkSurfaceCapabilitiesKHR caps{};
        EXPECT_EQ(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device, reinterpret_cast<VkSurfaceKHR>(secondSurface), &caps), VK_SUCCESS);
        // On X11 the current extent is the size of the window behind the surface, so 640 shows
        // that the second window can still be reached.
        EXPECT_EQ(caps.currentExtent.width, 640u);
    }
    vkDestroySurfaceKHR(instance, reinterpret_cast<VkSurfaceKHR>(secondSurface), nullptr);
    vkDestroyInstance(instance, nullptr);

    second.Destroy();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    // A window opened afterwards starts SDL again.
    ASSERT_TRUE(first.Create(SmallWindow()));
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    first.Destroy();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

TEST_F(PlatformWindowTest, MovesOnlyWithBothCoordinatesGiven) {
    struct Case {
        int32_t x, y;
        bool moved;
    };
    // One case gives both coordinates, and each of the other two leaves one at the default, which
    // must make the given one count for nothing.
    const Case cases[] = {{50, 60, true}, {50, WindowDesc::kDefaultPosition, false}, {WindowDesc::kDefaultPosition, 60, false}};
    for (const Case& c : cases) {
        WindowDesc desc = SmallWindow();
        desc.x = c.x;
        desc.y = c.y;
        PlatformWindow window;
        ASSERT_TRUE(window.Create(desc));
        int x = 0, y = 0;
        SDL_GetWindowPosition(window.GetSDLWindow(), &x, &y);
        // Where an unmoved window lands is up to the window system, so the last two cases check
        // only that it is not at exactly 50, 60.
        EXPECT_EQ(x == 50 && y == 60, c.moved) << c.x << "," << c.y << " -> " << x << "," << y;
    }
}

TEST_F(PlatformWindowTest, FallsBackToAPlainWindowWithoutVulkan) {
    // SDL reads the variable when a window first asks for Vulkan.
    setenv("SDL_VULKAN_LIBRARY", "/nonexistent/libvulkan.so.1", 1);
    PlatformWindow window;
    CaptureStderr();
    // The result is kept and asserted further down, so that a failure cannot leave the variable
    // set for later tests in this process.
    const bool created = window.Create(SmallWindow());
    const std::string err = GetCapturedStderr();
    unsetenv("SDL_VULKAN_LIBRARY");
    ASSERT_TRUE(created);
    EXPECT_NE(err.find("[PAL] Vulkan window failed: "), std::string::npos) << err;
    EXPECT_TRUE(window.HasWindow());
    EXPECT_FALSE(window.IsVulkanWindow());
    EXPECT_TRUE(window.GetVulkanInstanceExtensions().empty());
    uint64_t surface = 1;
    CaptureStderr();
    // The handle is a non-null dummy, so a null check cannot be what refuses it. The call must
    // return before passing it to Vulkan.
    EXPECT_FALSE(window.CreateVulkanSurface(reinterpret_cast<void*>(0x1), &surface));
    EXPECT_NE(GetCapturedStderr().find("no Vulkan support"), std::string::npos);
    EXPECT_EQ(surface, 0u);
    window.Destroy();
}

TEST_F(PlatformWindowTest, ResizeUpdatesPixelSizeAndReachesTheRenderer) {
    PlatformWindow window;
    ASSERT_TRUE(window.Create(SmallWindow()));
    InputSystem input;
    std::vector<std::pair<uint32_t, uint32_t>> resizes;
    InputEventHooks hooks;
    hooks.window = &window;
    hooks.resize = [&](uint32_t w, uint32_t h) { resizes.emplace_back(w, h); };
    input.SetEventHooks(hooks);
    // The path under test: PollEvents gives each event to this hook, the input system receives it,
    // and its resize hook records the new size.
    window.SetEventHook([&](const SDL_Event& e) { input.OnSdlEvent(e); });

    // A real resize through the window system, not a pushed event, so the new size arrives some
    // polls later.
    SDL_SetWindowSize(window.GetSDLWindow(), 800, 500);
    EXPECT_TRUE(PollUntil(window, [&] { return window.GetPixelWidth() == 800; }));
    EXPECT_EQ(window.GetPixelHeight(), 500);
    ASSERT_FALSE(resizes.empty());
    // More than one resize may be reported on the way, so only the last has to match.
    EXPECT_EQ(resizes.back(), std::make_pair(800u, 500u));
}

TEST_F(PlatformWindowTest, CloseRequestStopsThePumpForGood) {
    PlatformWindow window;
    ASSERT_TRUE(window.Create(SmallWindow()));
    int hooked = 0;
    // Counts window events alone, so unrelated input does not affect the total.
    window.SetEventHook([&](const SDL_Event& e) { hooked += e.type == SDL_WINDOWEVENT ? 1 : 0; });
    EXPECT_TRUE(window.PollEvents());
    // The poll above drained the events that came with opening the window; the count restarts here
    // so that it covers the pushed ones.
    hooked = 0;

    PushWindowEvent(window, SDL_WINDOWEVENT_MINIMIZED);
    EXPECT_TRUE(window.PollEvents());
    EXPECT_TRUE(window.IsMinimized());
    PushWindowEvent(window, SDL_WINDOWEVENT_RESTORED);
    EXPECT_TRUE(window.PollEvents());
    EXPECT_FALSE(window.IsMinimized());

    PushWindowEvent(window, SDL_WINDOWEVENT_CLOSE);
    EXPECT_FALSE(window.PollEvents());
    EXPECT_TRUE(window.IsQuitRequested());
    EXPECT_FALSE(window.PollEvents());  // no new event, still quitting
    // The three are minimize, restore and close. The window system may add events of its own,
    // hence at least, not exactly.
    EXPECT_GE(hooked, 3);               // the hook saw each event first

    window.Destroy();
    // The quit request belongs to one opening of the window: creating it again must clear the
    // flag.
    ASSERT_TRUE(window.Create(SmallWindow()));
    EXPECT_FALSE(window.IsQuitRequested());
    // The other way to quit: SDL_QUIT names no window, yet it must stop the pump just as a close
    // event does.
    SDL_Event quit;
    std::memset(&quit, 0, sizeof(quit));
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_FALSE(window.PollEvents());
}

TEST_F(PlatformWindowTest, FullscreenToggleSucceedsOrKeepsTheFlag) {
    PlatformWindow window;
    ASSERT_TRUE(window.Create(SmallWindow()));

    CaptureStderr();
    window.SetFullscreen(false);  // already windowed: nothing to do
    EXPECT_EQ(GetCapturedStderr(), "");

    // Without a window manager the switch may be refused; then the flag must not move.
    CaptureStderr();
    window.SetFullscreen(true);
    std::string err = GetCapturedStderr();
    const bool switched = window.IsFullscreen();
    if (switched) {
        EXPECT_EQ(err, "");
        // SDL_WINDOW_FULLSCREEN_DESKTOP is made of more than one bit, and any overlap passes, so
        // this accepts either kind of fullscreen.
        EXPECT_NE(SDL_GetWindowFlags(window.GetSDLWindow()) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    } else {
        EXPECT_NE(err.find("[PAL] SDL_SetWindowFullscreen failed: "), std::string::npos) << err;
    }

    // Alt+Enter through the input system toggles once, however often the key repeats.
    InputSystem input;
    InputEventHooks hooks;
    hooks.window = &window;
    input.SetEventHooks(hooks);
    // The switch above may or may not have worked, so the toggle is judged against the present
    // state, not a fixed one.
    const bool before = window.IsFullscreen();
    SDL_Event enter;
    std::memset(&enter, 0, sizeof(enter));
    // This event goes straight to OnSdlEvent, not through SDL's queue. The memset left `repeat` at
    // 0, which marks it as the first press.
    enter.type = SDL_KEYDOWN;
    enter.key.keysym.scancode = SDL_SCANCODE_RETURN;
    enter.key.keysym.sym = SDLK_RETURN;
    enter.key.keysym.mod = KMOD_LALT;
    CaptureStderr();
    input.OnSdlEvent(enter);
    // An odd number of repeats: with the first press that is an even count of events, so a
    // toggle on every repeat would end where it began.
    enter.key.repeat = 1;
    for (int i = 0; i < 3; ++i) input.OnSdlEvent(enter);
    err = GetCapturedStderr();
    // An empty log means the switch was accepted, and then the flag must have flipped; otherwise
    // it must be where it was.
    if (err.empty()) {
        EXPECT_NE(window.IsFullscreen(), before);
    } else {
        EXPECT_EQ(window.IsFullscreen(), before);
        // The first and last "failed" are at the same place only if the word occurs once; a second
        // attempt from a key repeat would log it again.
        EXPECT_EQ(err.find("failed"), err.rfind("failed")) << "one attempt only: " << err;
    }

    // The same contract for relative mouse mode.
    CaptureStderr();
    window.SetRelativeMouseMode(true);
    err = GetCapturedStderr();
    // The flag may be on only if nothing was logged, so one comparison covers both outcomes.
    EXPECT_EQ(window.IsRelativeMouseMode(), err.empty()) << err;
}

TEST_F(PlatformWindowTest, ControllersAreOpenedOnConnectAndClosedOnRemoval) {
    PlatformWindow window;
    ASSERT_TRUE(window.Create(SmallWindow()));
    InputSystem input;
    window.SetEventHook([&](const SDL_Event& e) { input.OnSdlEvent(e); });
    // Parallel tests' windows take the focus, and SDL drops pad input of unfocused windows.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    window.PollEvents();
    // Polling first lets the window open controllers that are already plugged in. The test then
    // counts from that number, so it also works on a machine with gamepads attached.
    const size_t before = window.GetOpenControllerCount();

    // A virtual controller stands in for a plugged-in gamepad.
    const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                 SDL_CONTROLLER_BUTTON_MAX, 0);
    ASSERT_GE(device, 0) << SDL_GetError();
    ASSERT_TRUE(PollUntil(window, [&] { return window.GetOpenControllerCount() == before + 1; }));
    // SDL_JoystickFromInstanceID finds only joysticks that are already open. The test opens none
    // itself, so a non-null result means that the window did.
    SDL_Joystick* joystick = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(device));
    ASSERT_NE(joystick, nullptr);

    // Its events reach the input system only because the window opened it.
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, SDL_PRESSED);
    EXPECT_TRUE(PollUntil(window, [&] { return input.IsPadButtonDown(PadButton::A); }));
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    // 32767 is the top of SDL's axis range and should come out close to 1; the margin leaves room
    // for rounding.
    EXPECT_TRUE(PollUntil(window, [&] { return input.GetPadAxis(PadAxis::LeftX) > 0.99f; }));

    ASSERT_EQ(SDL_JoystickDetachVirtual(device), 0);
    EXPECT_TRUE(PollUntil(window, [&] { return window.GetOpenControllerCount() == before; }));
    // The test never releases the button or centres the stick, so without a reset on removal both
    // would stay as they were.
    EXPECT_FALSE(input.IsPadButtonDown(PadButton::A));
    EXPECT_EQ(input.GetPadAxis(PadAxis::LeftX), 0.0f);
}

TEST_F(PlatformWindowTest, PumpWhileBusyOnlyOnTheWindowThreadAndAtMostEvery100Ms) {
    EXPECT_FALSE(PumpEventsWhileBusy());  // no window, no SDL video
    PlatformWindow window;
    ASSERT_TRUE(window.Create(SmallWindow()));
    // PollUntil calls the pump as its condition, so several 10 ms rounds may pass before the time
    // limit lets one through. It stops at the first success, which leaves the limit freshly
    // started for the next line.
    EXPECT_TRUE(PollUntil(window, [] { return PumpEventsWhileBusy(); }));
    EXPECT_FALSE(PumpEventsWhileBusy());  // right after a pump

    // Starts as true, so the false expected below must have come from the worker's call.
    bool pumpedElsewhere = true;
    std::thread worker([&] {
        // Waiting 120 ms outlasts the 100 ms limit, so only the wrong thread can be the reason for
        // a refusal.
        SDL_Delay(120);
        pumpedElsewhere = PumpEventsWhileBusy();
    });
    // The join must come before the read of `pumpedElsewhere`, which the worker writes without a
    // lock. It also means that the 120 ms have passed for this thread, so the last check shows
    // that a refused call does not restart the limit.
    worker.join();
    EXPECT_FALSE(pumpedElsewhere);
    EXPECT_TRUE(PumpEventsWhileBusy());  // more than 100 ms since the last pump
}

// A plain TEST without the fixture, so it is not skipped on a machine with no display.
TEST(PlatformWindowNoDisplay, DefaultsWithoutAWindow) {
    PlatformWindow window;
    EXPECT_FALSE(window.HasWindow());
    EXPECT_FLOAT_EQ(window.GetDisplayScale(), 1.0f);
    EXPECT_FLOAT_EQ(window.GetPixelDensity(), 1.0f);
    EXPECT_TRUE(window.GetVulkanInstanceExtensions().empty());
    EXPECT_EQ(window.GetTitle(), "");
    // With no window there is nothing to switch, so both setters must leave their flags off and
    // not remember the request.
    window.SetFullscreen(true);
    window.SetRelativeMouseMode(true);
    EXPECT_FALSE(window.IsFullscreen());
    EXPECT_FALSE(window.IsRelativeMouseMode());
    // Destroy has to accept a window that was never created.
    window.Destroy();
}
