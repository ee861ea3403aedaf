#!/usr/bin/env bash
# Re-records the sample project's render-test baselines on this machine, then checks the
# scenarios against them. Runs under the current display, or a private Xvfb when there is
# none, on Mesa's lavapipe unless VK_ICD_FILENAMES names another driver.
set -euo pipefail
source "$(dirname "$0")/common.sh"
nyra_build_engine "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
source "$ROOT/tools/display.sh"
nyra_use_lavapipe

# The sample's scene names its models, material and texture relative to the repository root.
cd "$ROOT"
scenarios="$ROOT/samples/Sample/RenderTests/scenarios.json"
# The raster scenarios run without ray tracing (--apple-caps); the second file's scenarios trace.
args=(--project="$ROOT/samples/Sample/Sample.nyraproj" --render-test="$scenarios" --window=0,0,160,120 --apple-caps)
nyra_with_display "$ROOT/build/bin/NyraEngine" "${args[@]}" --render-test-record
nyra_with_display "$ROOT/build/bin/NyraEngine" "${args[@]}"
traced=(--project="$ROOT/samples/Sample/Sample.nyraproj" --render-test="$ROOT/samples/Sample/RenderTests/raytraced.json"
  --window=0,0,160,120)
nyra_with_display "$ROOT/build/bin/NyraEngine" "${traced[@]}" --render-test-record
nyra_with_display "$ROOT/build/bin/NyraEngine" "${traced[@]}"
# The traced GI and the converged path tracer at render scale 0.4 (64 x 48).
lighting=(--project="$ROOT/samples/Sample/Sample.nyraproj" --render-test="$ROOT/samples/Sample/RenderTests/tracedlighting.json"
  --window=0,0,160,120)
nyra_with_display "$ROOT/build/bin/NyraEngine" "${lighting[@]}" --render-test-record
nyra_with_display "$ROOT/build/bin/NyraEngine" "${lighting[@]}"
# The UI overlay's frame (tests/rhi/baselines).
cmake --build "$ROOT/build" -j "$JOBS" --target nyra_ui_overlay_gpu_tests
NYRA_UPDATE_RENDER_BASELINES=1 nyra_with_display "$ROOT/build/tests/rhi/nyra_ui_overlay_gpu_tests" \
  --gtest_filter='*Baseline*'
# Kinetry's title and play frames (tests/kinetry/baselines), run from the repository root.
cmake --build "$ROOT/build" -j "$JOBS" --target nyra_kinetry_window_tests
NYRA_UPDATE_RENDER_BASELINES=1 nyra_with_display "$ROOT/build/tests/kinetry/nyra_kinetry_window_tests" \
  --gtest_filter='*FrameMatchesItsBaseline'
echo "Baselines recorded in samples/Sample/RenderTests/Baselines, RayTracedBaselines, TracedLightingBaselines, tests/rhi/baselines and tests/kinetry/baselines"
