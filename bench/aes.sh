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

mixed_files files
echo "files: $(du -cb files/* | tail -1 | cut -f1) bytes"

load() { cut -d' ' -f1 /proc/loadavg; }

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
l=$(load); ours=$(cd files && best_of_three_writing ../w.zip "$CINCH2" -e0 --aes -spw ../w.zip '*.*')
l2=$(load); peer=$(cd files && best_of_three_writing ../w.zip 7zz a -tzip -mx=0 -mem=AES256 -ppw ../w.zip .)
echo "stored:  cinch2 -e0 --aes: $ours s (load $l)   7zz a -mx=0 -mem=AES256: $peer s (load $l2)" \
     "  7zz / cinch2: $(time_ratio "$peer" "$ours")"
l=$(load); ours=$(cd files && best_of_three_writing ../w.zip "$CINCH2" -ed1 --aes -spw ../w.zip '*.*')
l2=$(load); peer=$(cd files && best_of_three_writing ../w.zip 7zz a -tzip -mx=1 -mem=AES256 -ppw ../w.zip .)
echo "deflate: cinch2 -ed1 --aes: $ours s (load $l)   7zz a -mx=1 -mem=AES256: $peer s (load $l2)" \
     "  7zz / cinch2: $(time_ratio "$peer" "$ours")"
