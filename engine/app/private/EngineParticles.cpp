// The engine's particles: the CPU particle pools with their global forces and the VFX
// manager, created at start-up with their world systems (none in headless runs), and the
// wind that drives the first force every frame.
#include "app/Engine.h"

#include "app/WeatherSystem.h"
#include "core/Log.h"
#include "rhi/ParticleManager.h"
#include "rhi/VFXManager.h"
#include "world/World.h"

namespace nyra::app {

void Engine::InitParticlesAndVfx() {
    if (m_Headless) {
        LogApp.Info("Headless: particle, VFX, decal, cloth and rope systems skipped");
        return;
    }
    if (!m_World) return;
    m_Particles = std::make_unique<rhi::ParticleManager>();
    m_ParticleForces = std::make_unique<rhi::ParticleForceManager>();
    rhi::particle_system::Register(*m_World, *m_Particles, m_ParticleForces.get());
    rhi::ParticleForce wind;
    wind.type = static_cast<uint8_t>(rhi::ParticleForceType::Directional);
    wind.direction = glm::vec3(1.0f, 0.0f, 0.0f);
    wind.strength = 2.0f;
    m_ParticleForces->AddForce(wind);
    rhi::ParticleForce turbulence;
    turbulence.type = static_cast<uint8_t>(rhi::ParticleForceType::Turbulence);
    turbulence.strength = 0.5f;
    turbulence.frequency = 2.0f;
    turbulence.octaves = 2;
    m_ParticleForces->AddForce(turbulence);
    LogRendering.Info("Particle system registered with force manager ({} global forces)", m_ParticleForces->forces.size());
    m_Vfx = std::make_unique<rhi::VFXManager>();
    rhi::vfx_component_system::Register(*m_World, *m_Vfx);
    LogRendering.Info("VFX manager initialised + ECS bridge registered");
}

void Engine::UpdateParticleWind() {
    if (!m_Weather || !m_ParticleForces || m_ParticleForces->forces.empty()) return;
    rhi::ParticleForce& wind = m_ParticleForces->forces.front();
    wind.direction = m_Weather->current.windDirection;
    wind.strength = m_Weather->current.windStrength * 0.5f;
}

} // namespace nyra::app
