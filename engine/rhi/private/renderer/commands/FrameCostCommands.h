// The commands of what a frame costs: which passes run (r.frame.skipunread, r.frame.passes), the
// resolution of the GI and reflection traces (r.rt.resolution) and where the static instances
// are culled (r.cull.gpumin).
// They change Renderer settings that the next frame reads; none creates a resource. Main thread.
#pragma once

#include <memory>

namespace nyra::rhi {

class Renderer;
class RendererCommandHost;

void RegisterFrameCostCommands(Renderer& renderer, const std::shared_ptr<RendererCommandHost>& host);

} // namespace nyra::rhi
