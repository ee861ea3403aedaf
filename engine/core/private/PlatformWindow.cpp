/*
 * Owns an SDL window together with its controllers, event handling and Vulkan surface creation.
 * Create takes a reference on SDL and Destroy gives it back, so SDL runs exactly as long as some
 * window holds one. PollEvents drains SDL's queue, shows each event to the hook and then updates
 * the size, minimised and quit state. PumpEventsWhileBusy only gathers events during long work and
 * leaves them queued for the next PollEvents. If no Vulkan window can be made, a plain one takes
 * its place and the Vulkan calls then report that there is no support.
 */
#include "core/PlatformWindow.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include <SDL.h>
#include <SDL_vulkan.h>

namespace nyra::core {

namespace {

// The thread that initialised SDL's video through Create; PumpEventsWhileBusy only pumps there.
std::atomic<std::thread::id> g_MainThread{};
// SDL_GetTicks value, in milliseconds, of the last pump made by PumpEventsWhileBusy.
std::atomic<uint32_t> g_LastPumpTicks{0};
// Windows alive in this process. SDL starts with the first and quits after the last: SDL_Quit
// closes the display connection every window's Vulkan surface and swap chain still use.
int g_LiveWindows = 0;

// The count rises only on success, so a failed start leaves it at 0 and the next Create tries
// SDL_Init again. Each true result must be matched by exactly one ReleaseSdl.
bool AcquireSdl() {
    if (g_LiveWindows == 0) {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
        // Without controller support the run goes on with keyboard, mouse and touch.
        SDL_Init(SDL_INIT_GAMECONTROLLER);
    }
    ++g_LiveWindows;
    return true;
}

void ReleaseSdl() {
    if (g_LiveWindows > 0 && --g_LiveWindows == 0) {
        // A default id equals no running thread, so PumpEventsWhileBusy refuses everywhere until a
        // window is created again.
        g_MainThread.store(std::thread::id{});
        SDL_Quit();
    }
}

} // namespace

PlatformWindow::~PlatformWindow() {
    Destroy();
    m_EventHook = nullptr;
}

bool PlatformWindow::Create(const WindowDesc& desc) {
    // Calling Create on a live window replaces it. If it was the only one, this shuts SDL down
    // completely and AcquireSdl starts it afresh.
    if (m_Window) Destroy();
    if (!AcquireSdl()) return false;

    // High-DPI: the drawable gets the display's real pixels, so pixel density and display
    // scale are true on scaled displays.
    Uint32 flags = SDL_WINDOW_VULKAN | SDL_WINDOW_ALLOW_HIGHDPI;
    if (desc.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (desc.maximized) flags |= SDL_WINDOW_MAXIMIZED;
    if (desc.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;

    m_Window = SDL_CreateWindow(desc.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, desc.width,
                                desc.height, flags);
    // Must be recorded before the fallback below, after which m_Window is set for a plain window
    // too.
    m_VulkanWindow = m_Window != nullptr;
    if (!m_Window) {
        const char* error = SDL_GetError();
        if (error && error[0] != '\0') std::fprintf(stderr, "[PAL] Vulkan window failed: %s\n", error);
        // A plain window still shows the game's messages; the renderer sees the Vulkan flag.
        m_Window = SDL_CreateWindow(desc.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, desc.width,
                                    desc.height, flags & ~static_cast<Uint32>(SDL_WINDOW_VULKAN));
        if (!m_Window) {
            // Destroy returns early while m_Window is null, so the SDL reference has to be given
            // back here.
            ReleaseSdl();
            return false;
        }
    }
    // Both coordinates must be given; if either one is the default, the placement is left to the
    // window system.
    if (desc.x != WindowDesc::kDefaultPosition && desc.y != WindowDesc::kDefaultPosition && !desc.fullscreen) {
        SDL_SetWindowPosition(m_Window, desc.x, desc.y);
    }
    SDL_StartTextInput();

    // The requested size is in window units and serves only as a fallback; on a display with 2x
    // scaling a width of 1280 is stored as 2560 pixels.
    int32_t width = desc.width, height = desc.height;
    ReadPixelSize(width, height);
    m_PixelWidth = width > 0 ? width : desc.width;
    m_PixelHeight = height > 0 ? height : desc.height;

    // Without this reset, a window created again after a quit request would make PollEvents return
    // false at once.
    m_Minimized = false;
    m_QuitRequested = false;
    m_Fullscreen = desc.fullscreen;
    g_MainThread.store(std::this_thread::get_id());
    return true;
}

// Safe to repeat: a second call finds m_Window null and does not release SDL twice. Controllers
// are closed before ReleaseSdl, which may shut down the subsystem that owns them.
void PlatformWindow::Destroy() {
    if (!m_Window) return;
    for (int32_t id : m_Controllers) {
        if (SDL_GameController* controller = SDL_GameControllerFromInstanceID(id)) SDL_GameControllerClose(controller);
    }
    m_Controllers.clear();
    SDL_DestroyWindow(m_Window);
    m_Window = nullptr;
    m_VulkanWindow = false;
    m_Fullscreen = false;
    // Cleared along with the window, or SetRelativeMouseMode(true) on the next window would be
    // taken for no change and skipped.
    m_RelativeMouse = false;
    ReleaseSdl();
}

// The arguments are both input and output: without a window they keep the values the caller passed
// in.
void PlatformWindow::ReadPixelSize(int32_t& width, int32_t& height) const {
    if (!m_Window) return;
    int w = width, h = height;
    SDL_GetWindowSizeInPixels(m_Window, &w, &h);
    width = w;
    height = h;
}

std::string PlatformWindow::GetTitle() const {
    if (!m_Window) return {};
    const char* title = SDL_GetWindowTitle(m_Window);
    return title ? title : "";
}

// Returns false once a quit was requested, and goes on doing so on later calls because the flag is
// not cleared here.
bool PlatformWindow::PollEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        // The hook runs first, so it sees events that the switch ignores and still finds the state
        // from before this event.
        if (m_EventHook) m_EventHook(event);
        switch (event.type) {
            case SDL_QUIT: m_QuitRequested = true; break;
            case SDL_WINDOWEVENT:
                switch (event.window.event) {
                    case SDL_WINDOWEVENT_CLOSE: m_QuitRequested = true; break;
                    case SDL_WINDOWEVENT_RESIZED:
                    case SDL_WINDOWEVENT_SIZE_CHANGED: {
                        int32_t w = 0, h = 0;
                        // The event itself carries window units, so the size is read again in
                        // pixels.
                        ReadPixelSize(w, h);
                        // A minimised window may report 0 x 0; keep the last real size.
                        if (w > 0 && h > 0) {
                            m_PixelWidth = w;
                            m_PixelHeight = h;
                        }
                        break;
                    }
                    case SDL_WINDOWEVENT_MINIMIZED: m_Minimized = true; break;
                    case SDL_WINDOWEVENT_RESTORED: m_Minimized = false; break;
                    default: break;
                }
                break;
            // Controllers must be opened for their events to arrive at all. Already connected
            // ones are announced with an added event when the subsystem starts.
            case SDL_CONTROLLERDEVICEADDED: OpenController(event.cdevice.which); break;
            // Here `which` is an instance id, whereas the added event above carries a device
            // index; the two must not be swapped.
            case SDL_CONTROLLERDEVICEREMOVED: CloseController(event.cdevice.which); break;
            default: break;
        }
    }
    return !m_QuitRequested;
}

void PlatformWindow::OpenController(int deviceIndex) {
    if (!m_Window) return;
    SDL_GameController* controller = SDL_GameControllerOpen(deviceIndex);
    if (!controller) {
        std::fprintf(stderr, "[PAL] SDL_GameControllerOpen failed: %s\n", SDL_GetError());
        return;
    }
    // Device indices shift as controllers come and go, so the instance id is what gets stored and
    // matched on removal.
    const int32_t id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    if (std::find(m_Controllers.begin(), m_Controllers.end(), id) != m_Controllers.end()) {
        SDL_GameControllerClose(controller);  // opened twice: SDL counts references
        return;
    }
    m_Controllers.push_back(id);
}

// Ids this window never opened are ignored. The id is dropped even when SDL no longer finds a
// controller for it.
void PlatformWindow::CloseController(int32_t instanceId) {
    const auto it = std::find(m_Controllers.begin(), m_Controllers.end(), instanceId);
    if (it == m_Controllers.end()) return;
    if (SDL_GameController* controller = SDL_GameControllerFromInstanceID(instanceId)) SDL_GameControllerClose(controller);
    m_Controllers.erase(it);
}

void PlatformWindow::SetFullscreen(bool on) {
    if (!m_Window || on == m_Fullscreen) return;
    if (SDL_SetWindowFullscreen(m_Window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0) {
        // Updated only on success, so after a failure the same request is tried again instead of
        // being skipped as already done.
        m_Fullscreen = on;
    } else {
        std::fprintf(stderr, "[PAL] SDL_SetWindowFullscreen failed: %s\n", SDL_GetError());
    }
}

void PlatformWindow::SetRelativeMouseMode(bool on) {
    if (!m_Window || on == m_RelativeMouse) return;
    if (SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0) {
        m_RelativeMouse = on;
    } else {
        std::fprintf(stderr, "[PAL] SDL_SetWindowRelativeMouseMode failed: %s\n", SDL_GetError());
    }
}

// Pixels per window unit, measured on the width alone: 2560 pixels across a 1280-unit window give
// 2.0. It falls back to 1.0 when there is no window or a width is zero, so callers can divide by
// it.
float PlatformWindow::GetPixelDensity() const {
    if (!m_Window) return 1.0f;
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(m_Window, &w, &h);
    SDL_GetWindowSizeInPixels(m_Window, &pw, &ph);
    if (w <= 0 || pw <= 0) return 1.0f;
    const float density = static_cast<float>(pw) / static_cast<float>(w);
    return density > 0.0f ? density : 1.0f;
}

float PlatformWindow::GetDisplayScale() const {
    // This platform has no separate content scale: a scaled desktop shows up as a drawable
    // larger than the window.
    return GetPixelDensity();
}

std::vector<const char*> PlatformWindow::GetVulkanInstanceExtensions() const {
    std::vector<const char*> names;
    if (!m_Window || !m_VulkanWindow) return names;
    // SDL is asked twice: first with a null array for the count alone, then with room for that
    // many names.
    unsigned int count = 0;
    if (!SDL_Vulkan_GetInstanceExtensions(m_Window, &count, nullptr)) {
        std::fprintf(stderr, "[PAL] SDL_Vulkan_GetInstanceExtensions failed: %s\n", SDL_GetError());
        return names;
    }
    names.resize(count);
    if (!SDL_Vulkan_GetInstanceExtensions(m_Window, &count, names.data())) {
        std::fprintf(stderr, "[PAL] SDL_Vulkan_GetInstanceExtensions failed: %s\n", SDL_GetError());
        // The resize filled the list with null pointers, which must not reach the caller as
        // extension names.
        names.clear();
        return names;
    }
    names.resize(count);
    return names;
}

// The output is zeroed before any other check, so every failure with a valid pointer leaves 0
// there. SDL does not destroy the surface with the window; that remains the caller's task.
bool PlatformWindow::CreateVulkanSurface(void* vkInstance, uint64_t* outSurface) const {
    if (!outSurface) return false;
    *outSurface = 0;
    if (!m_Window || !m_VulkanWindow || !vkInstance) {
        std::fprintf(stderr, "[PAL] SDL_Vulkan_CreateSurface failed: %s\n",
                     !vkInstance ? "no Vulkan instance" : "the window has no Vulkan support");
        return false;
    }
    VkSurfaceKHR surface{};
    if (!SDL_Vulkan_CreateSurface(m_Window, static_cast<VkInstance>(vkInstance), &surface)) {
        std::fprintf(stderr, "[PAL] SDL_Vulkan_CreateSurface failed: %s\n", SDL_GetError());
        return false;
    }
    *outSurface = reinterpret_cast<uint64_t>(surface);
    return true;
}

// False means that nothing was pumped this time, which is normal and not an error, so it can be
// called often from a long loop.
bool PumpEventsWhileBusy() {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
    // SDL requires events to be pumped on the thread that initialised video, so calls from workers
    // do nothing.
    if (g_MainThread.load() != std::this_thread::get_id()) return false;
    const uint32_t now = SDL_GetTicks();
    // Pumps at most about every 100 ms: after one at 1000, a call at 1099 is refused and one at
    // 1100 passes. Unsigned subtraction keeps this right when the tick counter wraps round.
    if (now - g_LastPumpTicks.load() < 100) return false;
    g_LastPumpTicks.store(now);
    SDL_PumpEvents();
    return true;
}

// Blocks until the user closes the box. A null parent is allowed, and SDL can show the box even
// before it is initialised, so a failed Create can still be reported.
bool ShowErrorMessageBox(const std::string& title, const std::string& message, const PlatformWindow* parent) {
    SDL_Window* window = parent ? parent->GetSDLWindow() : nullptr;
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), message.c_str(), window) == 0;
}

} // namespace nyra::core
