#!/bin/bash
# Measures the speed targets of the programs against the peers on the machine, each as a ratio of
# times taken in one run: the two commands alternate round by round and the best round of each counts.
#   stored   loosenf -t / unzip -tq on a stored archive of about 200 MiB        (target <= 1.0)
#   shrunk   unzip -tq / loosenf -t on an archive written by cinch2 -es           (target >= 1.5)
#            zip -6 / cinch2 -es on the mixed corpus                              (target >= 1.0)
#   imploded unzip -tq / loosenf -t on an archive written by cinch2 (defaults)    (target >= 1.5)
#            zip -6 / cinch2 on the mixed corpus                                  (target >= 1.0)
#   deflate  zip -6 / cinch2 -ed and zip -6 / cinch2 -ed --jobs 1 on the corpus  (targets 10, 1.5)
#   tree     cinch2 -rp / zip -0 -r and cinch2 -rp / zip -6 -r on 2,000 files, 100 MiB
#   unreduce output MB/s of each factor (bench build, if present)                 (target >= 200)
# The corpus is made in a temporary directory: generated text, C headers from /usr/include,
# executables from /usr/bin, zeros and random bytes. Nothing is downloaded.
# Usage: bash bench/targets.sh [BIN_DIR [BENCH_DIR]]  (defaults: build/bin, build-bench/bench)
#        ROUNDS=n sets the rounds per comparison (default 5).
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/corpus.sh"
BIN=$(cd "${1:-$HERE/../build/bin}" && pwd)
BENCH=${2:-$HERE/../build-bench/bench}
[ -d "$BENCH" ] && BENCH=$(cd "$BENCH" && pwd)
ROUNDS=${ROUNDS:-5}
for tool in zip unzip; do
    command -v $tool >/dev/null 2>&1 || { echo "$tool is not installed; skipping" >&2; exit 0; }
done
for p in cinch2 loosenf; do
    [ -x "$BIN/$p" ] || { echo "$p not found in $BIN" >&2; exit 1; }
done
CINCH2=$BIN/cinch2
LOOSENF=$BIN/loosenf

enter_scratch

# --- corpus -------------------------------------------------------------------------------------
mkdir corpus
# Text: lines of words drawn from a small vocabulary, 4 files of 3 MiB.
for i in 0 1 2 3; do
    text_file $i 3145728 > corpus/text$i.txt
done
# Source code: the C headers of /usr/include in name order, in 4 files of 3 MiB.
find /usr/include -type f -name '*.h' 2>/dev/null | LC_ALL=C sort | xargs cat 2>/dev/null \
    | head -c 12582912 | split -b 3145728 -d - corpus/src || true
for f in corpus/src*; do mv "$f" "$f.h"; done
# Binaries: the largest executables of /usr/bin up to about 12 MiB, each cut to 6 MiB at most.
executables corpus 12582912
head -c 4194304 /dev/zero > corpus/zeros.dat
head -c 8388608 /dev/urandom > corpus/random.dat
corpus_bytes=$(du -cb corpus/* | tail -1 | cut -f1)
echo "corpus: $(ls corpus | wc -l) files, $corpus_bytes bytes"

# --- timing -------------------------------------------------------------------------------------
now() { date +%s%N; }
# compare PREP -- A... -- B... : runs PREP, A, PREP, B for ROUNDS rounds; sets ta and tb to the best
# times in seconds.
compare() {
    local prep=() a=() b=()
    while [ "$1" != "--" ]; do prep+=("$1"); shift; done; shift
    while [ "$1" != "--" ]; do a+=("$1"); shift; done; shift
    b=("$@")
    local best_a="" best_b="" r t0 t1 t
    for ((r = 0; r < ROUNDS; r++)); do
        "${prep[@]}"
        t0=$(now); "${a[@]}" >/dev/null 2>&1 </dev/null || true; t1=$(now)
        t=$((t1 - t0)); { [ -z "$best_a" ] || [ $t -lt $best_a ]; } && best_a=$t
        "${prep[@]}"
        t0=$(now); "${b[@]}" >/dev/null 2>&1 </dev/null || true; t1=$(now)
        t=$((t1 - t0)); { [ -z "$best_b" ] || [ $t -lt $best_b ]; } && best_b=$t
    done
    ta=$(awk -v n=$best_a 'BEGIN { printf "%.3f", n / 1e9 }')
    tb=$(awk -v n=$best_b 'BEGIN { printf "%.3f", n / 1e9 }')
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
row() {  # name, time ours, time peer, ratio, target
    printf '%-34s %8s s %8s s   ratio %5s   target %s\n' "$1" "$2" "$3" "$4" "$5"
}
nothing() { :; }
rmout() { rm -f out.zip; }

check_both() {  # both testers must pass the archive before their times mean anything
    "$LOOSENF" -t "$1" >/dev/null 2>&1 </dev/null || { echo "loosenf -t failed on $1" >&2; exit 1; }
    unzip -tq "$1" >/dev/null || { echo "unzip -tq failed on $1" >&2; exit 1; }
}

echo
printf '%-34s %10s %10s\n' "comparison" "ours" "peer"

# 1. Stored archive of about 200 MiB.
mkdir stored
for i in 0 1 2 3 4 5 6 7; do head -c 26214400 /dev/urandom > stored/part$i.bin; done
zip -q -0 -r stored.zip stored
rm -rf stored
check_both stored.zip
compare nothing -- "$LOOSENF" -t stored.zip -- unzip -tq stored.zip
row "loosenf -t, stored 200 MiB" $ta $tb "$(ratio $ta $tb)" "ours/peer <= 1.0"
rm -f stored.zip

# 2. Shrink.
( cd corpus && "$CINCH2" -es ../shrunk.zip * >/dev/null 2>&1 </dev/null )
check_both shrunk.zip
compare rmout -- sh -c "cd corpus && '$CINCH2' -es ../out.zip *" -- sh -c "cd corpus && zip -q -6 ../out.zip *"
row "cinch2 -es vs zip -6" $ta $tb "$(ratio $tb $ta)" "peer/ours >= 1.0"
compare nothing -- "$LOOSENF" -t shrunk.zip -- unzip -tq shrunk.zip
row "loosenf -t, shrunk" $ta $tb "$(ratio $tb $ta)" "peer/ours >= 1.5"

# 3. Implode (default options: text and binary imploded where it pays).
( cd corpus && "$CINCH2" ../imploded.zip * >/dev/null 2>&1 </dev/null )
check_both imploded.zip
compare rmout -- sh -c "cd corpus && '$CINCH2' ../out.zip *" -- sh -c "cd corpus && zip -q -6 ../out.zip *"
row "cinch2 vs zip -6" $ta $tb "$(ratio $tb $ta)" "peer/ours >= 1.0"
compare nothing -- "$LOOSENF" -t imploded.zip -- unzip -tq imploded.zip
row "loosenf -t, imploded" $ta $tb "$(ratio $tb $ta)" "peer/ours >= 1.5"

# 3b. Deflate (-ed) against zip -6, on all cores and with --jobs 1 (the tree goals are measured by
# bench/cinch2_deflate_bench.sh).
compare rmout -- sh -c "cd corpus && '$CINCH2' -ed ../out.zip *" -- sh -c "cd corpus && zip -q -6 ../out.zip *"
row "cinch2 -ed vs zip -6" $ta $tb "$(ratio $tb $ta)" "peer/ours >= 10 (all cores)"
compare rmout -- sh -c "cd corpus && '$CINCH2' -ed --jobs 1 ../out.zip *" -- sh -c "cd corpus && zip -q -6 ../out.zip *"
row "cinch2 -ed --jobs 1 vs zip -6" $ta $tb "$(ratio $tb $ta)" "peer/ours >= 1.5"
( cd corpus && zip -q -6 ../deflated.zip * )
( cd corpus && "$CINCH2" -ed ../ed.zip * >/dev/null 2>&1 </dev/null )
check_both ed.zip
echo "  sizes: corpus $corpus_bytes, shrunk $(stat -c %s shrunk.zip), imploded $(stat -c %s imploded.zip)," \
     "zip -6 $(stat -c %s deflated.zip), cinch2 -ed $(stat -c %s ed.zip)"
if [ -n "$VERBOSE" ]; then
    for f in corpus/*; do
        n=$(basename "$f")
        compare rmout -- sh -c "cd corpus && '$CINCH2' ../out.zip '$n'" -- sh -c "cd corpus && zip -q -6 ../out.zip '$n'"
        row "  cinch2 vs zip -6: $n" $ta $tb "$(ratio $tb $ta)" ""
    done
fi
rm -f shrunk.zip imploded.zip deflated.zip ed.zip

# 5. A tree of 2,000 files, 100 MiB: 20 directories of 100 files of 12 to 90 KiB, cut from the
# corpus so that the tree has the same mix of kinds.
cat corpus/* > pool
pool_bytes=$(stat -c %s pool)
awk -v pool=$pool_bytes 'BEGIN {
    off = 0
    for (d = 0; d < 20; d++)
        for (f = 0; f < 100; f++) {
            n = 12288 + ((d * 100 + f) * 7919) % 80000
            printf "%d %d %d %d\n", d, f, off % (pool - n), n
            off += n
        }
}' | while read -r d f off n; do
    mkdir -p "tree/d$d"
    tail -c +$((off + 1)) pool | head -c "$n" > "tree/d$d/f$f.bin"
done
rm pool
echo "tree: $(find tree -type f | wc -l) files, $(du -sb tree | cut -f1) bytes"
compare rmout -- "$CINCH2" -rp out.zip 'tree/*.*' -- zip -q -0 -r out.zip tree
row "cinch2 -rp vs zip -0 -r" $ta $tb "$(ratio $ta $tb)" "ours/peer (store)"
compare rmout -- "$CINCH2" -rp out.zip 'tree/*.*' -- zip -q -6 -r out.zip tree
row "cinch2 -rp vs zip -6 -r" $ta $tb "$(ratio $tb $ta)" "peer/ours >= 1.0"
rm -rf tree out.zip

# 4. Unreduce, over memory, from the bench build.
if [ -x "$BENCH/unreduce_bench" ]; then
    echo
    # Medians of three, in MB/s (10^6 bytes per second) of output.
    "$BENCH/unreduce_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
        --benchmark_format=csv </dev/null 2>/dev/null | grep '_median' \
        | awk -F, '{ gsub(/"/, "", $1); printf "%-34s %8.0f MB/s   target >= 200\n", $1, $6 / 1e6 }' || true
fi
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
