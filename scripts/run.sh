#!/usr/bin/env bash
# Starts the desktop program when it has been built; otherwise runs a short
# demonstration of the engine: a generated photograph gets a message hidden
# in it under a password, and the message is read back out.
set -euo pipefail
build_dir=${1:-build}
if [ -x "$build_dir/app/murvane" ]; then
  exec "$build_dir/app/murvane"
fi
echo "The desktop program is not built yet; running the engine demonstration instead."
exec "$build_dir/bench/murvane-demo"
