#!/bin/sh
# Times `cinch2 -r` against `zip -0 -r` on a tree of 2,000 incompressible files (100 MiB in all):
# every file goes through the compression attempt, loses to storing and is read again, which is
# the archiver's store path. Prints both times and the ratio.
# Usage: sh bench/cinch2_store_bench.sh [BIN_DIR]   (default: build/bin)
set -e
BIN=${1:-build/bin}
CINCH2=$(cd "$BIN" && pwd)/cinch2
if [ ! -x "$CINCH2" ]; then
    echo "cinch2 not found in $BIN" >&2
    exit 1
fi
if ! command -v zip >/dev/null 2>&1; then
    echo "zip is not installed; skipping" >&2
    exit 0
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT INT TERM
cd "$WORK"
# 20 directories of 100 files; sizes from 12 KiB to about 90 KiB, 100 MiB in all, taken from one
# random pool so that making the tree is quick.
head -c 104857600 /dev/urandom > pool
awk 'BEGIN {
    off = 0
    for (d = 0; d < 20; d++) {
        for (f = 0; f < 100; f++) {
            n = 12288 + ((d * 100 + f) * 7919) % 80000
            printf "%d %d %d %d\n", d, f, off, n
            off += n
        }
    }
}' | while read d f off n; do
    mkdir -p "tree/d$d"
    tail -c +$((off % 50000000 + 1)) pool | head -c "$n" > "tree/d$d/f$f.bin"
done
rm pool
total=$(du -sb tree | cut -f1)
files=$(find tree -type f | wc -l)

now() { date +%s.%N; }
best() {  # best of three runs of "$@" (the archive removed before each), in seconds
    b=""
    for run in 1 2 3; do
        rm -f out.zip
        t0=$(now)
        "$@" >/dev/null 2>&1 </dev/null || true
        t1=$(now)
        t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
        if [ -z "$b" ] || awk -v t="$t" -v b="$b" 'BEGIN { exit !(t < b) }'; then b=$t; fi
    done
    echo "$b"
}

ours=$(best "$CINCH2" -rp out.zip 'tree/*.*')
ours_size=$(stat -c %s out.zip)
peer=$(best zip -q -0 -r out.zip tree)
peer_size=$(stat -c %s out.zip)
echo "tree: $files files, $total bytes"
echo "cinch2 -rp : ${ours} s, archive $ours_size bytes"
echo "zip -0 -r  : ${peer} s, archive $peer_size bytes"
echo "ratio (cinch2 / zip): $(awk -v a="$ours" -v b="$peer" 'BEGIN { printf "%.2f", a / b }')"
