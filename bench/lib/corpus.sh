# Pieces of the benchmark corpora, for the scripts of bench/ to source (not a benchmark itself).

# text_file SEED BYTES: lines of 6 to 15 words drawn from a small vocabulary on standard output,
# about BYTES bytes (the last line is finished); the same SEED gives the same text.
text_file() {
    awk -v seed="$1" -v size="$2" 'BEGIN {
        srand(seed + 1)
        n = split("the of and to in is that for it as was with be by on not he this are or his from at " \
                  "which but have an they you were her she there been one all we their has would when if " \
                  "archive file entry table code length distance literal header record directory system " \
                  "compression method factor buffer stream window follower value option name size", w, " ")
        out = 0
        while (out < size) {
            line = ""
            k = 6 + int(rand() * 10)
            for (j = 0; j < k; j++) line = line w[1 + int(rand() * n)] " "
            print line
            out += length(line) + 1
        }
    }'
}

# executables DIR BYTES: copies the largest executables of /usr/bin (scripts left out) into DIR, each
# cut to 6 MiB, until they hold at least BYTES bytes.
executables() {
    local dir=$1 want=$2 got=0 f
    while read -r f; do
        if [ ! -f "/usr/bin/$f" ] || [ ! -r "/usr/bin/$f" ]; then continue; fi
        if head -c 2 "/usr/bin/$f" | grep -q '#!'; then continue; fi   # scripts are text
        head -c 6291456 "/usr/bin/$f" > "$dir/bin_$f"
        got=$((got + $(stat -c %s "$dir/bin_$f")))
        if [ $got -ge "$want" ]; then break; fi
    done < <(find /usr/bin -maxdepth 1 -type f -printf '%s %f\n' | sort -rn | cut -d' ' -f2-)
}

# mixed_files DIR: 12 text files of 8 MiB and about 100 MiB of the machine's executables in DIR
# (made here), about 200 MB in all: a corpus that is half text, half machine code.
mixed_files() {
    mkdir "$1"
    for i in 0 1 2 3 4 5 6 7 8 9 10 11; do text_file $i 8388608 > "$1/text$i.txt"; done
    executables "$1" 104857600
}

# enter_scratch: makes a temporary directory that goes when the script ends, enters it, and prints
# the core count and the load at the start.
enter_scratch() {
    WORK=$(mktemp -d)
    trap 'rm -rf "$WORK"' EXIT INT TERM
    cd "$WORK"
    echo "machine: $(nproc) cores, load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
}
