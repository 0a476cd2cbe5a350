#!/usr/bin/env bash
# The long fuzzing campaign behind `make fuzz`: builds the libFuzzer targets
# with clang in the build folder (default build-fuzz) and runs each one for
# FUZZ_SECONDS (default 600), then tells per target how many inputs ran and
# what was found.
#
# Each target keeps a working corpus in BUILD/fuzz-corpus/TARGET, so a later
# campaign goes on from there; the committed seeds in fuzz/corpus/TARGET are
# read but never written. Findings land in BUILD/fuzz-findings/TARGET. A
# finding stops libFuzzer, so the target is started again for the rest of its
# time. Once mended, copy the finding into fuzz/regressions/TARGET.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${1:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-600}
read -r -a TARGETS <<<"${FUZZ_TARGETS:-carrier retrieve record}"
MAX_STARTS=25

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMURVANE_FUZZ=ON \
  -DMURVANE_BUILD_PROGRAMS=OFF -DMURVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-2}" --target "${TARGETS[@]/#/fuzz-}" >/dev/null

# The executed inputs of one libFuzzer run, from its final statistics, or
# from its last status line when it ended before printing them.
executions_in() {
  local count
  count=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$1" | tail -n 1)
  if [ -z "$count" ]; then
    count=$(sed -n 's/^#\([0-9][0-9]*\)[[:space:]].*/\1/p' "$1" | tail -n 1)
  fi
  echo "${count:-0}"
}

report="$BUILD/fuzz-report.txt"
printf '%-10s %8s %12s %8s %8s  %s\n' target seconds executions exec/s corpus findings >"$report"
total_findings=0
for target in "${TARGETS[@]}"; do
  program="$BUILD/tests/fuzz/fuzz-$target"
  corpus="$BUILD/fuzz-corpus/$target"
  findings="$BUILD/fuzz-findings/$target"
  logs="$BUILD/fuzz-logs/$target"
  mkdir -p "$corpus" "$findings" "$logs"
  before=$(find "$findings" -type f | sort)
  executions=0
  start=$(date +%s)
  for ((run = 1; run <= MAX_STARTS; run++)); do
    left=$((SECONDS_EACH - ($(date +%s) - start)))
    [ "$left" -gt 0 ] || break
    log="$logs/run-$run.log"
    echo "fuzz-$target: run $run, ${left} s left (log: $log)"
    # -timeout: an input that takes this long is a finding; a version 2
    # record's key derivation takes about a second.
    "$program" -max_total_time="$left" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$corpus" "fuzz/corpus/$target" >"$log" 2>&1 || true
    executions=$((executions + $(executions_in "$log")))
  done
  elapsed=$(($(date +%s) - start))
  new=$(comm -13 <(echo "$before") <(find "$findings" -type f | sort) | sed '/^$/d')
  count=$(echo -n "$new" | grep -c . || true)
  total_findings=$((total_findings + count))
  names=$( [ "$count" -eq 0 ] && echo none || echo "$new" | xargs -n1 basename | tr '\n' ' ')
  printf '%-10s %8d %12d %8d %8d  %s\n' "$target" "$elapsed" "$executions" \
    $((executions / (elapsed > 0 ? elapsed : 1))) "$(find "$corpus" -type f | wc -l)" "$names" >>"$report"
done

echo
cat "$report"
echo "findings: $total_findings (in $BUILD/fuzz-findings/)"
[ "$total_findings" -eq 0 ]
