#!/usr/bin/env bash
# Times an older and a newer build of murvane-perf side by side (farm-bench,
# paired runs, medians), with the yardsticks beside them, on generated 9 MP,
# 24 MP and dense 24 MP pictures. The figures of record are kept in
# bench/PERFORMANCE.md.
#
# Usage: scripts/perf-compare.sh BEFORE_BINARY AFTER_BINARY [WORKDIR] [RUNS]
set -euo pipefail
before=$1
after=$2
work=${3:-$(mktemp -d)}
runs=${4:-3}
mkdir -p "$work"
cd "$work"

for kind in 9mp 24mp dense24; do
  [ -f "$kind.jpg" ] || "$after" make "$kind" "$kind.jpg"
done

# Whole-process times; each step's own stage times land in a log per step.
pair() {
  local label=$1; shift
  echo "== $label"
  farm-bench -n "$runs" --warmup 0 --timeout 3000 \
    --vs "sh -c 'exec $before ${*//after/before} >>$work/$label.before.log 2>&1'" \
    -- sh -c "exec $after $* >>$work/$label.after.log 2>&1"
}

yardstick() {
  local label=$1; shift
  echo "== $label"
  farm-bench -n "$runs" --timeout 600 -- "$@"
}

yardstick derive "$after" derive
for kind in 9mp 24mp dense24; do
  yardstick "jpegtran-copy-all-$kind" jpegtran -copy all -outfile "$work/jt.jpg" "$kind.jpg"
  yardstick "read-$kind" "$after" read "$kind.jpg"
  pair "hide-1KiB-$kind" hide "$work/$kind.jpg" 1024 "$work/out-after-$kind-1k.jpg"
  pair "retrieve-1KiB-$kind" retrieve "$work/out-after-$kind-1k.jpg"
done
pair hide-full-dense24 hide "$work/dense24.jpg" full "$work/out-after-dense24-full.jpg"
pair retrieve-full-dense24 retrieve "$work/out-after-dense24-full.jpg"
pair hide-full-9mp hide "$work/9mp.jpg" full "$work/out-after-9mp-full.jpg"
pair retrieve-full-9mp retrieve "$work/out-after-9mp-full.jpg"
