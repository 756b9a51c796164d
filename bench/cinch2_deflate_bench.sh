#!/bin/bash
# Times Deflate writing (-ed) against `zip` and prints wall time, peak memory, archive size and
# payload (the entries' compressed bytes, headers left out), each with the load average at its
# start:
#   a tree of copies of /usr/include, /usr/share/doc and /usr/lib/gcc (or TREE="dir ..."; symbolic
#   links left out, so both programs archive the same files): zip -6 -r, zip -9 -r, cinch2 -rp
#   (Implode), cinch2 -ed -rp on all cores and with --jobs 1, cinch2 -ed9 -rp
#   one text file of 512 MiB made from that tree's headers: cinch2 -ed --jobs 1 and on all cores
#   (the chunked path; the two archives must be identical, which is checked)
# Each command runs once per round for ROUNDS rounds (default 3); the best round counts, and its
# peak memory is shown. The goals' ratios follow. The machine may be shared: the load average
# says how far to trust a figure.
# Usage: bash bench/cinch2_deflate_bench.sh [BIN_DIR]   (default: build/bin)
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
BIN=$(cd "${1:-$HERE/../build/bin}" && pwd)
ROUNDS=${ROUNDS:-3}
TREE=${TREE:-/usr/include /usr/share/doc /usr/lib/gcc}
CINCH2=$BIN/cinch2
[ -x "$CINCH2" ] || { echo "cinch2 not found in $BIN" >&2; exit 1; }
for t in zip python3 /usr/bin/time bc; do
    command -v "$t" >/dev/null 2>&1 || { echo "$t is not installed" >&2; exit 1; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT INT TERM
cd "$WORK"
mkdir tree
for d in $TREE; do cp -r "$d" "tree/$(basename "$d")"; done
find tree -type l -delete
echo "tree: $(find tree -type f | wc -l) files, $(du -sb tree | cut -f1) bytes"
find tree -type f -name '*.h' -print0 | xargs -0 cat > big.txt
while [ "$(stat -c %s big.txt)" -lt 536870912 ]; do cat big.txt big.txt > b2 && mv b2 big.txt; done
truncate -s 536870912 big.txt

payload() {  # the compressed bytes of every entry of o.zip
    python3 -c "import sys, zipfile; print(sum(i.compress_size for i in zipfile.ZipFile(sys.argv[1]).infolist()))" o.zip
}

declare -A WALL PAY
best() {  # best wall time of ROUNDS runs of "$@" (the archive o.zip removed before each)
    local b="" mem="" load
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    for _ in $(seq "$ROUNDS"); do
        rm -f o.zip
        /usr/bin/time -f '%e %M' -o t.txt "$@" >/dev/null 2>&1 || true
        local t m
        read -r t m < t.txt
        if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; mem=$m; fi
    done
    WALL[$LABEL]=$b
    PAY[$LABEL]=$(payload)
    printf '%-34s %7.2f s %7d KiB %11d bytes, payload %11d  (load %s)\n' "$LABEL" "$b" "$mem" \
        "$(stat -c %s o.zip)" "${PAY[$LABEL]}" "$load"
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

ratio() { echo "scale=2; ${WALL[$1]} / ${WALL[$2]}" | bc; }
echo "zip -6 / cinch2 -ed --jobs 1:   $(ratio 'zip -6 -r' 'cinch2 -ed --jobs 1 -rp')  (goal 1.5, payload no larger than zip -6's)"
echo "zip -6 / cinch2 -ed all cores:  $(ratio 'zip -6 -r' 'cinch2 -ed -rp')  (goal 10)"
echo "payload cinch2 -ed - zip -9:    $((PAY['cinch2 -ed -rp'] - PAY['zip -9 -r'])) bytes  (goal: not above 0)"
echo "payload cinch2 -ed - zip -6:    $((PAY['cinch2 -ed --jobs 1 -rp'] - PAY['zip -6 -r'])) bytes"
echo "512 MiB, --jobs 1 / all cores:  $(ratio '512 MiB: cinch2 -ed --jobs 1' '512 MiB: cinch2 -ed (all cores)')  (goal 4)"
