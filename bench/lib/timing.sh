# Timing and set-up pieces for the scripts of bench/ to source (not a benchmark itself).

# program_path BIN_DIR NAME: the absolute path of a built program on standard output; ends the
# script when it is not there.
program_path() {
    if [ ! -x "$1/$2" ]; then
        echo "$2 not found in $1" >&2
        exit 1
    fi
    echo "$(cd "$1" && pwd)/$2"
}

# require_tools NAME...: ends the script when one of the commands is not installed.
require_tools() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "$tool is not installed" >&2
            exit 1
        fi
    done
}

# best_of_three COMMAND...: the shortest of three runs, in seconds (output and input the null
# device; a failing run is timed like any other).
best_of_three() { best_of_three_writing "" "$@"; }

# best_of_three_writing NAME COMMAND...: the same for a command that writes the file NAME, which
# is removed before each run (not timed); an empty NAME removes nothing.
best_of_three_writing() {
    local name=$1
    shift
    b=""
    for run in 1 2 3; do
        if [ -n "$name" ]; then rm -f "$name"; fi
        t0=$(date +%s.%N)
        "$@" >/dev/null 2>&1 </dev/null || true
        t1=$(date +%s.%N)
        t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
        if [ -z "$b" ] || awk -v t="$t" -v b="$b" 'BEGIN { exit !(t < b) }'; then b=$t; fi
    done
    echo "$b"
}

# time_ratio A B: A / B with two decimals.
time_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
