#!/usr/bin/env bash
# Runs a test on an X display of its own: a virtual X server (Xvfb) on the first
# free display number, with the X11 platform instead of the offscreen one, for
# what only a window system does (another client destroying our window).
#   on_virtual_display.sh COMMAND [ARGS...]
set -euo pipefail
scratch="$(mktemp -d)"
server=""
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
mkfifo "$scratch/display"
# Xvfb writes the number of the display it took once it accepts clients.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$scratch/display" 2>"$scratch/server.log" &
server=$!
if ! read -r -t 60 number <"$scratch/display" || [ -z "$number" ]; then
  echo "on_virtual_display: the X server did not start"
  cat "$scratch/server.log"
  exit 1
fi
DISPLAY=":$number" QT_QPA_PLATFORM=xcb "$@"
