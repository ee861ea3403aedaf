// The ray-traced GI commands (r.rt.gi, r.rt.gi.maxdist, r.rt.gi.denoise) and the six DDGI
// commands (r.ddgi, r.ddgi.blend, r.ddgi.origin, r.ddgi.spacing, r.ddgi.relocate,
// r.ddgi.glossy). Each handler writes plain Renderer settings that the next frame reads.
// r.ddgi and r.rt.gi.denoise, when their value changes, wait for the device to go idle and
// ask for environment binding 7 to be rewritten at the start of the next frame (never while a
// frame may be recording with the set bound). Main thread.
#pragma once

#include <memory>

namespace nyra::rhi {

class Renderer;
class RendererCommandHost;

// Registered with the renderer's other commands at initialisation (and by
// RegisterCommandsWithoutDevice).
void RegisterGICommands(Renderer& renderer, const std::shared_ptr<RendererCommandHost>& host);
void RegisterDDGICommands(Renderer& renderer, const std::shared_ptr<RendererCommandHost>& host);

} // namespace nyra::rhi
