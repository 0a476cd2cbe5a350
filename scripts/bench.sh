#!/usr/bin/env bash
# Runs the benchmark over generated photographs: first the ratio table (the
# engine's steps against jpegtran, a coefficient read and libsodium's key
# derivation, with their targets), then the stage times and the other tables.
# The figures of record are kept in bench/RESULTS.md. Arguments after the
# build folder go to murvane-bench (--quick, or --ratios [--quick] PHOTO...).
set -euo pipefail
build_dir=${1:-build}
exec "$build_dir/bench/murvane-bench" "${@:2}"
