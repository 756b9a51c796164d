#!/bin/bash
# AES-256 (AE-2) against 7zz. Files: 12 text files of 8 MiB and about 100 MiB of the machine's
# executables (200 MB in all).
#   Testing: an archive of them stored under AES-256 by `7zz a -mx=0 -mem=AES256` (so the time is
#   the cipher's, the authentication code's and the CRC's, not a decoder's), tested by
#   `loosenf -t` and `7zz t` (both write nothing); then the same files stored under AES by
#   `cinch2 -e0 --aes`, tested by both. Target: loosenf at least as fast as 7zz.
#   Writing: `cinch2 -e0 --aes` against `7zz a -mx=0 -mem=AES256` (stored: the cipher's time),
#   and `cinch2 -ed1 --aes` against `7zz a -mx=1 -mem=AES256` (Deflate, fastest level).
# Best of three runs each; the load average is printed before each figure, since the machine may
# be shared. Usage: bash bench/aes.sh [BIN_DIR]  (default: build/bin)
[ -n "$BASH_VERSION" ] || exec bash "$0" "$@"   # bench/run.sh starts every script with sh
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/corpus.sh"
. "$HERE/lib/timing.sh"
LOOSENF=$(program_path "${1:-$HERE/../build/bin}" loosenf)
CINCH2=$(program_path "${1:-$HERE/../build/bin}" cinch2)
require_tools 7zz
enter_scratch

mkdir files
for i in 0 1 2 3 4 5 6 7 8 9 10 11; do text_file $i 8388608 > files/text$i.txt; done
executables files 104857600
echo "files: $(du -cb files/* | tail -1 | cut -f1) bytes"

load() { cut -d' ' -f1 /proc/loadavg; }

# write_time NAME COMMAND...: the best of three runs of a command that writes NAME (removed first).
write_time() {
    local name=$1 b="" t0 t1 t run
    shift
    for run in 1 2 3; do
        rm -f "$name"
        t0=$(date +%s.%N)
        "$@" >/dev/null 2>&1 </dev/null || true
        t1=$(date +%s.%N)
        t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
        if [ -z "$b" ] || awk -v t="$t" -v b="$b" 'BEGIN { exit !(t < b) }'; then b=$t; fi
    done
    echo "$b"
}

# Testing.
(cd files && 7zz a -tzip -mx=0 -mem=AES256 -ppw -bso0 -bsp0 ../peer.zip .)
(cd files && "$CINCH2" -e0 --aes -spw ../ours.zip '*.*' >/dev/null)
for z in peer ours; do
    "$LOOSENF" -t -spw $z.zip >/dev/null || { echo "loosenf -t failed on $z.zip" >&2; exit 1; }
    7zz t -ppw $z.zip >/dev/null || { echo "7zz t failed on $z.zip" >&2; exit 1; }
done
for z in peer ours; do
    echo "archive $z.zip: $(stat -c %s $z.zip) bytes"
    l=$(load); ours=$(best_of_three "$LOOSENF" -t -spw $z.zip)
    l2=$(load); peer=$(best_of_three 7zz t -ppw $z.zip)
    echo "  loosenf -t: $ours s (load $l)   7zz t: $peer s (load $l2)" \
         "  7zz / loosenf: $(time_ratio "$peer" "$ours") (target >= 1)"
done

# Writing.
l=$(load); ours=$(cd files && write_time ../w.zip "$CINCH2" -e0 --aes -spw ../w.zip '*.*')
l2=$(load); peer=$(cd files && write_time ../w.zip 7zz a -tzip -mx=0 -mem=AES256 -ppw ../w.zip .)
echo "stored:  cinch2 -e0 --aes: $ours s (load $l)   7zz a -mx=0 -mem=AES256: $peer s (load $l2)" \
     "  7zz / cinch2: $(time_ratio "$peer" "$ours")"
l=$(load); ours=$(cd files && write_time ../w.zip "$CINCH2" -ed1 --aes -spw ../w.zip '*.*')
l2=$(load); peer=$(cd files && write_time ../w.zip 7zz a -tzip -mx=1 -mem=AES256 -ppw ../w.zip .)
echo "deflate: cinch2 -ed1 --aes: $ours s (load $l)   7zz a -mx=1 -mem=AES256: $peer s (load $l2)" \
     "  7zz / cinch2: $(time_ratio "$peer" "$ours")"
