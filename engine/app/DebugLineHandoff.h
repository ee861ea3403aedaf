// The per-frame hand-over of debug lines to the renderer's line drawing: the game module's,
// then the outlines of the engine's cloths and ropes.
#pragma once

#include <vector>

#include "app/EngineForward.h"
#include "app/GameModule.h"

namespace nyra::app {

// The colours of the simulated sheets and chains.
inline constexpr float kClothLineColor[4] = {0.9f, 0.9f, 0.9f, 0.8f};
inline constexpr float kRopeLineColor[4] = {0.8f, 0.6f, 0.2f, 1.0f};

// Appends, for every cloth of W x H particles, row by row, a line from each grid point to its
// right neighbour (when there is one) and to the one below (when there is one); then, for every
// rope of at least two points, a line between each pair of consecutive points. Either manager
// may be null. A cloth whose particle count is not W x H draws only the points it holds.
void AppendClothAndRopeLines(const rhi::ClothManager* cloth, const rhi::RopeManager* ropes, std::vector<DebugLine>& out);

// Collects this frame's lines (the module's, when there is one, then the cloths' and ropes')
// and, when there are any, replaces the renderer's debug-line list with them (drawn and emptied
// by the next DrawScene). No lines leave the list as it was. Any pointer may be null. Main
// thread only, once per rendered frame.
void HandDebugLinesToRenderer(GameModule* module, const rhi::ClothManager* cloth, const rhi::RopeManager* ropes,
                              rhi::Renderer& renderer);

} // namespace nyra::app
