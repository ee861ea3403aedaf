// The renderer's "r.*" console commands. Each handler reads and writes plain settings of the
// one Renderer (its public members) and reaches the rest of the renderer only through a
// RendererCommandHost, so that every rule also runs on a renderer without a device. Handlers
// run on the main thread, read only the arguments they need, never throw, and answer a
// query with "<name> = <value>".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Console.h"
#include "rhi/private/renderer/RendererCommandHost.h"

namespace nyra::rhi {

class Renderer;

// An amount that "off" sets to 0: with an argument, "off" stores 0 and replies "<name> = off";
// a real number is stored clamped to [0, maximum] (NaN stores 0); an unreadable one replies
// "usage: <name> <word|off>" (wordInUsage) and changes nothing. Replies "<name> = %f".
core::ConsoleHandler MakeAmountOrOffHandler(std::string name, float* setting, float maximum, std::string wordInUsage);
// The mesh-shader commands, registered only once the mesh-shader cube pipeline exists:
// r.meshshader_demo first, then r.meshlet_demo, r.meshlet.colorize, r.pom, r.pom.shadow,
// r.clouds and r.meshlet.static (the second call).
void RegisterMeshShaderDemoCommand(Renderer& renderer, const std::shared_ptr<RendererCommandHost>& host);
void RegisterMeshletCommands(Renderer& renderer, const std::shared_ptr<RendererCommandHost>& host);

// The scene renderer's commands, registered once the GPU cull pipeline is online: r.cull,
// r.mdi, r.prerotate, r.sky, r.composite.easu, r.scene.lite, r.viewmode, r.wireframe, r.shadow.cascades,
// r.scene.skipslot, r.scene.draws, r.cullstats.
// The handlers hold the host weakly: once it is gone (the renderer destroyed) each replies
// "<name>: no renderer" and touches nothing.
void RegisterCullPipelineCommands(Renderer& renderer, const std::shared_ptr<RendererCommandHost>& host);
extern const char* const kCullPipelineCommandNames[12];

// The frame's commands, registered after the HDR target is made and again after every
// resize (each registration replaces the last with an identical handler): the post-process
// switches and numbers, the debug planes and frustum, and variable-rate shading.
void RegisterFrameCommands(Renderer& renderer, const std::shared_ptr<RendererCommandHost>& host);
extern const char* const kFrameCommandNames[13];

// The post-processing, image, atmosphere, sun and ambient-light commands (r.taa, r.bloom,
// r.tonemap, r.renderScale, r.primary.mode, r.fog, r.sun.elevation, r.ambient.mesh ...).
// Registered once the TAA targets exist, again after every rebuild.
void RegisterPostCommands(Renderer& renderer, const std::shared_ptr<RendererCommandHost>& host);
// The image commands and the atmosphere commands of that group (PostCommands.cpp).
void RegisterImageCommands(Renderer& renderer, const std::shared_ptr<RendererCommandHost>& host);
void RegisterAtmosphereCommands(Renderer& renderer, const std::shared_ptr<RendererCommandHost>& host);

// The seven reflection-probe commands (r.reflection.probe, .refresh, .count, .pos, .radius,
// .gizmo, .dumpface), registered with the frame's commands.
void RegisterReflectionProbeCommands(Renderer& renderer, const std::shared_ptr<RendererCommandHost>& host);

// The nine GPU particle commands (r.particles.gpu, .curl, .shape, .attractor, .cone, .stretch,
// .soft, r.particles.gpu.vfx, .vfx.multi), in that order. The setting commands store their
// values also without a ready pool.
void RegisterGPUParticleCommands(Renderer& renderer, const std::shared_ptr<RendererCommandHost>& host);

// The eleven SDF global-illumination commands (r.dfgi.*, r.surfacecache.refresh).
void RegisterDfgiCommands(Renderer& renderer, const std::shared_ptr<RendererCommandHost>& host);

// The sample rate map of r.vrs: 64 x 36 texels in 16 x 16 tiles (4 x 3); the number of tiles
// coarser than 1x1.
struct VrsSampleMap {
    uint32_t tileColumns = 0, tileRows = 0, coarseTiles = 0;
};
VrsSampleMap ComputeVrsSampleMap();

} // namespace nyra::rhi
