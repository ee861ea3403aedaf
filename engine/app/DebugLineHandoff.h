// The per-frame hand-over of a game module's debug lines to the renderer's line drawing.
#pragma once

#include "app/EngineForward.h"

namespace nyra::app {

class GameModule;

// Asks the module for this frame's debug lines and, when it gives any, replaces the renderer's
// debug-line list with them (drawn and emptied by the next DrawScene). No lines leave the list
// as it was. `module` may be null. Main thread only, once per rendered frame.
void HandDebugLinesToRenderer(GameModule* module, rhi::Renderer& renderer);

} // namespace nyra::app
