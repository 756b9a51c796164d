#!/bin/bash
# The methods of later programs in loosenf, against the peers on the machine. Each comparison runs
# the commands in turn, round by round, and keeps the best round of each (times taken in one run).
#   deflate  unzip -tq and 7zz t / loosenf -t on a zip -6 archive of text        (target >= 1.5
#            against the faster peer)
#   others   7zz t (and unzip -tq where it decodes the method) and loosenf -t on the same text as
#            BZip2 (zip -Z bzip2) and LZMA (7zz -mm=LZMA); Zstd and XZ entries loosenf alone
#   memory   the largest resident size of loosenf -t on one entry of 1 GiB per method: bounded by
#            the method's window, not by the entry; and on an archive of two entries with windows
#            of 512 and 510 MiB: one window at a time, never the sum
# The text is made here (words from a small vocabulary); nothing is downloaded.
# Usage: bash bench/later_methods.sh [BIN_DIR]  (default: build/bin); ROUNDS=n (default 5).
[ -n "$BASH_VERSION" ] || exec bash "$0" "$@"   # bench/run.sh starts every script with sh
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/corpus.sh"
BIN=$(cd "${1:-$HERE/../build/bin}" && pwd)
ROUNDS=${ROUNDS:-5}
LOOSENF=$BIN/loosenf
[ -x "$LOOSENF" ] || { echo "loosenf not found in $BIN" >&2; exit 1; }
for tool in zip unzip 7zz python3; do
    command -v $tool >/dev/null 2>&1 || { echo "$tool is not installed; skipping" >&2; exit 0; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT INT TERM
cd "$WORK"
echo "machine: $(nproc) cores, load at start: $(cut -d' ' -f1-3 /proc/loadavg)"

# --- text: 8 files of 8 MiB ----------------------------------------------------------------------
mkdir text
for i in 0 1 2 3 4 5 6 7; do
    text_file $i 8388608 > text/part$i.txt
done
echo "text: $(du -cb text/* | tail -1 | cut -f1) bytes in 8 files"

# --- timing --------------------------------------------------------------------------------------
now() { date +%s%N; }
# race NAME CMD... -- NAME CMD... [-- ...]: ROUNDS rounds of every command in turn; prints each
# command's best time and sets best_<i> (in ns) for the i-th command.
race() {
    local names=() cmds=() cur="" i r t0 t1 t
    while [ $# -gt 0 ]; do
        names+=("$1"); shift
        cur=""
        while [ $# -gt 0 ] && [ "$1" != "--" ]; do cur+=" $(printf '%q' "$1")"; shift; done
        cmds+=("$cur")
        [ $# -gt 0 ] && shift
    done
    local best=()
    for ((r = 0; r < ROUNDS; r++)); do
        for ((i = 0; i < ${#cmds[@]}; i++)); do
            t0=$(now); eval "${cmds[$i]}" >/dev/null 2>&1 </dev/null || true; t1=$(now)
            t=$((t1 - t0))
            { [ -z "${best[$i]}" ] || [ $t -lt ${best[$i]} ]; } && best[$i]=$t
        done
    done
    for ((i = 0; i < ${#cmds[@]}; i++)); do
        printf '  %-28s %8.3f s\n' "${names[$i]}" "$(awk -v n=${best[$i]} 'BEGIN { print n / 1e9 }')"
        eval "best_$i=${best[$i]}"
    done
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
passes() {  # every tester must pass the archive before its time means anything
    local a=$1; shift
    "$@" "$a" >/dev/null 2>&1 </dev/null || { echo "$* $a failed" >&2; exit 1; }
}

# --- Deflate: the target ---------------------------------------------------------------------------
zip -q -6 -r deflate.zip text
passes deflate.zip "$LOOSENF" -t; passes deflate.zip unzip -tq; passes deflate.zip 7zz t
echo
echo "Deflate, zip -6 of the text: $(stat -c %s deflate.zip) bytes"
race "loosenf -t" "$LOOSENF" -t deflate.zip -- "unzip -tq" unzip -tq deflate.zip -- "7zz t" 7zz t deflate.zip
peer=$best_1; [ $best_2 -lt $peer ] && peer=$best_2
echo "  faster peer / loosenf: $(ratio $peer $best_0)   target >= 1.5"

# --- the other methods, for information ----------------------------------------------------------
zip -q -Z bzip2 -r bzip2.zip text
7zz a -tzip -mm=LZMA -bso0 -bsp0 lzma.zip text >/dev/null
echo
echo "BZip2, zip -Z bzip2: $(stat -c %s bzip2.zip) bytes"
passes bzip2.zip "$LOOSENF" -t
race "loosenf -t" "$LOOSENF" -t bzip2.zip -- "unzip -tq" unzip -tq bzip2.zip -- "7zz t" 7zz t bzip2.zip
echo "LZMA, 7zz -mm=LZMA: $(stat -c %s lzma.zip) bytes"
passes lzma.zip "$LOOSENF" -t
race "loosenf -t" "$LOOSENF" -t lzma.zip -- "7zz t" 7zz t lzma.zip

# Zstd and XZ entries: the tools' streams in ZIP headers written here.
# A stream given as N:PATH makes that entry's method N.
mkentry() {  # mkentry OUT.zip METHOD FILE STREAMFILE...  (pairs of file and stream)
    python3 - "$@" <<'PY'
import struct, sys, zlib
out, default_method, rest = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
body, central = b'', b''
for name, stream in zip(rest[0::2], rest[1::2]):
    method = default_method
    if ':' in stream:
        method, stream = int(stream.split(':', 1)[0]), stream.split(':', 1)[1]
    data, comp = open(name, 'rb').read(), open(stream, 'rb').read()
    crc, n = zlib.crc32(data), name.encode()
    head = struct.pack('<HHHHHIIIHH', 63, 0, method, 0, 0x21, crc, len(comp), len(data), len(n), 0)
    central += b'PK\1\2' + struct.pack('<H', 63) + head + struct.pack('<HHHII', 0, 0, 0, 0, len(body)) + n
    body += b'PK\3\4' + head + n + comp
end = struct.pack('<4sHHHHIIH', b'PK\5\6', 0, 0, len(rest) // 2, len(rest) // 2, len(central), len(body), 0)
open(out, 'wb').write(body + central + end)
PY
}
if command -v zstd >/dev/null && command -v xz >/dev/null; then
    args_z=() args_x=()
    for f in text/*; do
        zstd -q -3 -c "$f" > "$f.zst"; xz -c -6 "$f" > "$f.xz"
        args_z+=("$f" "$f.zst"); args_x+=("$f" "$f.xz")
    done
    mkentry zstd.zip 93 "${args_z[@]}"; mkentry xz.zip 95 "${args_x[@]}"
    passes zstd.zip "$LOOSENF" -t; passes xz.zip "$LOOSENF" -t
    echo "Zstd (zstd -3): $(stat -c %s zstd.zip) bytes; XZ (xz -6): $(stat -c %s xz.zip) bytes"
    race "loosenf -t, Zstd" "$LOOSENF" -t zstd.zip -- "loosenf -t, XZ" "$LOOSENF" -t xz.zip
fi

# --- memory: one entry of 1 GiB per method --------------------------------------------------------
if [ -x /usr/bin/time ]; then
    echo
    echo "largest resident size of loosenf -t, one entry of 1 GiB (zeros then text, repeated)"
    head -c 1073741824 /dev/zero > big
    cat text/part0.txt >> big
    rss() { /usr/bin/time -f %M "$LOOSENF" -t "$1" 2>&1 >/dev/null </dev/null | tail -1; }
    zip -q -1 big-deflate.zip big
    printf '  %-28s %8s KiB\n' "Deflate (zip -1)" "$(rss big-deflate.zip)"
    zip -q -1 -Z bzip2 big-bzip2.zip big
    printf '  %-28s %8s KiB\n' "BZip2 (900K blocks)" "$(rss big-bzip2.zip)"
    if command -v zstd >/dev/null && command -v xz >/dev/null; then
        zstd -q -1 -c big > big.zst; mkentry big-zstd.zip 93 big big.zst
        printf '  %-28s %8s KiB\n' "Zstd (zstd -1)" "$(rss big-zstd.zip)"
        xz -T1 -0 -c big > big.xz; mkentry big-xz.zip 95 big big.xz
        printf '  %-28s %8s KiB\n' "XZ (xz -0, 256 KiB window)" "$(rss big-xz.zip)"
    fi
    printf '  %-28s %8s KiB\n' "for scale: text, zip -6" "$(rss deflate.zip)"
    rm -f big big.* big-*.zip
    if command -v zstd >/dev/null; then
        # A Zstd entry with a 512 MiB window, then an LZMA entry with a 510 MiB dictionary, both
        # of zeros: the run holds one window at a time, so the peak is that of the larger one
        # alone (both at once: over 1 GiB). The streams are made with small windows and their
        # headers then ask for the large ones, which changes nothing the data refers to.
        echo "largest resident size of loosenf -t, two entries with large windows in one archive"
        head -c 536870912 /dev/zero > w512
        zstd -q -1 -c < w512 > w512.zst
        python3 - w512.zst <<'PY'
import sys
p = sys.argv[1]; b = bytearray(open(p, 'rb').read())
assert b[4] & 0x20 == 0   # a window descriptor follows the frame header descriptor
b[5] = 19 << 3            # window: 2^(10 + 19) = 512 MiB
open(p, 'wb').write(b)
PY
        head -c 534773760 /dev/zero > w510
        python3 - w510 w510.lzma <<'PY'
import lzma, struct, sys
f = [{'id': lzma.FILTER_LZMA1, 'dict_size': 1 << 20, 'preset': 0}]
p = bytearray(lzma._encode_filter_properties(f[0]))
p[1:5] = struct.pack('<I', 510 << 20)   # the dictionary asked for
data = open(sys.argv[1], 'rb').read()
out = bytes([9, 20, len(p), 0]) + bytes(p) + lzma.compress(data, format=lzma.FORMAT_RAW, filters=f)
open(sys.argv[2], 'wb').write(out)
PY
        mkentry windows.zip 93 w512 w512.zst w510 14:w510.lzma
        passes windows.zip "$LOOSENF" -t
        printf '  %-28s %8s KiB (%s bytes)\n' "Zstd 512 MiB, LZMA 510 MiB" "$(rss windows.zip)" \
            "$(stat -c %s windows.zip)"
    fi
fi
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
