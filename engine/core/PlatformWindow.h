// The one application window of a windowed run and its event pump (SDL underneath; no SDL
// type is visible here beyond two opaque names). Main thread only.
//
//   PlatformWindow window;
//   if (!window.Create(desc)) ...                 // "Failed to create window"
//   window.SetEventHook([](const SDL_Event& e) { InputSystem::Get().OnSdlEvent(e); });
//   while (window.PollEvents()) { if (window.IsMinimized()) ...; }
//
// The window's own failure messages go to standard error, not through the engine logger.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SDL_Window;
union SDL_Event;

namespace nyra::core {

struct WindowDesc {
    static constexpr int32_t kDefaultPosition = -100000;  // let the system place the window

    std::string title = "NyraEngine";
    int32_t width = 1280;
    int32_t height = 720;
    bool resizable = true;
    bool maximized = false;
    bool fullscreen = false;  // desktop fullscreen
    int32_t x = kDefaultPosition;
    int32_t y = kDefaultPosition;
};

class PlatformWindow {
public:
    using EventHook = std::function<void(const SDL_Event&)>;

    PlatformWindow() = default;
    ~PlatformWindow();
    PlatformWindow(const PlatformWindow&) = delete;
    PlatformWindow& operator=(const PlatformWindow&) = delete;

    // Opens the window, Vulkan-capable when the Vulkan library loads, else a plain window; the
    // first live window of the process initialises SDL video (and game controllers, when
    // available). False leaves no window (and SDL shut down when no other window lives).
    // Clears the quit and minimised flags.
    bool Create(const WindowDesc& desc);
    // Closes the controllers and the window; the last live window of the process shuts SDL
    // down, so other windows' surfaces and swap chains stay valid. Nothing without a window.
    void Destroy();

    // Called with every event PollEvents drains, before the window looks at it.
    void SetEventHook(EventHook hook) { m_EventHook = std::move(hook); }

    // Drains every pending event. Returns false once quitting was requested (a quit event or a
    // close request), and in every later call too.
    bool PollEvents();

    // Each switches only when the wanted value differs; a refused switch keeps the old flag
    // and prints a message.
    void SetFullscreen(bool on);
    void SetRelativeMouseMode(bool on);

    // The window's display scale (the drawable-to-window ratio on this platform); 1.0 without
    // a window or when the platform reports nothing sensible.
    float GetDisplayScale() const;
    // Pixels per window coordinate; 1.0 without a window.
    float GetPixelDensity() const;

    int32_t GetPixelWidth() const { return m_PixelWidth; }
    int32_t GetPixelHeight() const { return m_PixelHeight; }
    bool IsFullscreen() const { return m_Fullscreen; }
    bool IsVulkanWindow() const { return m_VulkanWindow; }
    bool IsMinimized() const { return m_Minimized; }
    bool IsQuitRequested() const { return m_QuitRequested; }
    bool IsRelativeMouseMode() const { return m_RelativeMouse; }
    bool HasWindow() const { return m_Window != nullptr; }
    // The title as SDL holds it; empty without a window.
    std::string GetTitle() const;
    // Game controllers opened so far and not yet removed.
    size_t GetOpenControllerCount() const { return m_Controllers.size(); }

    // Vulkan: the instance extensions the surface needs (strings owned by SDL, valid while the
    // window lives); empty without a Vulkan window.
    std::vector<const char*> GetVulkanInstanceExtensions() const;
    // Creates a surface for `vkInstance` (a VkInstance) and stores its VkSurfaceKHR handle in
    // `outSurface`. False, with a message, without a Vulkan window or when SDL refuses.
    bool CreateVulkanSurface(void* vkInstance, uint64_t* outSurface) const;

    // For the platform layer and tests only; null before Create and after Destroy.
    SDL_Window* GetSDLWindow() const { return m_Window; }

private:
    void ReadPixelSize(int32_t& width, int32_t& height) const;
    void OpenController(int deviceIndex);
    void CloseController(int32_t instanceId);

    SDL_Window* m_Window = nullptr;
    EventHook m_EventHook;
    int32_t m_PixelWidth = 0;
    int32_t m_PixelHeight = 0;
    bool m_Minimized = false;
    bool m_QuitRequested = false;
    bool m_VulkanWindow = false;
    bool m_RelativeMouse = false;
    bool m_Fullscreen = false;
    std::vector<int32_t> m_Controllers;  // joystick instance ids
};

// For long work on the main thread: pumps the platform's events at most every 100 ms so the
// window stays responsive; the events stay queued for the next PollEvents. Does nothing unless
// a window created SDL's video subsystem and the caller is the thread that created it, so any
// thread may call it. Returns true when it pumped.
bool PumpEventsWhileBusy();

// An error message box (over the window when one is given). False when the platform cannot
// show one (no display); the caller has already logged the reason.
bool ShowErrorMessageBox(const std::string& title, const std::string& message, const PlatformWindow* parent);

} // namespace nyra::core
