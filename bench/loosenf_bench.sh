#!/bin/sh
# Times `loosenf -t` against `unzip -tq` on a stored archive of about 200 MiB
# (the test path: read and CRC) and prints the ratio.
# Usage: sh bench/loosenf_bench.sh [BIN_DIR]   (default: build/bin)
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/timing.sh"
LOOSENF=$(program_path "${1:-build/bin}" loosenf)
require_tools zip unzip

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT INT TERM
cd "$WORK"
mkdir data
# Eight files of 25 MiB each from the random source: incompressible, as a
# stored archive would hold them.
i=0
while [ $i -lt 8 ]; do
    head -c 26214400 /dev/urandom > data/part$i.bin
    i=$((i + 1))
done
zip -q -0 -r big.zip data
rm -rf data

# Both must pass the archive before their times mean anything.
if ! "$LOOSENF" -t big.zip >/dev/null 2>&1 </dev/null; then
    echo "loosenf -t failed on the archive" >&2
    exit 1
fi
unzip -tq big.zip >/dev/null

ours=$(best_of_three "$LOOSENF" -t big.zip)
peer=$(best_of_three unzip -tq big.zip)
size=$(stat -c %s big.zip)
echo "archive: $size bytes, stored"
echo "loosenf -t : ${ours} s"
echo "unzip -tq  : ${peer} s"
echo "ratio (loosenf / unzip): $(time_ratio "$ours" "$peer")"
