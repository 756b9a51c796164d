#!/bin/sh
# Times listing and testing an archive of 70,000 small stored entries: `loosenf -v` against
# `unzip -l` and `loosenf -t` against `unzip -t` (best of three each, output into the null device),
# and prints the ratios. This is the path of console text and per-entry work rather than of data:
# every entry is one listing or progress line.
# Usage: sh bench/many_entries_bench.sh [BIN_DIR]   (default: build/bin)
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/timing.sh"
LOOSENF=$(program_path "${1:-build/bin}" loosenf)
require_tools unzip python3

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT INT TERM
cd "$WORK"
# 70 directories of 1,000 entries, each three short lines.
python3 - <<'PY'
import zipfile
with zipfile.ZipFile("many.zip", "w", zipfile.ZIP_STORED) as z:
    for i in range(70000):
        z.writestr("dir%03d/file%05d.txt" % (i // 1000, i), ("line %d\n" % i) * 3)
PY

# Both must pass the archive before their times mean anything.
if ! "$LOOSENF" -t many.zip >/dev/null 2>&1 </dev/null; then
    echo "loosenf -t failed on the archive" >&2
    exit 1
fi
unzip -tq many.zip >/dev/null

list_ours=$(best_of_three "$LOOSENF" -v many.zip)
list_peer=$(best_of_three unzip -l many.zip)
test_ours=$(best_of_three "$LOOSENF" -t many.zip)
test_peer=$(best_of_three unzip -t many.zip)
echo "archive: 70000 entries, $(stat -c %s many.zip) bytes, stored"
echo "loosenf -v : ${list_ours} s    unzip -l : ${list_peer} s    ratio $(time_ratio "$list_ours" "$list_peer")"
echo "loosenf -t : ${test_ours} s    unzip -t : ${test_peer} s    ratio $(time_ratio "$test_ours" "$test_peer")"
