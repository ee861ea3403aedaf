# Shared by tools/run.sh and tools/test.sh: configure and build one build folder.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${NYRA_JOBS:-$(nproc)}"

# nyra_build DIR [cmake options...]: configure when needed, then build everything.
nyra_build() {
  local dir="$1"; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

# nyra_build_engine DIR [cmake options...]: configure when needed, then build only the
# NyraEngine executable (no tests, benchmarks or fuzzers).
nyra_build_engine() {
  local dir="$1"; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS" --target NyraEngine
}

nyra_stamp() { date +%s; }
nyra_took() { echo "[timing] $1: $(( $(date +%s) - $2 )) s"; }
