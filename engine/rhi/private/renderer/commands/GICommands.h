// The six DDGI commands (r.ddgi, r.ddgi.blend, r.ddgi.origin, r.ddgi.spacing, r.ddgi.relocate,
// r.ddgi.glossy). Each handler writes plain Renderer settings that the next frame reads. r.ddgi,
// when its value changes, waits for the device to go idle and asks for environment binding 7
// to be rewritten at the start of the next frame (never while a frame may be recording with
// the set bound), as r.rt.gi.denoise does through Renderer::bindRTGIOutput. Main thread.
#pragma once

#include <memory>

namespace nyra::rhi {

class Renderer;
class RendererCommandHost;

// Registered with the renderer's other commands at initialisation (and by
// RegisterCommandsWithoutDevice).
void RegisterDDGICommands(Renderer& renderer, const std::shared_ptr<RendererCommandHost>& host);

} // namespace nyra::rhi
