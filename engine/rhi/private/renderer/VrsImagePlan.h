// When the shading-rate image must be (re)built and at what size. Pure, any thread.
#pragma once

#include <cstdint>

namespace nyra::rhi {

// The device's attachment shading-rate support: each image texel covers texelWidth x
// texelHeight pixels.
struct VrsCaps {
    bool supported = false;
    uint32_t texelWidth = 0, texelHeight = 0;
};

// The image that exists now (rate -1: none).
struct VrsImageState {
    bool exists = false;
    uint32_t tilesX = 0, tilesY = 0;
    int32_t rate = -1;
};

struct VrsImagePlan {
    bool build = false; // destroy the current image and build one of tilesX x tilesY
    uint32_t tilesX = 0, tilesY = 0;
};

// Nothing without support, with a zero texel size or a zero render size; otherwise the grid
// ceil(render / texel) per axis, built when no image exists or its grid or rate differ.
VrsImagePlan PlanVrsImage(const VrsCaps& caps, uint32_t renderWidth, uint32_t renderHeight, uint32_t rate,
                          const VrsImageState& current);

} // namespace nyra::rhi
