#!/usr/bin/env bash
# Runs every fuzz target for a fixed time with its seed corpus; a crash fails the run.
#   scripts/fuzz.sh [seconds-per-target]   (default 20)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_PER_TARGET="${1:-20}"
status=0
total=0
for bin in "$ROOT"/build/fuzz/fuzz/fuzz_*; do
  name="$(basename "$bin")"; name="${name#fuzz_}"
  seeds="$ROOT/fuzz/corpus/$name"
  work="$ROOT/build/fuzz/corpus/$name"
  mkdir -p "$work"
  echo "fuzz: $name for ${SECONDS_PER_TARGET}s"
  if ! "$bin" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 -max_len=65536 \
      -artifact_prefix="$ROOT/build/fuzz/crash-$name-" "$work" "$seeds" 2>"$ROOT/build/fuzz/$name.log"; then
    echo "fuzz: $name FAILED (see build/fuzz/$name.log)"; tail -30 "$ROOT/build/fuzz/$name.log"; status=1
  else
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$ROOT/build/fuzz/$name.log")"
    echo "fuzz: $name: ${runs:-0} executions"
    total=$((total + ${runs:-0}))
  fi
done
echo "fuzz: $total executions in total"
exit $status
