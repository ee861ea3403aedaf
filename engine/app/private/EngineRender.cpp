// The engine's presentation: the renderer start-up step (with the mobile render tier and the
// failure path), the render phase of every main-loop iteration with the --screenshot capture,
// and the render-test harness's frames.
#include "app/Engine.h"

#include <algorithm>

#include "anim/AnimatedMeshRuntime.h"
#include "anim/VertexStreamRegistry.h"
#include "app/DebugLineHandoff.h"
#include "app/FrameCamera.h"
#include "app/FrameLighting.h"
#include "app/FrameView.h"
#include "app/MobileTier.h"
#include "app/RenderTest.h"
#include "app/SoftwareDeviceSettings.h"
#include "app/WeatherSystem.h"
#include "asset/MeshAssetSystem.h"
#include "asset/TextureImportSettings.h"
#include "asset/TextureStreamer.h"
#include "world/WorldStreaming.h"
#include "core/Clock.h"
#include "core/CommandLine.h"
#include "core/Console.h"
#include "core/InputSystem.h"
#include "core/Log.h"
#include "rhi/Landscape.h"
#include "rhi/Material.h"
#include "rhi/Renderer.h"
#include "rhi/SceneLighting.h"
#include "rhi/VFXDraw.h"
#include "rhi/VFXManager.h"
#include "world/World.h"

namespace nyra::app {

namespace {

// Pre-start half of the tier: sizes and shader variants the renderer fixes when it starts.
void ApplyTierBeforeStart(rhi::Renderer& renderer, const MobileTierSettings& settings) {
    renderer.SetShadowMapResolution(settings.shadowMapResolution);
    renderer.SetLiteSceneShader(settings.liteSceneShader);
    if (settings.liteSceneShader) renderer.SetLocalShadowResolutions(64, 64);
    else renderer.SetLocalShadowResolutions(512, 256);
    renderer.SetRVTAtlasSize(settings.liteSceneShader ? 1024 : 2048);
    renderer.DisableVSMAtlas();
    if (!settings.dfgi) renderer.UseSingleMeshSDF();
}

// Post-start half: the tier's console lines, then the switches no console line reaches.
void ApplyTierAfterStart(rhi::Renderer& renderer, MobileTier tier, const MobileTierSettings& settings) {
    const std::vector<std::string> lines = BuildMobileTierCommands(settings);
    for (const std::string& line : lines) (void)core::ConsoleSystem::Get().Execute(line);
    if (!settings.postFx) {
        renderer.vignetteIntensity = 0.0f;
        renderer.ditherStrength = 0.0f;
    }
    LogRendering.Info("Mobile render tier {}: scale {:.2f}, shadows {}px, lite scene shader {}, dfgi {}, taa {}, "
                      "bloom {}, ssr {}, godrays {}, aerial {}, post-fx {} ({} console commands; --mobile-tier=off "
                      "restores desktop)",
                      MobileTierName(static_cast<int32_t>(tier)), settings.renderScale, settings.shadowMapResolution,
                      settings.liteSceneShader, settings.dfgi, settings.taa, settings.bloom, settings.ssr,
                      settings.godRays, settings.aerialPerspective, settings.postFx, lines.size());
}

// On a device that draws on the processor the frame keeps to a budget of rendered pixels,
// unless a mobile tier, a render test (its baselines are the full settings) or the option says
// otherwise.
void ApplySoftwareDeviceSettings(rhi::Renderer& renderer, bool wanted, uint32_t width, uint32_t height) {
    if (!renderer.IsSoftwareDevice() || !wanted) return;
    SoftwareDeviceSettings settings = ChooseSoftwareDeviceSettings(width, height, renderer.DeviceTracesRays());
    settings.singleVsmAtlas = renderer.GetVSMStats().singleForSoftwareDevice;
    for (const std::string& line : BuildSoftwareDeviceCommands(settings)) (void)core::ConsoleSystem::Get().Execute(line);
    LogRendering.Info("{}", DescribeSoftwareDeviceSettings(settings, renderer.GetDeviceName(), width, height));
}

std::string GraphicsFailureText(const std::string& title, bool vulkanWindow) {
    std::string text = title + " could not start its graphics.\n\nIt needs a graphics card and driver that support Vulkan 1.3. ";
    text += "Update your graphics driver from NVIDIA, AMD or Intel (or through Windows Update), then try again.";
    text += "\n\n";
    text += vulkanWindow ? "The Vulkan driver was found, but it could not start the renderer."
                         : "No Vulkan driver was found on this computer.";
    text += " The log file has the details.";
    return text;
}

} // namespace

bool Engine::InitRenderer() {
    if (m_Headless) {
        LogRendering.Info("Headless mode — renderer not created");
        return true;
    }
    const bool vulkanWindow = m_Window.IsVulkanWindow();
    if (vulkanWindow) {
        m_Renderer = std::make_unique<rhi::Renderer>();
        // Every texture the renderer loads honours its ".texsettings" sidecar.
        m_Renderer->SetTextureSettingsReader(asset::TextureLoadSettingsOf);
        // Point clouds follow the animation runtime's vertex streams.
        m_Renderer->SetVertexStreamSync(anim::VertexStreamRegistry::SyncSystem);
        // On a device that draws on the processor the virtual shadow map's atlas is one
        // allocation unless the software defaults are off (render tests included: both atlases
        // draw the same shadows).
        const std::optional<std::string> softwareOption = core::CommandLine::Get().GetValue("software-defaults");
        const bool softwareDefaults = SoftwareDefaultsWanted(softwareOption.value_or(""));
        m_Renderer->SetSingleVSMAtlasOnSoftwareDevice(softwareDefaults);
        const std::optional<MobileTier> tier = ApplyMobileTier();
        std::optional<MobileTierSettings> settings;
        if (tier) {
            m_MobileTier = static_cast<int>(*tier);
            settings.emplace(*tier);
            ApplyTierBeforeStart(*m_Renderer, *settings);
            m_MaxFps = m_BaseMaxFps = static_cast<double>(settings->targetFps);
            m_MobileTierActive = true;
        }
        if (m_Renderer->Initialize(m_Window, static_cast<uint32_t>(m_Window.GetPixelWidth()),
                                   static_cast<uint32_t>(m_Window.GetPixelHeight()))) {
            LogRendering.Info("Renderer initialized (Vulkan)");
            if (tier) ApplyTierAfterStart(*m_Renderer, *tier, *settings);
            else if (!m_RenderTest)
                ApplySoftwareDeviceSettings(*m_Renderer, softwareDefaults, static_cast<uint32_t>(m_Window.GetPixelWidth()),
                                            static_cast<uint32_t>(m_Window.GetPixelHeight()));
        } else {
            m_Renderer.reset();
        }
    }

    if (!m_Renderer) {
        if (vulkanWindow) LogRendering.Error("Renderer initialization failed (no usable Vulkan 1.3 device or swap chain); cannot start");
        else LogRendering.Error("No Vulkan driver: the window was created without Vulkan support; cannot start");
        std::string title = m_Window.GetTitle();
        if (title.empty()) title = "NyraEngine";
        core::InputSystem::Get().SetEventHooks({});
        m_Window.Destroy();
        // An unattended run (a render test, a bounded --frames run) must not wait on a dialog
        // nobody will close.
        if (!m_RenderTest && !core::CommandLine::Get().GetValue("frames"))
            (void)core::ShowErrorMessageBox(title, GraphicsFailureText(title, vulkanWindow), nullptr);
        return false;
    }

    // A drawable-size change reaches the renderer before its next frame.
    core::InputEventHooks hooks;
    hooks.window = &m_Window;
    hooks.resize = [this](uint32_t width, uint32_t height) {
        if (m_Renderer && width > 0 && height > 0) m_Renderer->Resize(width, height);
    };
    core::InputSystem::Get().SetEventHooks(std::move(hooks));
    return true;
}

uint32_t Engine::UploadStreamedMip(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
    if (!m_Renderer) return rhi::kInvalidTextureId;
    return m_Renderer->CreateGPUTexture(rhi::StreamedMipTextureDesc(width, height, rgba));
}

void Engine::UploadStreamedTextures() {
    if (!m_Renderer || !m_TextureStreamer || !m_StreamedTextures) return;
    m_StreamedTextures->UploadCompleted(*m_TextureStreamer, [this](uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) {
        return UploadStreamedMip(w, h, rgba);
    });
}

namespace {

// The material pass of the render phase: Material files into MaterialParams, with their
// textures loaded into this renderer's table.
void ResolveMaterials(core::World& world, rhi::Renderer& renderer) {
    rhi::UpdateMaterials(world, &renderer, [&renderer](const std::string& path, bool srgb) {
        return renderer.LoadTextureFile(path, srgb);
    });
}

} // namespace

void Engine::DrawLandscape(rhi::Renderer& renderer) {
    if (!m_Landscape || !m_LandscapeMesh || !renderer.IsFrameInProgress()) return;
    if (m_LandscapeDirty) {
        renderer.ClearTerrain();
        const std::vector<uint8_t> splat = m_Landscape->BuildSplatmap();
        if (!splat.empty()) renderer.SetTerrainSplatmap(m_Landscape->cellsX, m_Landscape->cellsZ, splat.data());
        m_LandscapeDirty = false;
    }
    renderer.UploadTerrainMesh(*m_LandscapeMesh, glm::mat4(1.0f));
}

void Engine::DrawWorld(rhi::Renderer& renderer, const glm::mat4& view, const glm::mat4& viewProjection, const glm::vec3& eye) {
    if (m_World) renderer.DrawScene(*m_World, viewProjection, eye, kNullEntity);
    DrawLandscape(renderer);
    // Particles go into the scene rendering DrawScene leaves open, over the opaque scene.
    if (m_Vfx) rhi::DrawVFXInstances(renderer, *m_Vfx, view, viewProjection);
}

void Engine::RenderFrame() {
    if (!m_Renderer) return;
    rhi::Renderer& renderer = *m_Renderer;
    // New MeshAsset entities get their imported meshes before the frame records them, then the
    // material pass resolves Material files, then animated meshes get their skinned poses: real
    // time (at most 0.25 s, unscaled), none while paused.
    if (m_World) {
        asset::MeshAssetSystem::Update(*m_World, renderer);
        ResolveMaterials(*m_World, renderer);
        if (m_AnimatedMeshes)
            m_AnimatedMeshes->Update(*m_World, renderer, m_Simulating ? static_cast<float>(m_FrameDt) : 0.0f);
    }
    renderer.BeginFrame();
    UploadStreamedTextures();

    // The director's camera when one has taken over, else the fixed default view.
    const FrameView frame = ChooseFrameView(m_CameraDirector.get());
    const glm::vec3 eye = frame.eye;
    const glm::mat4& view = frame.view;
    float width = 0, height = 0;
    GetSurfaceSize(width, height);
    const uint32_t sizes[4] = {static_cast<uint32_t>(std::max(0, m_Window.GetPixelWidth())),
                               static_cast<uint32_t>(std::max(0, m_Window.GetPixelHeight())),
                               static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    if ((sizes[0] != sizes[2] || sizes[1] != sizes[3]) && !std::equal(sizes, sizes + 4, m_ToldSurfaceMismatch)) {
        LogRendering.Info("The window reports {}x{} but frames are presented at {}x{}: the view and the UI follow the frames",
                          sizes[0], sizes[1], sizes[2], sizes[3]);
        std::copy(sizes, sizes + 4, m_ToldSurfaceMismatch);
    }
    const glm::mat4 projection = MakeFrameProjection(frame.fovDeg, height > 0.0f ? width / height : 1.0f);
    const glm::mat4 viewProjection = projection * view;
    m_FrameCamera.viewProjection = viewProjection;
    m_FrameCamera.viewportWidth = width;
    m_FrameCamera.viewportHeight = height;
    m_FrameCamera.valid = true;

    if (m_Weather) {
        const FrameLighting light = ComputeFrameLighting(m_Weather->sunElevation, m_Weather->sunAzimuth,
                                                         m_Weather->current.sunColor, m_Weather->current.sunIntensity);
        if (!renderer.sunOverride) renderer.sunDirection = light.sunDirection;
        renderer.sunColor = light.sunColor;
        renderer.sunIntensity = light.sunIntensity;
        renderer.ambientColor = light.ambientColor;
        renderer.ambientIntensity = light.ambientIntensity;
        renderer.weatherParameter = m_Weather->current.blend2;
    }
    // The world's directional light, then its point, spot and area lights.
    if (m_World) rhi::GatherSceneLights(*m_World, renderer);
    // Light particles after the world's lights, so that a burst of them never pushes a placed
    // light out of the uploaded set.
    if (m_Vfx) rhi::AppendVFXLights(*m_Vfx, renderer.pointLights);
    // The world's ambient and fog overrides win over the weather.
    ApplyWorldSettings();

    renderer.viewMatrix = view;
    renderer.projectionMatrix = projection;
    m_CameraPosition = eye;
    if (m_WorldStreaming && m_World) m_WorldStreaming->Tick(*m_World, eye);

    // The capture is armed before the frame ends: the renderer copies the image it presents.
    const bool screenshot = !m_ScreenshotPath.empty() && m_FrameLimit != 0 && m_FrameLimitCounter == m_FrameLimit;
    const bool armed = screenshot && renderer.IsFrameInProgress() && renderer.RequestSwapchainCapture(m_ScreenshotPath);
    HandDebugLinesToRenderer(m_GameModule.get(), m_Cloth.get(), m_Ropes.get(), renderer);
    DrawWorld(renderer, view, viewProjection, eye);
    RecordUI();
    RecordGui();
    renderer.EndFrame();
    if (screenshot) {
        if (armed && renderer.CaptureSwapchainToPNG(m_ScreenshotPath)) LogApp.Info("--screenshot: wrote {}", m_ScreenshotPath);
        else LogApp.Warn("--screenshot: capture failed ({})", m_ScreenshotPath);
    }
}

bool Engine::RenderStillFrame(const glm::mat4& view, const glm::mat4& projection, const glm::vec3& eye,
                              const std::string& capturePath) {
    if (!m_Renderer) return false;
    rhi::Renderer& renderer = *m_Renderer;
    // The world is drawn as the main loop would draw it: its mesh assets, materials and
    // animated meshes first. Nothing is simulated: animated meshes show their pose at this instant.
    if (m_World) {
        asset::MeshAssetSystem::Update(*m_World, renderer);
        ResolveMaterials(*m_World, renderer);
        if (m_AnimatedMeshes) m_AnimatedMeshes->Update(*m_World, renderer, 0.0f);
    }
    renderer.BeginFrame();
    // The caller owns the sun; the world's local lights still light the frame.
    if (m_World) {
        const glm::vec3 sunDirection = renderer.sunDirection;
        const glm::vec3 sunColor = renderer.sunColor;
        const float sunIntensity = renderer.sunIntensity;
        rhi::GatherSceneLights(*m_World, renderer);
        if (m_Vfx) rhi::AppendVFXLights(*m_Vfx, renderer.pointLights);
        renderer.sunDirection = sunDirection;
        renderer.sunColor = sunColor;
        renderer.sunIntensity = sunIntensity;
    }
    renderer.viewMatrix = view;
    renderer.projectionMatrix = projection;
    const bool presenting = renderer.IsFrameInProgress();
    const bool armed = !capturePath.empty() && presenting && renderer.RequestSwapchainCapture(capturePath);
    DrawWorld(renderer, view, projection * view, eye);
    renderer.EndFrame();
    ++m_FrameIndex;
    return presenting && (capturePath.empty() || armed);
}

// The render-test harness over the engine's renderer and window. Nothing is simulated while
// it runs: window events are drained and frames rendered, nothing else.
class EngineRenderTestHost final : public RenderTestHost {
public:
    explicit EngineRenderTestHost(Engine& engine) : m_Engine(engine) {}

    bool HasRenderer() const override { return m_Engine.m_Renderer != nullptr; }
    // The capture must not depend on the scenarios before it.
    void ResetTemporalAccumulation() override {
        if (m_Engine.m_Renderer) m_Engine.m_Renderer->ResetTemporalAccumulation();
    }
    // A scenario file's lines are content, like a project's start-up commands.
    std::string ExecuteCommand(const std::string& line) override {
        return core::ConsoleSystem::Get().Execute(line, core::FileOrigin::Content);
    }
    void SetSun(const glm::vec3& direction, float intensity) override {
        m_Engine.m_Renderer->sunDirection = direction;
        m_Engine.m_Renderer->sunIntensity = intensity;
    }
    bool PollEvents() override { return m_Engine.m_Window.PollEvents(); }
    bool IsMinimized() const override { return m_Engine.m_Window.IsMinimized(); }
    void GetDrawableSize(uint32_t& width, uint32_t& height) const override {
        width = static_cast<uint32_t>(std::max(0, m_Engine.m_Window.GetPixelWidth()));
        height = static_cast<uint32_t>(std::max(0, m_Engine.m_Window.GetPixelHeight()));
    }

    void RenderFrame(const RenderTestCamera& camera, const std::string& capturePath) override {
        const bool armed = m_Engine.RenderStillFrame(camera.view, camera.projection, camera.eye, capturePath);
        m_CapturedPath = armed && !capturePath.empty() ? capturePath : std::string();
    }

    bool CaptureToPng(const std::string& path, const RenderTestCamera& camera) override {
        // NOTE: the renderer copies an image only while it presents it; a scenario that
        // presented no frame for this capture gets one now.
        if (m_CapturedPath != path) RenderFrame(camera, path);
        if (m_CapturedPath != path) return false;
        m_CapturedPath.clear();
        return m_Engine.m_Renderer->CaptureSwapchainToPNG(path);
    }

    void Sleep(double seconds) override { core::PreciseSleep(seconds); }

private:
    Engine& m_Engine;
    std::string m_CapturedPath;  // the capture armed by the last rendered frame
};

int Engine::RunRenderTest() {
    for (const auto& [warning, text] : m_RenderTestOptionNotes) {
        if (warning) LogApp.Warn("{}", text);
        else LogApp.Info("{}", text);
    }
    EngineRenderTestHost host(*this);
    RenderTestOptions options;
    options.recordBaselines = core::CommandLine::Get().HasFlag("render-test-record");
    if (options.recordBaselines) LogApp.Info("render-test: recording baselines (--render-test-record)");
    return RunRenderTestScenarios(m_RenderTestConfig, host, options);
}

} // namespace nyra::app
