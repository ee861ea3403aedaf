#!/usr/bin/env bash
# private-display.sh CMD... runs CMD on an X server of its own (Xvfb, 1280x720x24, or the
# screen NYRA_DISPLAY_SCREEN names, e.g. 1920x1080x24), so that the tests driving a window with
# xdotool never share the pointer or the keyboard focus with windows other tests open at the
# same time. The server picks a free display number itself; it runs no window manager.
set -u
ready=$(mktemp)
Xvfb -displayfd 3 -screen 0 "${NYRA_DISPLAY_SCREEN:-1280x720x24}" -nolisten tcp 3>"$ready" 2>/dev/null &
server=$!
for _ in $(seq 200); do
  [ -s "$ready" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$ready" ]; then
  echo "private-display.sh: Xvfb did not start" >&2
  kill "$server" 2>/dev/null
  rm -f "$ready"
  exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' < "$ready")"
rm -f "$ready"
"$@"
code=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $code
