#!/bin/bash
# Times the archiver's parallel compression against `zip` on a tree of a few thousand mixed files and
# prints the ratios of the speed goals, all taken in one run:
#   zip -6 -r      / cinch2 -rp                      (goal >= 4)
#   cinch2 --jobs 1 -rp / cinch2 -rp                 (goal >= 5)
#   zip -0 -r      / cinch2 -e0 -rp                  (goal >= 1)
#   two cores (taskset -c 0,1): cinch2 --jobs 1 / cinch2 -rp   (goal >= 1.7)
# Every command runs once per round, all of them in turn, for ROUNDS rounds (default 3); the best
# round of each counts, so a burst of load from elsewhere hits every command alike.
#
# The tree is made in a temporary directory from a fixed seed, the same on every machine with the
# same Python 3: 4,000 files (about 100 MB) in 115 directories, of four kinds cut from a pool of
# 8 MiB each: text (lines of words), source-like text (C-like statements), binary (instruction-
# and table-like records with runs of zeros, partly compressible) and incompressible bytes. Sizes
# are spread evenly on a log scale from about 90 bytes to 128 KiB; one file in a hundred is 256 KiB
# to 1 MiB.
# Usage: bash bench/cinch2_parallel_bench.sh [BIN_DIR]   (default: build/bin)
#        ROUNDS=n, FILES=n (default 4000)
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
BIN=$(cd "${1:-$HERE/../build/bin}" && pwd)
ROUNDS=${ROUNDS:-3}
FILES=${FILES:-4000}
CINCH2=$BIN/cinch2
[ -x "$CINCH2" ] || { echo "cinch2 not found in $BIN" >&2; exit 1; }
for tool in zip python3 taskset; do
    command -v $tool >/dev/null 2>&1 || { echo "$tool is not installed; skipping" >&2; exit 0; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT INT TERM
cd "$WORK"

python3 - tree "$FILES" <<'EOF'
import os, random, sys
root, files = sys.argv[1], int(sys.argv[2])
rng = random.Random(17)
words = ("the of and to in is that for it as was with be by on not he this are or his from at which but have "
         "an they you were her she there been one all we their has would when if archive file entry table code "
         "length distance literal header record directory system compression method factor buffer stream "
         "window follower value option name size time people year way day thing man world life hand part "
         "child eye woman place work week case point government company number group problem fact").split()
weights = [1.0 / (i + 1) for i in range(len(words))]
ids = ["buf", "len", "count", "table", "entry", "next", "prev", "node", "size", "index", "value", "result",
       "state", "flags", "offset", "data", "header", "crc", "bits", "code", "window", "match", "hash", "left",
       "right"]
kw = ["int", "uint32_t", "const", "static", "void", "return", "if", "for", "while", "else", "struct", "auto"]

def text_pool(n):
    out, size = [], 0
    while size < n:
        line = " ".join(rng.choices(words, weights, k=rng.randint(4, 14))).capitalize() + ".\n"
        out.append(line)
        size += len(line)
    return "".join(out).encode()[:n]

def source_pool(n):
    out, size, depth = [], 0, 0
    while size < n:
        r = rng.random()
        a, b, c = rng.choice(ids), rng.choice(ids), rng.choice(ids)
        pad = "  " * depth
        if r < 0.1 and depth < 4:
            line = "%sfor (%s i = 0; i < %s_%s; ++i) {" % (pad, rng.choice(kw[:2]), a, b)
            depth += 1
        elif r < 0.2 and depth > 0:
            depth -= 1
            line = "  " * depth + "}"
        elif r < 0.3:
            line = "%s%s %s_%s = %s(%s, %d);" % (pad, rng.choice(kw), a, b, c, a, rng.randint(0, 4096))
        elif r < 0.4:
            line = "%s// %s" % (pad, " ".join(rng.choices(words, weights, k=rng.randint(3, 10))))
        elif r < 0.5:
            line = "%sif (%s->%s != %s) return %s;" % (pad, a, b, c, rng.choice(["-1", "0", a]))
        else:
            line = "%s%s[%s] = %s + (%s << %d);" % (pad, a, b, c, a, rng.randint(1, 15))
        out.append(line + "\n")
        size += len(line) + 1
    return "".join(out).encode()[:n]

def binary_pool(n):
    out, base = bytearray(), 0x400000
    while len(out) < n:
        r = rng.random()
        if r < 0.5:
            op = rng.choice([0x48, 0x89, 0x8B, 0xE8, 0xC3, 0x0F, 0x83, 0x74, 0x75, 0x31])
            out += bytes([op, rng.choice([0x45, 0x4D, 0x55, 0xC0, 0xFF]), rng.randrange(64)])
        elif r < 0.8:
            base += rng.randint(1, 64)
            out += base.to_bytes(4, "little") + rng.randint(0, 255).to_bytes(4, "little")
        elif r < 0.95:
            out += bytes(rng.randint(1, 24))
        else:
            out += rng.randbytes(rng.randint(4, 32))
    return bytes(out[:n])

POOL = 8 << 20
pools = [text_pool(POOL), source_pool(POOL), binary_pool(POOL), rng.randbytes(POOL)]
exts = [".txt", ".c", ".bin", ".dat"]
for i in range(files):
    r = rng.random()
    kind = 0 if r < 0.35 else 1 if r < 0.65 else 2 if r < 0.85 else 3
    size = int(2 ** rng.uniform(6.5, 17))
    if rng.random() < 0.01:
        size = rng.randint(1 << 18, 1 << 20)
    off = rng.randrange(POOL - size)
    d = os.path.join(root, "d%02d" % (i % 23), "s%d" % (i % 5))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%04d%s" % (i, exts[kind])), "wb") as f:
        f.write(pools[kind][off:off + size])
EOF

echo "machine: $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')), load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "tree: $(find tree -type f | wc -l) files, $(du -sb tree | cut -f1) bytes, $ROUNDS rounds, best of each"

# The commands, each writing its own archive (removed before every run).
names=(par serial zip6 store zip0 par2 serial2)
declare -A cmd=(
    [par]="$CINCH2 -rp par.zip tree"
    [serial]="$CINCH2 --jobs 1 -rp serial.zip tree"
    [zip6]="zip -q -6 -r zip6.zip tree"
    [store]="$CINCH2 -e0 -rp store.zip tree"
    [zip0]="zip -q -0 -r zip0.zip tree"
    [par2]="taskset -c 0,1 $CINCH2 -rp par2.zip tree"
    [serial2]="taskset -c 0,1 $CINCH2 --jobs 1 -rp serial2.zip tree"
)
declare -A best
now() { date +%s%N; }
# The cores this script's processes actually get: a CPU-bound loop alone, then one per core at
# once; the ratio of the work done to the time taken, in cores. On a machine shared with other
# sessions' builds this, not the core count, bounds what the workers can gain.
spin() { awk 'BEGIN { for (i = 0; i < 4000000; i++) s += i; }'; }
cores_got() {
    local t0 t1 tn k
    t0=$(now); spin; t1=$(($(now) - t0))
    t0=$(now)
    for ((k = 0; k < $(nproc); k++)); do spin & done
    wait
    tn=$(($(now) - t0))
    awk -v one="$t1" -v all="$tn" -v n="$(nproc)" 'BEGIN { printf "%.1f", n * one / all }'
}
echo "cores this run gets at the start: $(cores_got) of $(nproc)"
for ((r = 0; r < ROUNDS; r++)); do
    for n in "${names[@]}"; do
        rm -f "$n.zip"
        t0=$(now)
        ${cmd[$n]} >/dev/null 2>&1 </dev/null || { echo "failed: ${cmd[$n]}" >&2; exit 1; }
        t=$(($(now) - t0))
        if [ -z "${best[$n]}" ] || [ "$t" -lt "${best[$n]}" ]; then best[$n]=$t; fi
    done
done

# The parallel archives must be the serial one byte for byte.
for n in par par2; do
    cmp -s serial.zip "$n.zip" || { echo "$n.zip differs from the --jobs 1 archive" >&2; exit 1; }
done

secs() { awk -v n="${best[$1]}" 'BEGIN { printf "%.3f", n / 1e9 }'; }
ratio() { awk -v a="${best[$1]}" -v b="${best[$2]}" 'BEGIN { printf "%.2f", a / b }'; }
for n in "${names[@]}"; do
    printf '%-42s %8s s   %11d bytes\n' "${cmd[$n]//$BIN\//}" "$(secs "$n")" "$(stat -c %s "$n.zip")"
done
echo
printf '%-52s %6s   goal %s\n' "zip -6 -r / cinch2 -rp" "$(ratio zip6 par)" ">= 4"
printf '%-52s %6s   goal %s\n' "cinch2 --jobs 1 -rp / cinch2 -rp" "$(ratio serial par)" ">= 5"
printf '%-52s %6s   goal %s\n' "zip -0 -r / cinch2 -e0 -rp" "$(ratio zip0 store)" ">= 1"
printf '%-52s %6s   goal %s\n' "2 cores: cinch2 --jobs 1 -rp / cinch2 -rp" "$(ratio serial2 par2)" ">= 1.7"
printf '%-52s %6s\n' "for scale: zip -6 -r / cinch2 --jobs 1 -rp" "$(ratio zip6 serial)"
echo "cores this run gets at the end: $(cores_got) of $(nproc); load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
