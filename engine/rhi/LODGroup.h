// Levels of detail of a mesh: up to four mesh slots, each with the screen size below which the
// next level takes over. Also an entity component: the renderer draws the level chosen for the
// entity instead of its MeshComponent's slot. Plain record; main thread.
#pragma once

#include <cstdint>
#include <functional>

#include "rhi/MeshData.h"

namespace nyra::rhi {

class Renderer;

inline constexpr uint32_t kMaxLODLevels = 4;

struct LODLevel {
    uint32_t meshId = 0;     // renderer mesh slot
    float screenSize = 0.0f; // the level hands over to the next one below this screen size
};

struct LODGroup {
    LODLevel levels[kMaxLODLevels] = {}; // level 0 is the full mesh; entries past levelCount are zero
    uint32_t levelCount = 1;
    float radius = 0.5f;                 // bounding radius of the screen-size test
};

// Builds a group whose level 0 is `meshSlot` (threshold thresholds[0], or 0 without thresholds)
// and whose further levels are copies of `source` reduced to each of the first min(count, 3)
// ratios, passed through `postProcess` and uploaded into new runtime mesh slots (threshold
// thresholds[i + 1]). Main thread.
// NOTE: this build has no mesh simplifier yet: asked for reduced levels, it logs one Rendering
// warning and returns level 0 alone.
LODGroup BuildRuntimeLODGroup(Renderer& renderer, uint32_t meshSlot, const MeshData& source, const float* ratios,
                              uint32_t count, const float* thresholds, float radius,
                              const std::function<void(MeshData&)>& postProcess);

namespace detail {
// Test seam: when set, BuildRuntimeLODGroup hands its whole call to this function.
extern std::function<LODGroup(Renderer&, uint32_t, const MeshData&, const float*, uint32_t, const float*, float,
                              const std::function<void(MeshData&)>&)>
    g_BuildRuntimeLODGroup;
}

static_assert(sizeof(LODGroup) == 40);

} // namespace nyra::rhi
