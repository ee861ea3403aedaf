// The interface of a game module compiled into the executable, and what it is given.
// Main thread only: the engine creates, drives and destroys modules from the main loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/EngineForward.h"

namespace nyra::app {

class Engine;

// A debug line segment a module hands to the renderer each rendered frame (40 bytes).
struct DebugLine {
    float from[3];
    float to[3];
    float color[4];
};

// Non-owning pointers to the engine's services; null when a service was not created (for
// example the renderer when headless). They stay valid until the module's Shutdown.
struct GameModuleContext {
    nyra::core::World* world = nullptr;
    nyra::rhi::Renderer* renderer = nullptr;
    nyra::physics::PhysicsWorld* physics = nullptr;
    nyra::rhi::ClothManager* cloth = nullptr;
    nyra::rhi::RopeManager* ropes = nullptr;
    nyra::rhi::ParticleManager* particles = nullptr;
    nyra::rhi::ParticleForceManager* particleForces = nullptr;
    nyra::rhi::VFXManager* vfx = nullptr;
    nyra::rhi::DecalManager* decals = nullptr;
    WeatherSystem* weather = nullptr;
    nyra::audio::AudioEngine* audio = nullptr;
    nyra::audio::AudioGraph* audioGraph = nullptr;
    nyra::audio::MusicManager* music = nullptr;
    nyra::editor::VisualScriptRuntime* visualScripts = nullptr;
    nyra::scripting::ScriptEngine* scripting = nullptr;
    nyra::ui::ScreenManager* screens = nullptr;
    nyra::gameplay::CameraDirector* cameraDirector = nullptr;
    Engine* engine = nullptr;
    nyra::net::NetworkManager* network = nullptr;
    nyra::net::ReplicationManager* replication = nullptr;
    nyra::net::RPCManager* rpc = nullptr;
    std::string savedDir;
    // The opened project's folder ("" for a project file in the working folder).
    std::string projectDir;
    int mobileTier = -1;
    // Asks the engine to shut down at the end of the current frame.
    std::function<void()> requestQuit;
    // True when the platform lets the game quit itself; the engine always passes true.
    bool allowQuit = true;
};

class GameModule {
public:
    // Called after Shutdown, or at once (without Shutdown) when Initialize failed.
    virtual ~GameModule() = default;
    // Once, right after creation. False rejects the module; it is then destroyed.
    virtual bool Initialize(const GameModuleContext& context) = 0;
    // Once per fixed step, after the world's systems.
    virtual void FixedUpdate(double fixedDt) = 0;
    // Once per frame, after the fixed steps.
    virtual void Update() = 0;
    // Once per frame before rendering, with the simulation time (steps taken x fixed step).
    virtual void PreRender(double simulationTime) { (void)simulationTime; }
    // Once per rendered frame; append to the list.
    virtual void CollectDebugLines(std::vector<DebugLine>& lines) { (void)lines; }
    // Once, before destruction. Jobs the module submitted must be finished (waited for) before
    // it returns: the engine frees what they could reach right afterwards.
    virtual void Shutdown() = 0;
};

} // namespace nyra::app
