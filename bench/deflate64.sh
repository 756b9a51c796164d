#!/bin/bash
# Deflate64 in loosenf against 7zz: a 200 MB archive written by 7zz -mm=Deflate64 (12 text files
# of 8 MiB and about 100 MiB of the machine's executables), tested by `loosenf -t` and `7zz t`
# (both write nothing), best of three runs each. Target: loosenf at least twice as fast.
# Usage: bash bench/deflate64.sh [BIN_DIR]  (default: build/bin)
[ -n "$BASH_VERSION" ] || exec bash "$0" "$@"   # bench/run.sh starts every script with sh
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/corpus.sh"
. "$HERE/lib/timing.sh"
LOOSENF=$(program_path "${1:-$HERE/../build/bin}" loosenf)
require_tools 7zz
enter_scratch

mixed_files files
7zz a -tzip -mm=Deflate64 -bso0 -bsp0 big.zip files
echo "files: $(du -cb files/* | tail -1 | cut -f1) bytes; archive: $(stat -c %s big.zip) bytes"
"$LOOSENF" -t big.zip >/dev/null || { echo "loosenf -t failed" >&2; exit 1; }

ours=$(best_of_three "$LOOSENF" -t big.zip)
peer=$(best_of_three 7zz t big.zip)
echo "loosenf -t: $ours s   7zz t: $peer s   7zz / loosenf: $(time_ratio "$peer" "$ours") (target >= 2)"
