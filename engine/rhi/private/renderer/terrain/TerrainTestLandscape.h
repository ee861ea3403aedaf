// The procedural landscape of the r.terrain.test harness: 129 x 129 points 2 m apart (256 x 256 m)
// of rolling sine hills, snow on the tops, rock on the steep parts, dirt in the hollows and grass
// elsewhere.
#pragma once

#include "rhi/Landscape.h"

namespace nyra::rhi {

Landscape BuildTerrainTestLandscape();

} // namespace nyra::rhi
