// The virtual shadow map's commands (r.vsm, r.vsm.debug, r.vsm.stats and the three sparse
// caps) and the five material overrides (r.material.metallic, .roughness, .emissive,
// .transmission, .ior). Each handler writes plain Renderer settings that the next frame
// reads; nothing is created or rebound here. Main thread.
#pragma once

#include <memory>

namespace nyra::rhi {

class Renderer;
class RendererCommandHost;

// Registered with the renderer's other commands at initialisation.
void RegisterVSMCommands(Renderer& renderer, const std::shared_ptr<RendererCommandHost>& host);
// Registered once the TAA targets exist, in the order metallic, roughness, emissive,
// transmission, ior.
void RegisterMaterialOverrideCommands(Renderer& renderer, const std::shared_ptr<RendererCommandHost>& host);

} // namespace nyra::rhi
