#!/usr/bin/env bash
# with-busy-load.sh N COMMAND [ARGS...]: runs COMMAND while N extra processes spin at nice 0,
# to see how a benchmark behaves on a loaded machine. Only for measuring by hand: the engine
# and its tests never load the machine. The spinners are stopped (by their ids) when COMMAND
# ends, also when it fails or is interrupted.
set -u
if [ $# -lt 2 ]; then
  echo "usage: $0 N COMMAND [ARGS...]" >&2
  exit 2
fi
count="$1"; shift
pids=()
stop_spinners() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
}
trap stop_spinners EXIT
trap 'exit 130' INT TERM
for ((i = 0; i < count; ++i)); do
  bash -c 'while :; do :; done' &
  pids+=("$!")
done
sleep 1  # let the scheduler spread them
"$@"
