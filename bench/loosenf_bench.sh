#!/bin/sh
# Times `loosenf -t` against `unzip -tq` on a stored archive of about 200 MiB
# (the test path: read, CRC, write to the null device) and prints the ratio.
# Usage: sh bench/loosenf_bench.sh [BIN_DIR]   (default: build/bin)
set -e
BIN=${1:-build/bin}
LOOSENF=$(cd "$BIN" && pwd)/loosenf
if [ ! -x "$LOOSENF" ]; then
    echo "loosenf not found in $BIN" >&2
    exit 1
fi
for tool in zip unzip; do
    if ! command -v $tool >/dev/null 2>&1; then
        echo "$tool is not installed; skipping" >&2
        exit 0
    fi
done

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

now() { date +%s.%N; }
best() {  # best of three runs of "$@", in seconds
    b=""
    for run in 1 2 3; do
        t0=$(now)
        "$@" >/dev/null 2>&1 </dev/null || true
        t1=$(now)
        t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
        if [ -z "$b" ] || awk -v t="$t" -v b="$b" 'BEGIN { exit !(t < b) }'; then b=$t; fi
    done
    echo "$b"
}

# Both must pass the archive before their times mean anything.
if ! "$LOOSENF" -t big.zip >/dev/null 2>&1 </dev/null; then
    echo "loosenf -t failed on the archive" >&2
    exit 1
fi
unzip -tq big.zip >/dev/null

ours=$(best "$LOOSENF" -t big.zip)
peer=$(best unzip -tq big.zip)
size=$(stat -c %s big.zip)
echo "archive: $size bytes, stored"
echo "loosenf -t : ${ours} s"
echo "unzip -tq  : ${peer} s"
echo "ratio (loosenf / unzip): $(awk -v a="$ours" -v b="$peer" 'BEGIN { printf "%.2f", a / b }')"
