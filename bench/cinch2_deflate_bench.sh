#!/bin/bash
# Times Deflate writing (-ed) against `zip` and prints sizes and wall times:
#   a tree copied from /usr/include (or TREE=dir): zip -6 -r, zip -9 -r, cinch2 -rp (Implode),
#   cinch2 -ed -rp, cinch2 -ed --jobs 1 -rp, cinch2 -ed9 -rp
#   one text file of 512 MiB made from that tree's headers: cinch2 -ed --jobs 1 and on all cores
#   (the chunked path; the two archives must be identical, which is checked)
# Each command runs once per round for ROUNDS rounds (default 3); the best round counts.
# Usage: bash bench/cinch2_deflate_bench.sh [BIN_DIR]   (default: build/bin)
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
BIN=$(cd "${1:-$HERE/../build/bin}" && pwd)
ROUNDS=${ROUNDS:-3}
TREE=${TREE:-/usr/include}
CINCH2=$BIN/cinch2
[ -x "$CINCH2" ] || { echo "cinch2 not found in $BIN" >&2; exit 1; }
command -v zip >/dev/null 2>&1 || { echo "zip is not installed" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT INT TERM
cd "$WORK"
cp -r "$TREE" tree
find tree -type f -name '*.h' -print0 | xargs -0 cat > big.txt
while [ "$(stat -c %s big.txt)" -lt 536870912 ]; do cat big.txt big.txt > b2 && mv b2 big.txt; done
truncate -s 536870912 big.txt

best() {  # best wall time of ROUNDS runs of "$@" (the archive o.zip removed before each)
    local b=""
    for _ in $(seq "$ROUNDS"); do
        rm -f o.zip
        local s e t
        s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
        t=$(echo "$e - $s" | bc)
        if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
    done
    printf '%-36s %8.2f s %12d bytes\n' "$LABEL" "$b" "$(stat -c %s o.zip)"
}

LABEL="zip -6 -r" best zip -qr -6 o.zip tree
LABEL="zip -9 -r" best zip -qr -9 o.zip tree
LABEL="cinch2 -rp (Implode)" best "$CINCH2" -rp o.zip tree
LABEL="cinch2 -ed -rp" best "$CINCH2" -ed -rp o.zip tree
LABEL="cinch2 -ed --jobs 1 -rp" best "$CINCH2" -ed --jobs 1 -rp o.zip tree
LABEL="cinch2 -ed9 -rp" best "$CINCH2" -ed9 -rp o.zip tree
LABEL="512 MiB: cinch2 -ed --jobs 1" best "$CINCH2" -ed --jobs 1 o.zip big.txt
cp o.zip one.zip
LABEL="512 MiB: cinch2 -ed (all cores)" best "$CINCH2" -ed o.zip big.txt
cmp -s o.zip one.zip && echo "512 MiB: identical for --jobs 1 and all cores" ||
    { echo "512 MiB: the archives differ" >&2; exit 1; }
