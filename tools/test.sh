#!/usr/bin/env bash
# Sets up the machine, builds and runs every test: the main build (each test alone, then each
# test binary whole), the AddressSanitizer and ThreadSanitizer builds and the bounded fuzz runs.
# Exits non-zero on any failure.
set -uo pipefail
source "$(dirname "$0")/common.sh"
FUZZ_SECONDS="${NYRA_FUZZ_SECONDS:-30}"
status=0
summary=()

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

# Fuzzers run first, side by side, before the tests.
t=$(nyra_stamp)
fuzz_one() {
  local fuzzer="$1" name corpus seeds
  name=$(basename "$fuzzer")
  corpus="$ROOT/build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds="$ROOT/fuzz/seeds/${name#fuzz_}"
  [ -d "$seeds" ] || seeds=""
  "$fuzzer" -max_total_time="$FUZZ_SECONDS" -artifact_prefix="$ROOT/build-fuzz/$name-" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" $seeds \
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
    summary+=("[ci] fuzzing: FAILED: ${names[$i]} (build-fuzz/${names[$i]}.log)")
  fi
done
nyra_took "fuzzing" "$t"

# Window and swap-chain tests need an X display (the current one, or a private Xvfb); GPU
# tests always run on lavapipe.
source "$ROOT/tools/display.sh"
nyra_use_lavapipe

# A small quarantine: an engine that opens a window frees gigabytes while it starts (pipelines
# built on the software device), and the default quarantine keeps them resident: 10 GB and a
# minute for two frames in a window, against 2 GB and 10 s, enough to run a machine out of memory.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:quarantine_size_mb=16"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# nyra_ctest PHASE DIR CTEST-ARGS...: one build's tests. The tests that fail are run once more,
# one at a time: a test that failed only under the load of its neighbours is named in the summary
# and does not fail the run; one that fails again does.
nyra_ctest() {
  local phase="$1" dir="$2"; shift 2
  local failed_log="$dir/Testing/Temporary/LastTestsFailed.log" first
  rm -f "$failed_log"
  (cd "$dir" && nyra_with_display ctest "$@" --output-on-failure) && return 0
  first=$(cut -d: -f2- "$failed_log" 2>/dev/null | tr '\n' ' ')
  if (cd "$dir" && nyra_with_display ctest "$@" -j 1 --rerun-failed --output-on-failure); then
    summary+=("[ci] $phase: failed under load, passed alone: $first")
    return 0
  fi
  summary+=("[ci] $phase: FAILED: $(cut -d: -f2- "$failed_log" 2>/dev/null | tr '\n' ' ')")
  return 1
}

t=$(nyra_stamp)
nyra_ctest "tsan tests" "$ROOT/build-tsan" -L core --timeout 120 -j "$JOBS" || status=1
nyra_took "tsan tests" "$t"

t=$(nyra_stamp)
nyra_ctest "asan tests" "$ROOT/build-asan" -LE gpu --timeout 300 -j "$JOBS" || status=1
nyra_took "asan tests" "$t"

t=$(nyra_stamp)
nyra_ctest "main tests" "$ROOT/build" --timeout 300 -j "$JOBS" || status=1
nyra_took "main tests" "$t"

# nyra_whole PHASE DIR: each test binary of a build run once whole (one process, all its tests):
# CTest's one test per process hides a test that leaves state behind for the next. Side by side
# under the same display as CTest's runs; a binary that fails is run once more alone, as above.
nyra_whole() {
  local phase="$1" dir="$2" out rc failed loaded
  out=$(mktemp)
  nyra_with_display python3 "$ROOT/tools/whole-binary-tests.py" "$dir" --jobs "$JOBS" | tee "$out"
  rc=${PIPESTATUS[0]}
  failed=$(sed -n 's/^\[whole\] failed: //p' "$out")
  loaded=$(sed -n 's/^\[whole\] failed under load: //p' "$out")
  rm -f "$out"
  [ -n "$loaded" ] && summary+=("[ci] $phase: failed under load, passed alone: $loaded")
  [ "$rc" = 0 ] && return 0
  summary+=("[ci] $phase: FAILED: ${failed:-no binary ran (see above)} (logs in ${dir#"$ROOT"/}/whole-binary)")
  return 1
}

t=$(nyra_stamp)
nyra_whole "whole-binary tests" "$ROOT/build" || status=1
nyra_took "whole-binary tests" "$t"

# What failed anywhere closes the run, so the end of the log tells it.
for line in "${summary[@]}"; do echo "$line"; done
[ "$status" = 0 ] && echo "[ci] every phase passed"
exit $status
