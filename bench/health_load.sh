#!/usr/bin/env bash
# The health endpoint under load, in one run of the real executable on loopback:
#   - requests per second of /health and /metrics with ab (new connection per request, and
#     kept-alive connections), against the goal of at least 1,000/s;
#   - the engine's frame time (busy and period, from /status) while ab runs, as a ratio of the
#     same run's figures without load (goal: at most 1.05).
# Usage: bench/health_load.sh [BUILD_DIR]   (default: build). Needs curl, jq and ab.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
ENGINE="$BUILD/bin/NyraEngine"
CONCURRENCY=8
SAMPLE_SECONDS=5
[ -x "$ENGINE" ] || { echo "health_load: $ENGINE not built" >&2; exit 1; }
for tool in curl jq ab; do command -v "$tool" >/dev/null || { echo "health_load: $tool missing (tools/setup.sh)" >&2; exit 1; }; done

WORK="$(mktemp -d)"
PORT="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')"
NYRA_USER_DATA_ROOT="$WORK/userdata" NYRA_WORKSPACE="" "$ENGINE" --headless --health-port="$PORT" >"$WORK/engine.log" 2>&1 &
ENGINE_PID=$!
cleanup() {
  kill -TERM "$ENGINE_PID" 2>/dev/null || true
  wait "$ENGINE_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

for _ in $(seq 300); do
  grep -q "Health endpoint listening" "$WORK/engine.log" && break
  kill -0 "$ENGINE_PID" 2>/dev/null || { cat "$WORK/engine.log"; exit 1; }
  sleep 0.1
done
grep -q "Health endpoint listening" "$WORK/engine.log" || { echo "health_load: endpoint did not start" >&2; exit 1; }
URL="http://127.0.0.1:$PORT"

# Mean busy and period milliseconds over one publish window per half second.
frame_times() {
  local samples=$((SAMPLE_SECONDS * 2))
  for _ in $(seq "$samples"); do
    sleep 0.5
    curl -s --max-time 5 "$URL/status" | jq -r '"\(.loop.frameBusyMsAvg) \(.loop.framePeriodMsAvg)"' || true
  done | awk 'NF == 2 { b += $1; p += $2; n++ } END { if (n) printf "%.4f %.4f\n", b / n, p / n; else print "0 0" }'
}

# Requests per second of one ab run; -l accepts bodies whose length changes (uptime digits).
rps() {
  ab -q -l "$@" 2>/dev/null | awk '/Requests per second/ { print $4 } /Failed requests/ { if ($3 != 0) failed = $3 } END { if (failed) print "failed " failed > "/dev/stderr" }'
}

sleep 1
read -r idle_busy idle_period < <(frame_times)

health_rps=$(rps -n 20000 -c "$CONCURRENCY" "$URL/health")
metrics_rps=$(rps -n 20000 -c "$CONCURRENCY" "$URL/metrics")
health_ka_rps=$(rps -k -n 20000 -c "$CONCURRENCY" "$URL/health")
metrics_ka_rps=$(rps -k -n 20000 -c "$CONCURRENCY" "$URL/metrics")

# The frame times again while ab keeps /metrics busy for the whole sampling time.
ab -q -l -t $((SAMPLE_SECONDS + 2)) -n 100000000 -c "$CONCURRENCY" "$URL/metrics" >"$WORK/ab-load.txt" 2>&1 &
AB_PID=$!
sleep 0.5
read -r load_busy load_period < <(frame_times)
wait "$AB_PID" || true
load_rps=$(awk '/Requests per second/ { print $4 }' "$WORK/ab-load.txt")

echo "health endpoint on loopback, $CONCURRENCY concurrent clients (goal: >= 1000 requests/s)"
printf '  /health   new connection each: %10s req/s   kept alive: %10s req/s\n' "$health_rps" "$health_ka_rps"
printf '  /metrics  new connection each: %10s req/s   kept alive: %10s req/s\n' "$metrics_rps" "$metrics_ka_rps"
printf '  /metrics  during the frame-time sample: %s req/s\n' "$load_rps"
echo "engine frame time, same run (goal: load / idle <= 1.05)"
printf '  busy   idle %.4f ms  under load %.4f ms  ratio %s\n' "$idle_busy" "$load_busy" \
  "$(awk -v a="$load_busy" -v b="$idle_busy" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "n/a" }')"
printf '  period idle %.4f ms  under load %.4f ms  ratio %s\n' "$idle_period" "$load_period" \
  "$(awk -v a="$load_period" -v b="$idle_period" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "n/a" }')"
