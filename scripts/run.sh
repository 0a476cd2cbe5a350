#!/usr/bin/env bash
# `make run`: installs what the programs need (not what the tests need),
# builds the two programs and the small engine demonstration only, quietly,
# and starts the desktop program. Without a display (a bare terminal, CI) it
# says so and runs the demonstration instead: a generated photograph gets a
# message hidden in it under a password, and the message is read back out.
# Arguments after the build folder go to the desktop program (a picture).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true

bash scripts/install-deps.sh --runtime

log="$build_dir/make-run.log"
mkdir -p "$build_dir"
# A fresh build folder leaves the tests, the fuzz helpers and the benchmark
# out; one that `make test` configured keeps them (they are just not built here).
configure=(cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release)
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  configure+=(-DMURVANE_BUILD_TESTS=OFF)
fi
targets=(murvane murvane-cli murvane-demo)
echo "make run: building ${targets[*]} (the first time takes a few minutes; details in $log)"
if ! { "${configure[@]}" && cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]}"; } >"$log" 2>&1; then
  echo "make run: the build failed; the end of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$build_dir/app/murvane" "$@"
fi
echo "No display is available for the desktop program (DISPLAY is not set);"
echo "running the engine demonstration instead. Run make run again in a desktop"
echo "session, or use the command-line program: $build_dir/cli/murvane-cli --help"
exec "$build_dir/bench/murvane-demo"
