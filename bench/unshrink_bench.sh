#!/bin/bash
# Times `loosenf -t` against `unzip -tq` and `7zz t` on archives of Shrink entries written by
# `cinch2 -es`, one archive per kind of data, and prints for each the ratio of the faster peer's time
# to ours (goal: at least 2 in every run).
#   text     16 MiB of lines of words (4 files): long strings, a partial clear every few thousand codes
#   binary   the largest executables of /usr/bin, 12 MiB in all, cut to 6 MiB each
#   hex      8 MiB of random hexadecimal digits (4 files): short strings, the table fills at once,
#            partial clears every few hundred codes
#   mixed    text, executable and random pieces of 256 KiB in turn, 12 MiB in one file
# The three testers run in turn, round by round, for ROUNDS rounds (default 5); the best round of each
# counts, and the lowest ratio of any single round is printed beside it. CPU times (user + system)
# are printed too: on a loaded machine they move far less than elapsed times.
# Usage: bash bench/unshrink_bench.sh [BIN_DIR]   (default: build/bin)
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/corpus.sh"
BIN=$(cd "${1:-$HERE/../build/bin}" && pwd)
ROUNDS=${ROUNDS:-5}
for p in cinch2 loosenf; do
    [ -x "$BIN/$p" ] || { echo "$p not found in $BIN" >&2; exit 1; }
done
for tool in unzip 7zz; do
    command -v $tool >/dev/null 2>&1 || { echo "$tool is not installed; skipping" >&2; exit 0; }
done
CINCH2=$BIN/cinch2
LOOSENF=$BIN/loosenf

enter_scratch

mkdir text binary hex mixed
for i in 0 1 2 3; do
    text_file $i 4194304 > text/t$i.txt
    head -c 1048576 /dev/urandom | od -An -v -tx1 | tr -d ' \n' > hex/h$i.txt
done
executables binary 12582912
cat text/* > pool.text
cat binary/* > pool.bin
head -c 4194304 /dev/urandom > pool.random
for ((k = 0; k < 16; k++)); do
    for p in pool.text pool.bin pool.random; do
        tail -c +$((k * 262144 + 1)) $p | head -c 262144
    done
done > mixed/m.bin
rm pool.*

kinds=(text binary hex mixed)
declare -A unzip_ok
for k in "${kinds[@]}"; do
    ( cd "$k" && "$CINCH2" -es "../$k.zip" ./* >/dev/null 2>&1 </dev/null )
    # Every tester must pass the archive before its time means anything. unzip's partial clear
    # misreads some valid streams (bench/README.md, "Interoperability"); such a kind is compared
    # with 7zz alone.
    "$LOOSENF" -t "$k.zip" >/dev/null 2>&1 </dev/null || { echo "loosenf -t failed on $k.zip" >&2; exit 1; }
    7zz t "$k.zip" >/dev/null 2>&1 || { echo "7zz t failed on $k.zip" >&2; exit 1; }
    unzip_ok[$k]=1
    if ! unzip -tq "$k.zip" >/dev/null 2>&1; then
        echo "unzip -tq rejects $k.zip (see bench/README.md); $k is timed against 7zz t alone" >&2
        unzip_ok[$k]=0
    fi
done

# timed VAR CMD...: runs CMD; VAR_wall and VAR_cpu get its elapsed and CPU (user + system) time in ms.
TIMEFORMAT='%3R %3U %3S'
timed() {
    local var=$1 w u y
    shift
    read -r w u y < <({ time "$@" >/dev/null 2>&1 </dev/null; } 2>&1)
    printf -v "${var}_wall" '%d' "$(awk -v w="$w" 'BEGIN { printf "%d", w * 1000 }')"
    printf -v "${var}_cpu" '%d' "$(awk -v u="$u" -v y="$y" 'BEGIN { printf "%d", (u + y) * 1000 }')"
}
keep_min() { if [ -z "${!1}" ] || [ "$2" -lt "${!1}" ]; then printf -v "$1" '%d' "$2"; fi; }
ms() { awk -v n="$1" 'BEGIN { printf "%.3f", n / 1000 }'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / (b > 0 ? b : 1) }'; }

printf '%-7s %9s %9s | %-23s | %-23s | %-23s | %5s %5s | %5s\n' kind data archive \
    "loosenf wall / cpu" "unzip -tq wall / cpu" "7zz t wall / cpu" ratio worst cpu
for k in "${kinds[@]}"; do
    bo_w="" bo_c="" bu_w="" bu_c="" bz_w="" bz_c="" worst=""
    for ((r = 0; r < ROUNDS; r++)); do
        timed o "$LOOSENF" -t "$k.zip"
        if [ "${unzip_ok[$k]}" = 1 ]; then
            timed u unzip -tq "$k.zip"
        else
            u_wall=999999999 u_cpu=999999999
        fi
        timed z 7zz t "$k.zip"
        peer=$((u_wall < z_wall ? u_wall : z_wall))
        round=$(div "$peer" "$o_wall")
        if [ -z "$worst" ] || awk -v a="$round" -v b="$worst" 'BEGIN { exit !(a < b) }'; then worst=$round; fi
        keep_min bo_w "$o_wall"; keep_min bo_c "$o_cpu"
        keep_min bu_w "$u_wall"; keep_min bu_c "$u_cpu"
        keep_min bz_w "$z_wall"; keep_min bz_c "$z_cpu"
    done
    peer_w=$((bu_w < bz_w ? bu_w : bz_w))
    peer_c=$((bu_c < bz_c ? bu_c : bz_c))
    uw=$(ms "$bu_w") uc=$(ms "$bu_c")
    if [ "${unzip_ok[$k]}" != 1 ]; then uw=- uc=-; fi
    printf '%-7s %9d %9d | %9s s %9s s | %9s s %9s s | %9s s %9s s | %5s %5s | %5s\n' "$k" \
        "$(cat "$k"/* | wc -c)" "$(stat -c %s "$k.zip")" \
        "$(ms "$bo_w")" "$(ms "$bo_c")" "$uw" "$uc" "$(ms "$bz_w")" "$(ms "$bz_c")" \
        "$(div "$peer_w" "$bo_w")" "$worst" "$(div "$peer_c" "$bo_c")"
done
echo "ratio: the faster peer's best elapsed time over ours (goal >= 2); worst: the lowest such ratio"
echo "of a single round; cpu: the same ratio of the best CPU times (user + system)"
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
