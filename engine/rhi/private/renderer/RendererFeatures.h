// The renderer's parts in the one order Initialize creates them, Resize rebuilds the ones that
// follow the render size and Shutdown destroys them (in reverse). Adding a pass adds an entry
// to the list in RendererFeatures.cpp, nothing else. Private to the renderer's sources.
#pragma once

#include "rhi/Renderer.h"

namespace nyra::rhi {

struct Renderer::Feature {
    const char* name;
    // False only for a part the renderer cannot run without, after its own error line; an
    // optional part that fails logs its own line, stays off and returns true.
    bool (*create)(Renderer&);
    // Null for a part that does not follow the render size. Runs after the swap chain's resize,
    // with the device idle.
    void (*resize)(Renderer&);
    // Safe on a part never or only partly created, and twice.
    void (*destroy)(Renderer&);
};

} // namespace nyra::rhi
