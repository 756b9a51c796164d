#!/bin/sh
# Run one fuzz target: fuzz/run.sh NAME SECONDS [extra libFuzzer flags]
# New inputs go to a scratch corpus; the committed seeds in fuzz/corpus/NAME are read too.
set -e
name=$1; secs=${2:-60}; shift 2 || true
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$top/build-fuzz/fuzz/$name
work=$top/fuzz/corpus-work/$name
mkdir -p "$work" "$top/fuzz/corpus/$name"
cd "$work"
exec "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 "$@" "$work" "$top/fuzz/corpus/$name"
