#!/usr/bin/env bash
# Sets up the machine, builds and runs every test: the main build, the AddressSanitizer and
# ThreadSanitizer builds and the bounded fuzz runs. Exits non-zero on any failure.
set -uo pipefail
source "$(dirname "$0")/common.sh"
FUZZ_SECONDS="${NYRA_FUZZ_SECONDS:-30}"
status=0

bash "$ROOT/tools/setup.sh" || exit 1

t=$(nyra_stamp)
nyra_build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1
nyra_took "main build" "$t"

t=$(nyra_stamp)
nyra_build "$ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DNYRA_ASAN=ON -DNYRA_BUILD_BENCH=OFF || exit 1
nyra_took "asan build" "$t"

t=$(nyra_stamp)
# ThreadSanitizer covers the threaded core (jobs, logging): only the core tests are built.
cmake -S "$ROOT" -B "$ROOT/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNYRA_TSAN=ON \
  -DNYRA_BUILD_BENCH=OFF -DNYRA_BUILD_ENGINE=OFF >/dev/null || exit 1
cmake --build "$ROOT/build-tsan" -j "$JOBS" --target nyra_core_tests || exit 1
nyra_took "tsan build" "$t"

t=$(nyra_stamp)
CC=clang CXX=clang++ nyra_build "$ROOT/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNYRA_FUZZ=ON -DNYRA_ASAN=ON \
  -DNYRA_BUILD_TESTS=OFF -DNYRA_BUILD_BENCH=OFF -DNYRA_BUILD_ENGINE=OFF || exit 1
nyra_took "fuzz build" "$t"

# Fuzzers run first, side by side, so the CTest summary of the main build is the last thing
# printed.
t=$(nyra_stamp)
fuzz_one() {
  local fuzzer="$1" name corpus seeds
  name=$(basename "$fuzzer")
  corpus="$ROOT/build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds="$ROOT/fuzz/seeds/${name#fuzz_}"
  [ -d "$seeds" ] || seeds=""
  "$fuzzer" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" $seeds \
    >"$ROOT/build-fuzz/$name.log" 2>&1
}
pids=()
names=()
for fuzzer in "$ROOT"/build-fuzz/fuzz/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  fuzz_one "$fuzzer" &
  pids+=($!)
  names+=("$(basename "$fuzzer")")
done
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "[fuzz] ${names[$i]}: ok (${FUZZ_SECONDS} s)"
  else
    echo "[fuzz] ${names[$i]}: FAILED"; tail -40 "$ROOT/build-fuzz/${names[$i]}.log"; status=1
  fi
done
nyra_took "fuzzing" "$t"

# Window and swap-chain tests need an X display (the current one, or a private Xvfb); GPU
# tests always run on lavapipe.
source "$ROOT/tools/display.sh"
nyra_use_lavapipe

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

t=$(nyra_stamp)
(cd "$ROOT/build-tsan" && nyra_with_display ctest -L core --timeout 120 -j "$JOBS" --output-on-failure) || status=1
nyra_took "tsan tests" "$t"

t=$(nyra_stamp)
(cd "$ROOT/build-asan" && nyra_with_display ctest -LE gpu --timeout 120 -j "$JOBS" --output-on-failure) || status=1
nyra_took "asan tests" "$t"

t=$(nyra_stamp)
# CTest's own summary ("Total Test time") closes the run.
(cd "$ROOT/build" && nyra_with_display ctest --timeout 300 -j "$JOBS" --output-on-failure) || status=1
exit $status
