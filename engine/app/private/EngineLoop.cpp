// Engine::Run and the main loop: fixed-step simulation inside a variable-rate frame loop,
// then pacing and frame statistics.
#include "app/Engine.h"

#include <algorithm>
#include <exception>

#include "app/ActiveProject.h"
#include "app/ConsoleControl.h"
#include "app/FrameProfiler.h"
#include "app/GameModule.h"
#include "app/WeatherSystem.h"
#include "app/private/EngineParse.h"
#include "core/Clock.h"
#include "core/CommandLine.h"
#include "core/EventBus.h"
#include "core/FrameAllocator.h"
#include "core/BackRequest.h"
#include "core/InputSystem.h"
#include "core/NativeTouchQueue.h"
#include "core/ThermalPolicy.h"
#include "asset/HotReloadSystem.h"
#include "online/Telemetry.h"
#include "core/Log.h"
#include "rhi/ClothManager.h"
#include "rhi/DecalManager.h"
#include "rhi/Renderer.h"
#include "rhi/RopeManager.h"
#include "rhi/VFXManager.h"
#include "audio/AudioEngine.h"
#include "audio/AudioGraph.h"
#include "audio/MusicManager.h"
#include "gameplay/CameraDirector.h"
#include "world/World.h"
#include "world/WorldSettings.h"
#include "scripting/ScriptEngine.h"
#include "ui/ScreenManager.h"
#include "ui/screens/MenuScreen.h"

namespace nyra::app {

namespace detail {
double g_HeartbeatIntervalSeconds = 60.0;
}

namespace {
// Nothing clears it on the desktop; a platform with background interruptions does.
bool g_ApplicationActive = true;

constexpr double kBackgroundSleep = 0.050;
constexpr double kMinimizedSleep = 0.010;
constexpr double kHealthPublishInterval = 0.5;
} // namespace

int Engine::GetExitCode() const {
    if (m_PakRefused) return 1;
    return m_RenderTest ? m_RenderTestExitCode : 0;
}

void Engine::Run() {
    if (m_PakRefused) {
        LogApp.Error("Not starting: the game's pak was refused");
        return;
    }
    if (m_RenderTest) {
        LogApp.Info("Entering --render-test loop ({})", m_RenderTestConfig);
        m_RenderTestExitCode = RunRenderTest();
        LogApp.Info("--render-test loop exited with code {}", m_RenderTestExitCode);
        return;
    }
    LogApp.Info("Entering main loop{}", m_Headless ? (m_DedicatedServer ? " (dedicated server)" : " (headless)") : "");
    MainLoop();
    LogApp.Info("Main loop exited");
}

void Engine::PrepareMainLoop() {
    const core::CommandLine& cl = core::CommandLine::Get();
    m_PreviousFrameTime = core::GetTimeSeconds();

    if (auto value = cl.GetValue("frames")) {
        // A value that is no frame count ("-5", "abc") runs without a limit, and says so rather
        // than announcing an auto-quit that never comes.
        if (const std::optional<uint64_t> limit = detail::ParseUnsigned(*value)) {
            m_FrameLimit = *limit;
            LogApp.Info("--frames={}: auto-quit after {} frames", *value, m_FrameLimit);
        } else {
            m_FrameLimit = 0;
            LogApp.Warn("--frames={} is not a frame count; no frame limit", *value);
        }
    }
    if (auto value = cl.GetValue("screenshot")) {
        m_ScreenshotPath = *value;
        if (m_FrameLimit == 0) LogApp.Warn("--screenshot needs --frames=<n> to pick a capture frame");
        if (m_Headless) LogApp.Warn("--screenshot ignored in headless mode (no renderer)");
    }
    if (auto value = cl.GetValue("fixed-fps")) {
        // Every frame then advances the same game time, so a run of N frames ends in the same
        // state (and the same --screenshot) however fast the machine drew them.
        const long long fps = detail::ParseInteger(*value).value_or(0);
        if (fps >= 1 && fps <= 1000) {
            m_FixedFrameDt = 1.0 / static_cast<double>(fps);
            LogApp.Info("--fixed-fps={}: every frame advances {:.4f}s of game time, whatever the clock", fps,
                        m_FixedFrameDt);
        } else {
            LogApp.Warn("--fixed-fps={} out of range [1,1000]; frames follow the clock", *value);
        }
    }
    if (m_Headless) {
        if (auto value = cl.GetValue("tickrate")) {
            const long long hz = detail::ParseInteger(*value).value_or(0);
            if (hz >= 1 && hz <= 240) {
                m_FixedDt = 1.0 / static_cast<double>(hz);
                LogApp.Info("--tickrate={}: fixed timestep {:.4f}s", hz, m_FixedDt);
            } else {
                LogApp.Warn("--tickrate={} out of range [1,240]; keeping {:.0f} Hz", *value, 1.0 / m_FixedDt);
            }
        }
    }
    // The start-up commands of a project opened during start-up run once, before the first
    // frame, even when its module failed: the project is recorded as open.
    m_MainLoopStarted = true;
    if (ActiveProject::Get().isOpen) RunProjectStartupCommands();
    if (auto value = cl.GetValue("exec")) {
        size_t start = 0;
        while (start <= value->size()) {
            size_t end = value->find(';', start);
            if (end == std::string::npos) end = value->size();
            if (end > start) m_ExecQueue.push_back(value->substr(start, end - start));
            start = end + 1;
        }
        RunExecQueue();
    }
    // Already installed at start-up; installing again changes nothing.
    InstallConsoleControlHandler();
}

void Engine::MainLoop() {
    PrepareMainLoop();
    while (!m_QuitRequested) {
        // NOTE: no exception may leave a frame: it is logged once and the engine shuts down in
        // order, keeping its saved data, instead of ending the process.
        try {
            RunIteration();
        } catch (const std::exception& e) {
            LogApp.Error("Frame {} failed: {}; shutting down", m_FrameIndex, e.what());
            RequestShutdown();
        } catch (...) {
            LogApp.Error("Frame {} failed: unknown exception; shutting down", m_FrameIndex);
            RequestShutdown();
        }
    }
}

void Engine::RunIteration() {
    if (!m_ExecQueue.empty() && m_FrameIndex >= m_ExecResumeFrame) RunExecQueue();

    if (IsSignalShutdownRequested()) {
        LogApp.Info("Shutdown requested by signal (Ctrl+C / SIGTERM / console close)");
        RequestShutdown();
        return;
    }
    if (m_FrameLimit != 0 && ++m_FrameLimitCounter > m_FrameLimit) {
        LogApp.Info("--frames limit reached ({}); requesting shutdown", m_FrameLimit);
        RequestShutdown();
        return;
    }
    if (!g_ApplicationActive) {
        if (!m_BackgroundPaused) {
            m_BackgroundPaused = true;
            LogApp.Info("App inactive (background / interruption): pausing simulation, rendering and audio");
            if (m_Audio) m_Audio->SetSuspended(true);
        }
        core::PreciseSleep(kBackgroundSleep);
        m_PreviousFrameTime = core::GetTimeSeconds();
        return;
    }
    if (m_BackgroundPaused) {
        m_BackgroundPaused = false;
        LogApp.Info("App active again: resuming");
        if (m_Audio) m_Audio->SetSuspended(false);
        m_PreviousFrameTime = core::GetTimeSeconds();
    }

    const double frameStart = core::GetTimeSeconds();
    m_FrameDt = m_FixedFrameDt > 0.0 ? m_FixedFrameDt : ClampFrameDelta(frameStart - m_PreviousFrameTime);
    m_PreviousFrameTime = frameStart;
    m_Accumulator.AddFrame(m_FrameDt, GetWorldTimeScale());

    if (!PollPlatform()) return;
    UpdateNetwork();

    if (m_Paused) m_Accumulator.Reset();
    m_Simulating = !m_Paused;
    while (m_Accumulator.TakeStep(m_FixedDt)) {
        RunFixedStep();
        ++m_TickCount;
    }

    UpdateAfterFixedSteps();
    UpdatePresentation();
    RenderFrame();
    UpdateEndOfFrameServices();
    ++m_FrameIndex;
    UpdateHeartbeatAndHealth(frameStart);
    PaceFrame(frameStart);
}

double Engine::GetWorldTimeScale() const {
    if (!m_World || !m_World->HasResource<WorldSettings>()) return 1.0;
    return ClampTimeScale(m_World->GetResource<WorldSettings>().timeScale);
}

bool Engine::PollPlatform() {
    FrameProfiler& profiler = FrameProfiler::Get();
    profiler.BeginFrame();
    profiler.depth = 0;
    profiler.frameStart = std::chrono::steady_clock::now();

    core::InputSystem& input = core::InputSystem::Get();
    input.BeginFrame();
    if (!m_Headless) {
        if (!m_Window.PollEvents()) {
            RequestShutdown();
            return false;
        }
        ProcessTouchInput();
    }
    input.UpdateActions();
    input.UpdateAxes();
    if (!m_Headless && m_Window.IsMinimized()) {
        // The session keeps running: a server that hears nothing for its time-out drops us.
        UpdateNetwork();
        // The delta already added stays in the accumulator for the restored window.
        core::PreciseSleep(kMinimizedSleep);
        return false;
    }
    return true;
}

void Engine::ProcessTouchInput() {
    if (!m_TouchStepLogged) {
        m_TouchStepLogged = true;
        LogApp.Info("Touch input: overlay {} ({})", m_TouchOverlayEnabled ? "enabled" : "disabled",
                    m_TouchMouseEmulation ? "desktop: mouse emulates finger 0" : "native touch queue");
    }
    // The controls show only over the HUD.
    const bool active = m_TouchOverlayEnabled && m_Screens && m_Screens->GetTop() &&
                        m_Screens->GetTop()->GetId() == screens::kHUDScreenId;

    float vx = 0, vy = 0, vw = 0, vh = 0;
    GetUIViewport(vx, vy, vw, vh);
    core::CanvasLetterbox mapping = core::ComputeCanvasLetterbox(vw, vh);
    mapping.offsetX += vx;
    mapping.offsetY += vy;
    m_TouchControls.SetCanvasMapping(mapping);

    core::InputSystem& input = core::InputSystem::Get();
    if (!m_TouchMouseEmulation) {
        for (const core::NativeTouchEvent& e : core::GetNativeTouchQueue().TakeAll()) {
            if (active && m_TouchControls.OnTouch(e.finger, e.phase, e.x, e.y)) continue;
            input.OnTouch(e.finger, e.phase, e.x, e.y, e.time);
        }
    } else {
        m_TouchControls.EmulateMouse(input.IsMouseButtonDown(core::MouseButton::Left), input.GetMouseX(),
                                     input.GetMouseY(), active);
    }
    m_TouchControls.Update(input, active);
    AnswerBackRequests();
}

void Engine::AnswerBackRequests() {
    core::InputSystem& input = core::InputSystem::Get();
    if (m_BackHoldsEscape) {
        input.SetKey(core::Key::Escape, false);
        m_BackHoldsEscape = false;
    }
    if (core::TakePlatformBackRequests() == 0) return;
    // A menu without a back action has nowhere to go back to; anything else (a script menu,
    // the HUD, a game module's screen) reads the request as Escape, which it already handles.
    const auto* menu = m_Screens ? dynamic_cast<const screens::MenuScreen*>(m_Screens->GetTop()) : nullptr;
    if (menu && !menu->onBack) return;
    input.SetKey(core::Key::Escape, true);
    m_BackHoldsEscape = true;
}

// Engine::UpdateNetwork is in EngineNetwork.cpp.

void Engine::RunFixedStep() {
    // A script or the game may have changed the world's gravity since the last step.
    ApplyWorldGravity();
    // Every script call of the step shares one budget, so no script can hold the step for long.
    if (m_ScriptEngine) m_ScriptEngine->BeginFixedStep();
    if (m_World) m_World->RunSystems(m_FixedDt);
    if (m_Vfx) m_Vfx->UpdateAll(static_cast<float>(m_FixedDt));
    UpdateSequences();
    if (m_GameModule) m_GameModule->FixedUpdate(m_FixedDt);
    ApplyKillZ();
    if (m_ScriptEngine) m_ScriptEngine->EndFixedStep();
}

void Engine::UpdateAfterFixedSteps() {
    if (!m_PendingScenePath.empty()) {
        const std::string path = std::move(m_PendingScenePath);
        m_PendingScenePath.clear();
        LoadScene(path);
    }
    if (m_GameModule) m_GameModule->Update();
    HandleWidgetPointer();
    UpdateScreens();
}

void Engine::UpdatePresentation() {
    if (m_Weather) {
        m_Weather->Update(static_cast<float>(m_FrameDt));
        if (m_GameModule) m_GameModule->PreRender(static_cast<double>(m_TickCount) * m_FixedDt);
    }
    UpdateParticleWind();
    const auto frameDt = static_cast<float>(m_FrameDt);
    // The director runs on frame time, after the fixed steps have moved its cameras.
    if (m_CameraDirector) m_CameraDirector->Update(frameDt);
    if (m_Decals) {
        m_Decals->Update(frameDt);
        if (m_Renderer) m_Renderer->SetDecalInstances(&m_Decals->instances);
    }
    const glm::vec3 gravity(0.0f, -9.81f, 0.0f);
    const glm::vec3 wind = m_Weather ? m_Weather->current.windDirection * m_Weather->current.windStrength : glm::vec3(0.0f);
    if (m_Cloth) m_Cloth->Update(frameDt, gravity, wind);
    if (m_Ropes) m_Ropes->Update(frameDt, gravity, wind);
    if (m_Music) m_Music->Update(frameDt);
    // Every frame, so that the silent mix keeps time; the graph itself is pulled only while
    // it is enabled.
    if (m_Audio && m_Audio->IsInitialized()) m_Audio->UpdateAudioGraph(frameDt);
    if (m_AudioGraph) m_AudioGraph->DecayMeters(frameDt);
}

// Engine::RenderFrame, the render phase, is in EngineRender.cpp.

void Engine::UpdateEndOfFrameServices() {
    // Hot reload first, after the renderer's frame: a changed shader rebuilds its pipelines
    // between frames, on this thread.
    asset::HotReloadSystem::Get().Update();
    // Memory from the frame allocator is valid until this point of the next frame.
    if (auto& frame = core::GetFrameAllocator()) frame->Reset();
    core::EventBus::Get().DispatchQueued();
}

void Engine::UpdateHeartbeatAndHealth(double frameStart) {
    const double now = core::GetTimeSeconds();
    if (now - m_LastHeartbeatTime >= detail::g_HeartbeatIntervalSeconds) {
        m_LastHeartbeatTime = now;
        online::RecordHeartbeatEvent(static_cast<uint64_t>(now - m_StartTime), m_FrameIndex);
    }
    if (!m_HealthEndpoint) return;
    m_HealthWindow.Add((now - frameStart) * 1000.0, m_FrameDt * 1000.0);
    if (now - m_HealthPublishTime >= kHealthPublishInterval) PublishHealthSnapshot(false);
}

void Engine::PaceFrame(double frameStart) {
    if (m_Headless) {
        // A server ticks at its tick rate without burning a core.
        const double remaining = m_FixedDt - (core::GetTimeSeconds() - frameStart);
        if (remaining > 0.0) core::PreciseSleep(remaining);
    }
    const double now = core::GetTimeSeconds();
    if (m_MobileTierActive && !m_Headless) UpdateThermalState(now);
    if (!m_Headless && m_MaxFps > 0.0) {
        const double sleep = AdvanceFrameDeadline(m_NextFrameDeadline, frameStart, now, m_MaxFps);
        if (sleep > 0.0) core::PreciseSleep(sleep);
    }
    if (m_FrameStatsInterval > 0.0) LogFrameStats(now, m_FrameDt, now - frameStart);
}

void Engine::SetFrameCap(double fps, const char* reason) {
    if (fps == m_MaxFps) return;
    LogApp.Info("Frame cap {} -> {} ({})", FrameCapText(m_MaxFps), FrameCapText(fps), reason ? reason : "");
    m_MaxFps = fps;
    m_NextFrameDeadline = 0.0;
}

void Engine::UpdateThermalState(double now) {
    if (m_NextThermalPoll > now) return;
    m_NextThermalPoll = now + 2.0;
    const core::ThermalState state = core::GetDeviceThermalState();
    if (static_cast<int>(state) == m_ThermalState) return;
    m_ThermalState = static_cast<int>(state);
    const std::string reason = std::string("thermal ") + core::ThermalStateName(state);
    double cap = m_BaseMaxFps;
    if (state != core::ThermalState::Nominal) {
        // A hot device lowers the cap to the policy's value for its state, never raises it.
        core::ThermalPolicy policy;
        const double stateCap = policy.caps[static_cast<size_t>(state)];
        cap = m_BaseMaxFps > 0.0 ? std::min(m_BaseMaxFps, stateCap) : stateCap;
    }
    if (cap != m_MaxFps) {
        SetFrameCap(cap, reason.c_str());
    } else {
        LogApp.Info("Device thermal state {}", core::ThermalStateName(state));
    }
}

void Engine::LogFrameStats(double now, double frameDt, double work) {
    const auto summary = m_FrameStats.AddFrame(now, frameDt, work, m_FrameStatsInterval);
    if (!summary) return;
    const FrameStatsSummary& s = *summary;
    LogApp.Info("Frame stats ({:.1f} s): {} frames, {:.1f} fps | ms avg {:.2f} p50 {:.2f} p95 {:.2f} p99 {:.2f} "
                "max {:.2f} | hitches {} | busy avg {:.2f} max {:.2f} | thermal {} | cap {}",
                s.elapsed, s.frames, static_cast<double>(s.frames) / s.elapsed, s.avgMs, s.p50, s.p95, s.p99,
                s.maxMs, s.hitches, s.busyAvgMs, s.busyMaxMs, core::ThermalStateName(core::GetDeviceThermalState()),
                FrameCapText(m_MaxFps));
}

} // namespace nyra::app
