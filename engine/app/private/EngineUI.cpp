// The engine's user interface: the UI font step, the screens' start-up, their per-frame input
// and update step with the menu hook, the UI recording of the render phase with the touch
// controls, and the UI viewport.
#include "app/Engine.h"

#include <cstring>

#include "app/SaveLoadProvider.h"
#include "app/UiFont.h"
#include "core/CommandLine.h"
#include "core/InputSystem.h"
#include "core/Log.h"
#include "core/SafeAreaInsets.h"
#include "online/Telemetry.h"
#include "rhi/Font.h"
#include "rhi/Renderer.h"
#include "rhi/UIDrawContext.h"
#include "ui/CanvasMapping.h"
#include "ui/ScreenManager.h"
#include "ui/TextMetrics.h"
#include "ui/Gui.h"
#include "ui/SpriteAtlas.h"
#include "ui/WidgetLayer.h"
#include "ui/screens/CreditsScreen.h"
#include "ui/screens/DevConsoleScreen.h"
#include "ui/screens/DialogueScreen.h"
#include "ui/screens/GameOverScreen.h"
#include "ui/screens/HUDScreen.h"
#include "ui/screens/InventoryScreen.h"
#include "ui/screens/MenuScreen.h"
#include "ui/screens/SaveLoadScreen.h"
#include "ui/screens/SplashScreen.h"

namespace nyra::app {

void Engine::InitUiFont() {
    const float scale = m_Headless ? 1.0f : m_Window.GetDisplayScale();
    const UiFontSize size = ChooseUiFontSize(scale);
    if (!m_Renderer) return;
    UiFontLoader loader;
    loader.loadBundled = [this](const UiFontSize& s) {
        const ui::BundledFont bundled = ui::GetBundledUIFont();
        return m_Renderer->LoadFontFromMemory(bundled.data, bundled.size, s.pixelHeight, s.atlasSize);
    };
    loader.loadFile = [this](const std::string& path, const UiFontSize& s) {
        return m_Renderer->LoadFont(path, s.pixelHeight, s.atlasSize);
    };
    LoadUiFont(loader, size, core::CommandLine::Get().HasFlag("system-font"), SystemUiFontPaths());
    // Layout decisions (console lines that fit, the compass's degree ring) use the drawn font.
    ui::SetTextMetricsFont(m_Renderer->GetFont());
}

void Engine::InitScreens() {
    if (m_Headless || m_RenderTest) {
        LogApp.Info("{} mode: editor + screen manager skipped", m_Headless ? "headless" : "--render-test");
        return;
    }
    m_Screens = std::make_unique<ui::ScreenManager>();
    m_Screens->RegisterScreen(std::make_unique<screens::HUDScreen>());
    m_Screens->RegisterScreen(std::make_unique<screens::GameOverScreen>());
    m_Screens->RegisterScreen(std::make_unique<screens::CreditsScreen>());
    m_Screens->RegisterScreen(std::make_unique<screens::SplashScreen>());
    m_Screens->RegisterScreen(std::make_unique<screens::SaveLoadScreen>());
    m_Screens->RegisterScreen(std::make_unique<screens::InventoryScreen>());
    m_Screens->RegisterScreen(std::make_unique<screens::DialogueScreen>());
    m_Screens->RegisterScreen(std::make_unique<screens::DevConsoleScreen>(GetEngineVersionString()));
    m_Screens->PushScreen(screens::kHUDScreenId);
    LogApp.Info("Screen manager initialized (HUD active, {} screens registered)", m_Screens->GetRegisteredCount());
    InstallSaveLoadProvider();
}

void Engine::InstallSaveLoadProvider() {
    auto* screen = dynamic_cast<screens::SaveLoadScreen*>(m_Screens->FindScreen(screens::kSaveLoadScreenId));
    if (!screen) return;
    core::SaveFrontEndHooks hooks;
    hooks.world = [this] { return m_World.get(); };
    hooks.recordSaveCommit = [](const std::string& kind, const std::string& slot) {
        (void)online::RecordSaveCommitEvent(kind, slot);
    };
    hooks.popScreen = [this] {
        if (m_Screens) m_Screens->PopScreen();
    };
    app::InstallSaveLoadProvider(*screen, std::move(hooks));
}

void Engine::UpdateScreens() {
    if (!m_Screens) return;
    core::InputSystem& input = core::InputSystem::Get();
    float x = 0, y = 0, w = 0, h = 0;
    GetUIViewport(x, y, w, h);
    m_Screens->SetPointerMapping(ui::ComputeCanvasMapping({x, y, w, h}));
    m_Screens->UpdateConsoleToggle(input);
    DriveTopMenu();
    // The top screen alone gets the frame's input; while it takes it, the game's actions and
    // axes read nothing from the next frame on.
    const bool handled = m_Screens->OfferInput(input);
    ui::SyncUIInputContext(input, ui::TopScreenTakesInput(*m_Screens, handled));
    m_Screens->UpdateScreens(m_FrameDt);
}

void Engine::DriveTopMenu() {
    // The Escape edge is kept every frame, so a menu pushed while Escape is held sees no press.
    const bool escapePressed = m_EscapeEdge.Update(core::InputSystem::Get());
    if (!m_Screens) return;
    float x = 0, y = 0, w = 0, h = 0;
    GetUIViewport(x, y, w, h);
    screens::DriveTopMenu(*m_Screens, core::InputSystem::Get(), ui::ComputeCanvasMapping({x, y, w, h}), escapePressed);
}

void Engine::RecordUI() {
    if (!m_UIDrawContext) m_UIDrawContext = std::make_unique<ui::UIDrawContext>();
    ui::UIDrawContext& ctx = *m_UIDrawContext;
    ctx.Clear();
    if (!m_Screens) return;
    m_Screens->RenderScreens(ctx);
    // Widget documents lie above every screen.
    if (m_WidgetLayer) m_WidgetLayer->Draw(ctx);
    const screens::Screen* top = m_Screens->GetTop();
    if (m_TouchOverlayEnabled && top && top->GetId() == screens::kHUDScreenId) DrawTouchControls(ctx);
    // The list is drawn as a canvas layer fitted into the UI viewport (the safe area).
    if (m_Renderer && !ctx.Empty()) {
        float x = 0, y = 0, w = 0, h = 0;
        GetUIViewport(x, y, w, h);
        m_Renderer->uiLayers.push_back({&ctx, 0, x, y, w, h});
    }
}

void Engine::HandleWidgetPointer() {
    if (!m_WidgetLayer || m_Headless) return;
    float x = 0, y = 0, w = 0, h = 0;
    GetUIViewport(x, y, w, h);
    m_WidgetLayer->HandlePointer(core::InputSystem::Get(), ui::ComputeCanvasMapping({x, y, w, h}));
}

void Engine::RecordGui() {
    if (!m_Gui || !m_GuiInput) return;
    core::InputSystem& input = core::InputSystem::Get();
    float width = 0, height = 0;
    GetSurfaceSize(width, height);
    m_Gui->BeginFrame(m_GuiInput->Build(input, input.GetText()), width, height);
    m_Gui->EndFrame();
    // A non-empty list is the second UI layer, in window pixels; with no tool window open it
    // stays empty and nothing is handed over.
    if (m_Renderer && !m_Gui->DrawList().Empty())
        m_Renderer->uiLayers.push_back({&m_Gui->DrawList(), 1, 0.0f, 0.0f, width, height});
}

uint64_t Engine::LoadUIImage(const std::string& path, ui::UIImageUV& uv) {
    uv = {};
    if (!m_Renderer) return 0;
    ui::UIImageTextures textures;
    textures.load = [this](const std::string& key) { return m_Renderer->LoadTextureFile(key, true); };
    textures.handle = [this](uint32_t id) { return m_Renderer->GetUITextureHandle(id); };
    return ui::ResolveUIImage(path, uv, m_UITextureCache, textures);
}

void Engine::DrawTouchControls(ui::UIDrawContext& ctx) const {
    const core::TouchOverlay overlay = m_TouchControls.BuildOverlay();
    auto circle = [&ctx](float cx, float cy, float r, const ui::UIColor& color) {
        ctx.DrawRoundedRect({cx - r, cy - r, 2 * r, 2 * r}, color, r);
    };
    circle(overlay.baseX, overlay.baseY, overlay.baseRadius, {1, 1, 1, 0.1f});
    circle(overlay.knobX, overlay.knobY, overlay.knobRadius, {1, 1, 1, overlay.stickActive ? 0.55f : 0.3f});
    for (const core::TouchButtonOverlay& button : overlay.buttons) {
        circle(button.x, button.y, button.radius, button.pressed ? ui::UIColor{1, 0.85f, 0.3f, 0.6f} : ui::UIColor{1, 1, 1, 0.16f});
        const float s = button.radius * 0.9f;
        const float length = static_cast<float>(std::strlen(button.label));
        ctx.DrawText(button.label, {button.x - s * 0.28f * length, button.y - s * 0.55f}, s,
                     {1, 1, 1, button.pressed ? 0.95f : 0.6f});
    }
}

void Engine::GetSurfaceSize(float& width, float& height) const {
    width = static_cast<float>(m_Window.GetPixelWidth());
    height = static_cast<float>(m_Window.GetPixelHeight());
    // NOTE: the swap chain takes the size the window really has; SDL reports the size it asked
    // for. Without a window manager a fullscreen request is never carried out, and a UI laid
    // out for the reported size runs off the frame.
    if (m_Renderer && m_Renderer->IsInitialized() && m_Renderer->GetDisplayWidth() > 0 && m_Renderer->GetDisplayHeight() > 0) {
        width = static_cast<float>(m_Renderer->GetDisplayWidth());
        height = static_cast<float>(m_Renderer->GetDisplayHeight());
    }
}

void Engine::GetUIViewport(float& x, float& y, float& width, float& height) const {
    float surfaceWidth = 0, surfaceHeight = 0;
    GetSurfaceSize(surfaceWidth, surfaceHeight);
    const ui::UIViewport viewport = ui::ComputeUIViewport(surfaceWidth, surfaceHeight, core::GetSafeAreaInsets());
    x = viewport.x;
    y = viewport.y;
    width = viewport.w;
    height = viewport.h;
}

} // namespace nyra::app
