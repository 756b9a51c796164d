#!/bin/bash
# Times parallel testing and extraction (loosenf --jobs) against the peers on a real tree, and prints
# the ratios of the goals, all taken in one run:
#   Deflate archive (zip -6):   7zz t            / loosenf -t           (goal >= 4)
#                               unzip -qo -d     / loosenf -o (extract) (goal >= 4)
#   Implode archive (cinch2):   unzip -tq        / loosenf -t           (goal >= 4)
#   loosenf --jobs 1 -t against the loosenf of OLD_BIN (today's serial path; goal: no slower)
# The tree is a copy of /usr/include, /usr/share/doc and /usr/lib/gcc (about 500 MB in some
# 20,000 files; the Deflate archive about 200 MB). Every command runs once per round, all of them
# in turn, for ROUNDS rounds (default 5); the median of each counts, and each figure is printed
# with the load average (one minute) taken right after its runs, since the machine may be shared.
# Extractions write into a fresh directory each time (removed between runs, not timed).
# Usage: bash bench/loosenf_parallel_bench.sh [BIN_DIR]   (default: build/bin)
#        ROUNDS=n; OLD_BIN=dir holding the loosenf to compare --jobs 1 with
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/timing.sh"
BIN=$(cd "${1:-$HERE/../build/bin}" && pwd)
ROUNDS=${ROUNDS:-5}
LOOSENF=$(program_path "$BIN" loosenf)
CINCH2=$(program_path "$BIN" cinch2)
OLD_LOOSENF=""
if [ -n "$OLD_BIN" ]; then OLD_LOOSENF=$(program_path "$OLD_BIN" loosenf); fi
require_tools zip unzip 7zz

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT INT TERM
cd "$WORK"
echo "machine: $(nproc) cores, load at start: $(cut -d' ' -f1-3 /proc/loadavg)"

mkdir tree
for d in /usr/include /usr/share/doc /usr/lib/gcc; do
    [ -d "$d" ] && cp -r "$d" "tree/$(basename "$d")"
done
# Links (the doc tree has many) are archived as the files they point to by zip, dangling ones not at
# all; loosenf and the peers then see the same regular files.
zip -q -6 -r deflate.zip tree
(cd tree && "$CINCH2" -# -ex -rp ../implode.zip '*.*' >/dev/null 2>&1 || true)
rm -rf tree
echo "Deflate archive: $(stat -c %s deflate.zip) bytes; Implode archive: $(stat -c %s implode.zip) bytes;" \
     "$(unzip -Z1 deflate.zip | wc -l) entries"

# Every program must pass the archives before its times mean anything.
"$LOOSENF" -t deflate.zip >/dev/null 2>&1 </dev/null || { echo "loosenf -t failed on deflate.zip" >&2; exit 1; }
"$LOOSENF" -t implode.zip >/dev/null 2>&1 </dev/null || { echo "loosenf -t failed on implode.zip" >&2; exit 1; }
7zz t deflate.zip >/dev/null
unzip -tq implode.zip >/dev/null

# time_once COMMAND...: the seconds one run takes (output and input the null device).
time_once() {
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1 </dev/null || true
    t1=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

# An extraction into a fresh directory; the removal before it is not timed.
extract_ours() { "$LOOSENF" -o deflate.zip out/; }
extract_unzip() { unzip -qo deflate.zip -d out; }

declare -A times load
names=(ours_t ours_t1 peer_7zz ours_x peer_unzip_x ours_imp peer_unzip_imp)
[ -n "$OLD_LOOSENF" ] && names+=(old_t1)
run_one() {
    case $1 in
        ours_t) time_once "$LOOSENF" -t deflate.zip ;;
        ours_t1) time_once "$LOOSENF" --jobs 1 -t deflate.zip ;;
        old_t1) time_once "$OLD_LOOSENF" -t deflate.zip ;;
        peer_7zz) time_once 7zz t deflate.zip ;;
        ours_x) rm -rf out; time_once extract_ours ;;
        peer_unzip_x) rm -rf out; time_once extract_unzip ;;
        ours_imp) time_once "$LOOSENF" -t implode.zip ;;
        peer_unzip_imp) time_once unzip -tq implode.zip ;;
    esac
}
for round in $(seq "$ROUNDS"); do
    for n in "${names[@]}"; do
        times[$n]="${times[$n]} $(run_one "$n")"
        load[$n]="${load[$n]} $(cut -d' ' -f1 /proc/loadavg)"
    done
done
rm -rf out

median() { echo "$@" | tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for n in "${names[@]}"; do
    printf '%-15s median %6s s   runs:%s   load:%s\n' "$n" "$(median ${times[$n]})" "${times[$n]}" "${load[$n]}"
done
m() { median ${times[$1]}; }
echo "7zz t / loosenf -t (Deflate):             $(time_ratio "$(m peer_7zz)" "$(m ours_t)")   goal >= 4"
echo "unzip / loosenf, extraction (Deflate):    $(time_ratio "$(m peer_unzip_x)" "$(m ours_x)")   goal >= 4"
echo "unzip -t / loosenf -t (Implode):          $(time_ratio "$(m peer_unzip_imp)" "$(m ours_imp)")   goal >= 4"
echo "loosenf --jobs 1 / loosenf -t (Deflate):  $(time_ratio "$(m ours_t1)" "$(m ours_t)")"
if [ -n "$OLD_LOOSENF" ]; then
    echo "loosenf --jobs 1 / serial loosenf before: $(time_ratio "$(m ours_t1)" "$(m old_t1)")   goal <= 1"
fi
