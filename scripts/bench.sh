#!/usr/bin/env bash
# Runs the hide/retrieve benchmark over generated photographs and prints one
# table; the figures of record are kept in bench/RESULTS.md.
set -euo pipefail
build_dir=${1:-build}
exec "$build_dir/bench/murvane-bench" "${@:2}"
