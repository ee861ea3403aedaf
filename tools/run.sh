#!/usr/bin/env bash
# Sets up the machine, builds the engine and runs it.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bash "$ROOT/tools/setup.sh"
nyra_build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec "$ROOT/build/bin/NyraEngine" --headless --project="$ROOT/samples/Sample/Sample.nyraproj" --frames=300 "$@"
