// The ray-traced effect commands (r.rt.*): switches and ray lengths of AO, reflections,
// refraction, sun shadows and diffuse GI. They only change Renderer settings that each trace
// reads when it records; none creates a resource or restarts an accumulation. Main thread.
#pragma once

#include <memory>

namespace nyra::rhi {

class Renderer;
class RendererCommandHost;

// Registers the twelve commands in their fixed order.
void RegisterRayTracingCommands(Renderer& renderer, const std::shared_ptr<RendererCommandHost>& host);

} // namespace nyra::rhi
