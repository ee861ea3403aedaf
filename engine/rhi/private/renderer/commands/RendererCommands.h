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

#include <glm/mat4x4.hpp>

#include "core/Console.h"

namespace nyra::rhi {

class Renderer;

// What the commands need of the renderer beyond its settings.
class RendererCommandHost {
public:
    virtual ~RendererCommandHost() = default;
    virtual bool HasSwapchain() const = 0;
    // The swap chain's pre-rotation in quarter turns; 0 without a swap chain.
    virtual uint32_t SwapchainRotation() const = 0;
    // Rebuilds the swap chain and the size-dependent targets at the current display size.
    virtual void ResizeToDisplay() = 0;
    // Attachment-based fragment shading rates; false without a device.
    virtual bool SupportsAttachmentVRS() const = 0;
    // The view-projection the last scene draw received (identity before the first).
    virtual glm::mat4 LastViewProjection() const = 0;
    // Whether path-traced primary visibility can run: ray-tracing pipelines and acceleration
    // structures on the device, the path tracer's resources and a scene TLAS. This renderer
    // has no path tracer, so false unless a host says otherwise.
    virtual bool PathTracingAvailable() const { return false; }
    // Blocks until the GPU has finished every submitted frame; nothing without a device.
    virtual void WaitDeviceIdle() {}
};

// What a command's registration does with an argument that reads as not-a-number. Refused:
// like infinity, it never reaches the handler. Bounded: the handler takes it and stores its
// lower bound (or answers its usage text).
enum class NanArgument { Refused, Bounded };

// Registers one renderer command whose handler runs only while the host lives (afterwards it
// replies "<name>: no renderer"). Every argument is checked before the handler sees it: one
// that reads as infinity, or as NaN when `nan` is Refused, changes nothing and gets the reply
// "<name>: <word> is not a finite number" with one warning.
void RegisterRendererCommand(const std::weak_ptr<RendererCommandHost>& host, const char* name, const char* description,
                             core::ConsoleHandler handler, NanArgument nan = NanArgument::Refused);

// The generic handlers. A switch: with an argument, off only for "0"; replies
// "<name> = 0|1". A number: with an argument, a real number stored as max(value, minimum)
// (NaN stores the minimum), "usage: <name> <float>" for an unreadable one; replies "%f".
core::ConsoleHandler MakeBoolSettingHandler(std::string name, bool* setting);
core::ConsoleHandler MakeFloatSettingHandler(std::string name, float* setting, float minimum);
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
