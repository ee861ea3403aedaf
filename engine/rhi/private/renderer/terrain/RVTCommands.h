// The runtime virtual texture and lightmap commands: r.rvt.feedback.demo, r.rvt.request,
// r.rvt.enabled, r.lightmap.enabled, r.rvt.stats, r.rvt.invalidate, r.rvt.visualize.
#pragma once

#include <cstdint>
#include <memory>

namespace nyra::rhi {

class Renderer;
class RendererCommandHost;

// Creates the renderer's page table and page cache at its atlas size (one Info line) and
// registers the seven commands, which reply "<name>: no renderer" once the host is gone.
void InitializeRVT(Renderer& renderer, const std::shared_ptr<RendererCommandHost>& host);

// The statistics line of r.rvt.visualize, logged by the frame start every N frames;
// pendingFeedback is the number of read-back slots holding a copy not yet decoded.
void TickRVTStats(Renderer& renderer, uint32_t pendingFeedback);

} // namespace nyra::rhi
