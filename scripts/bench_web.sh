#!/usr/bin/env bash
# The web build against the native launcher in one run (tests/browser/bench.mjs): the page's
# download size (plain and gzipped) and page open to entry / native boot to entry, medians of
# N runs each (default 5). Needs ./run web-build. Usage: scripts/bench_web.sh [--runs N]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUNS=5
while (($#)); do
  case "$1" in
    --runs) RUNS="${2:?}"; shift ;;
    -h | --help) sed -n '2,4p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench_web: unknown option '$1'" >&2; exit 2 ;;
  esac
  shift
done
BUILD="$ROOT/build/release"
WORK="$(mktemp -d /tmp/bench-web-XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
"$ROOT/scripts/demo.sh" --build "$BUILD" --pack-only "$WORK/native" >/dev/null
"$ROOT/scripts/demo.sh" --build "$BUILD" --browser --pack-only "$WORK/web" >/dev/null
node "$ROOT/tests/browser/bench.mjs" "$BUILD/bin" "$ROOT/build/web/site" "$WORK" "$ROOT" "$RUNS"
