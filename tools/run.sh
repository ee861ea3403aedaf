#!/usr/bin/env bash
# Sets up the machine, builds the engine (the NyraEngine executable only, with the Kinetry
# character retargeted from the motion-capture takes) and opens the Kinetry sample in a window
# for a bounded run (NYRA_RUN_FRAMES frames, 300 by default; later options win, so
# `tools/run.sh --frames=0` runs until the window is closed, and
# `tools/run.sh --project=samples/Sample/Sample.nyraproj --scene=Scenes/Patrol.json` opens the
# other sample on one of its scenes).
set -euo pipefail
source "$(dirname "$0")/common.sh"
bash "$ROOT/tools/setup.sh"
nyra_build_engine "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
source "$ROOT/tools/display.sh"
# The engine starts in the repository root (the project would open the same from anywhere).
cd "$ROOT"
nyra_with_display "$ROOT/build/bin/NyraEngine" --project=samples/Kinetry/Kinetry.nyraproj \
  --frames="${NYRA_RUN_FRAMES:-300}" "$@"
