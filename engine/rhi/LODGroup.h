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

    // The mesh slot to draw at `distance` from the camera: the first level whose screen size
    // is at most the bounding sphere's projected height over the viewport height (fovY in
    // radians), the last level when none qualifies or the size is not a number, level 0 for a
    // group of one level. Any thread.
    static uint32_t SelectMesh(const LODGroup& group, float distance, float viewportHeight, float fovY);
};

// A copy of `source` reduced to about `ratio` of its triangles by collapsing edges onto
// surviving vertices (positions welded at 1e-5 first, so seams are not borders; open borders
// resist moving). A ratio that is not below 1, or a mesh without vertices or triangles, gives
// an unchanged copy. A position that is not finite or too far out to weld refuses the mesh:
// one Rendering warning and an empty result. Keeps nothing between calls; any thread.
MeshData SimplifyMesh(const MeshData& source, float ratio);

// Builds a group whose level 0 is `meshSlot` (threshold thresholds[0], or 0 without thresholds)
// and whose further levels are copies of `source` reduced to each of the first min(count, 3)
// ratios, passed through `postProcess` and uploaded into new runtime mesh slots (threshold
// thresholds[i + 1]). Main thread.
// A level whose upload fails (or whose mesh the simplifier refuses) is left out with one
// Rendering warning; later ratios are still tried. Slots are never given back.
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
