#!/usr/bin/env bash
# Starts the desktop program. Without a display (a bare terminal, CI) it says
# so and runs a short demonstration of the engine instead: a generated
# photograph gets a message hidden in it under a password, and the message is
# read back out.
set -euo pipefail
build_dir=${1:-build}
if [ -x "$build_dir/app/murvane" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  exec "$build_dir/app/murvane"
fi
if [ -x "$build_dir/app/murvane" ]; then
  echo "No display is available for the desktop program (DISPLAY is not set);"
  echo "running the engine demonstration instead. Try: xvfb-run make run"
else
  echo "The desktop program is not built; running the engine demonstration instead."
fi
exec "$build_dir/bench/murvane-demo"
