// The engine's sequences: the demo player the seq.* commands drive (start-up step 24), the
// sequence runtime with its three hooks (step 33), their place in the fixed step with the
// sequence-camera follow, and their teardown.
#include "app/Engine.h"

#include "app/SequenceCommands.h"
#include "core/EventBus.h"
#include "core/Log.h"
#include "gameplay/CameraDirector.h"
#include "gameplay/LevelSequence.h"
#include "gameplay/SequenceEvent.h"
#include "gameplay/SequencePlayer.h"
#include "gameplay/SequenceRuntime.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::app {

namespace {
constexpr int32_t kSequenceCameraPriority = 110;
} // namespace

void Engine::InitCinematics() {
    // The demo player only logs what its sequence fires; it has no loader, so sub-sequence
    // tracks of the demo do nothing.
    m_DemoPlayer = std::make_unique<gameplay::SequencePlayer>();
    m_DemoPlayer->SetEventHandler(
        [](const std::string& name, float time) { LogApp.Info("Sequence event '{}' @ {:.2f}s", name, time); });
    m_DemoPlayer->SetAudioCueHandler([](const std::string& clip, float volume) {
        LogApp.Info("Sequence audio cue '{}' (vol {:.2f})", clip, volume);
    });
    m_DemoPlayer->SetCameraCutHandler(
        [](EntityID camera) { LogApp.Info("Sequence camera cut -> entity {}", camera.index); });
    m_DemoPlayer->SetPropertyHandler([](EntityID, const std::string&, float) {});
    LogApp.Info("Cinematics live (SequencePlayer)");
    // The commands read the engine's parts at every call; shutdown points them at nothing.
    RegisterSequenceCommands([this] {
        SequenceCommandTarget target;
        target.world = m_World.get();
        target.demoPlayer = m_DemoPlayer.get();
        target.demoSequence = &m_DemoSequence;
        target.runtime = m_SequenceRuntime.get();
        target.demoCube = &m_DemoCube;
        return target;
    });
}

void Engine::InitSequenceRuntime() {
    m_SequenceRuntime = std::make_unique<gameplay::SequenceRuntime>();
    m_SequenceRuntime->SetEventHandler([](const std::string& name, float time) {
        LogGameplay.Info("Sequence event '{}' at {:.2f}s", name, time);
        gameplay::SequenceEvent event;
        SetFixedText(event.name, name);
        event.time = time;
        // Subscribers run at once, inside the runtime's Update.
        core::EventBus::Get().Publish(event);
    });
    m_SequenceRuntime->SetAudioCueHandler([this](const std::string& clip, float volume) { PlaySoundCue(clip, volume); });
    m_SequenceRuntime->SetCameraCutHandler([this](EntityID camera) { OnSequenceCameraCut(camera); });
}

void Engine::OnSequenceCameraCut(EntityID camera) {
    m_SequenceCameraEntity = camera;
    if (!m_CameraDirector) return;
    if (!m_CameraDirector->GetCamera(m_SequenceCameraIndex)) {
        m_SequenceCameraIndex = m_CameraDirector->AddCamera("SequenceCamera", glm::vec3(0.0f), 60.0f);
        gameplay::DirectorCamera* entry = m_CameraDirector->GetCamera(m_SequenceCameraIndex);
        entry->priority = kSequenceCameraPriority;
        entry->active = false;
    }
    // The null id a stopping sequence sends lets the director fall back to its next camera.
    m_CameraDirector->GetCamera(m_SequenceCameraIndex)->active = camera.IsValid();
}

void Engine::UpdateSequences() {
    if (!m_World) return;
    core::World& world = *m_World;
    const auto step = static_cast<float>(m_FixedDt);
    if (m_DemoPlayer && m_DemoSequence) m_DemoPlayer->Evaluate(step, world);
    if (m_SequenceRuntime) m_SequenceRuntime->Update(world, step);
    // The sequence camera follows its entity.
    if (!m_CameraDirector || !m_SequenceCameraEntity.IsValid()) return;
    const Transform* transform = world.GetComponent<Transform>(m_SequenceCameraEntity);
    gameplay::DirectorCamera* entry = m_CameraDirector->GetCamera(m_SequenceCameraIndex);
    if (!transform || !entry) return;
    entry->position = transform->position;
    entry->rotation = transform->rotation;
    if (const Camera* camera = world.GetComponent<Camera>(m_SequenceCameraEntity)) entry->fov = camera->fov;
}

void Engine::ShutdownSequences() {
    // The player first: it points into the demo sequence. No log line.
    m_DemoPlayer.reset();
    m_DemoSequence.reset();
}

} // namespace nyra::app
