#!/bin/sh
# Runs every benchmark program of a bench build, then the benchmark scripts bench/*.sh (with bash:
# several of them use its arrays and process substitution).
# Usage: sh bench/run.sh [BUILD_DIR]   (default: build-bench)
BUILD=${1:-build-bench}
HERE=$(cd "$(dirname "$0")" && pwd)
status=0
for b in "$BUILD"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" </dev/null || status=1
done
for s in "$HERE"/*.sh; do
  [ "$(basename "$s")" = run.sh ] && continue
  [ -f "$s" ] || continue
  echo "== $(basename "$s")"
  bash "$s" "$BUILD/bin" </dev/null || status=1
done
exit $status
