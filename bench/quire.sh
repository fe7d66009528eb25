#!/usr/bin/env bash
# Times quire on a tree of the corpus copied 20 times over (17,520 files)
# against one inkpress process per file (`xargs -P N -n 1 inkpress`) and
# against itself on one thread, and checks on the way that both make the
# same pages.  The last two columns show what processes instead of threads
# give: `split`, N `quire -j 1` processes sharing the tree's files out
# between them, against `quire -j N` (above 1: the threads are faster);
# `machine`, N independent `quire -j 1` processes at once, each converting
# the whole tree into a folder of its own, against one alone (per
# process), which bounds what N threads of one process can reach on this
# machine.  Informational only: it never fails on slow numbers.
#
#   bench/quire.sh
#
# Settings (environment):
#   THREADS="1 2 4 8 <cores>"  parallelism of each row
#   ROUNDS=5            quire runs per row, and split runs (the fastest is reported)
#   XARGS_ROUNDS=2      inkpress runs per row (the fastest is reported)
#   MACHINE_ROUNDS=2    runs of the independent processes per row (0: none)
#   COPIES=20           corpus copies in the tree
#   WORK=/tmp/varnel-bench-quire   Release build and the tree
#   CORPUS=<main checkout>/../shared/corpus   directory holding docs/
#   QUIRE=path INKPRESS=path   time these binaries instead of building them
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cores=$(nproc)
THREADS=${THREADS:-$(printf '%s\n' 1 2 4 8 "$cores" | sort -nu | tr '\n' ' ')}
ROUNDS=${ROUNDS:-5}
XARGS_ROUNDS=${XARGS_ROUNDS:-2}
MACHINE_ROUNDS=${MACHINE_ROUNDS:-2}
COPIES=${COPIES:-20}
WORK=${WORK:-/tmp/varnel-bench-quire}
. "$root/tools/corpus.sh"
CORPUS=${CORPUS:-$(corpus_root "$root")}
export LC_ALL=C
export SOURCE_DATE_EPOCH=1700000000 # the same pages on every run, from both programs

say() { printf '%s\n' "$*" >&2; }
die() { say "quire.sh: $*"; exit 1; }

[ -d "$CORPUS/docs" ] || die "no corpus at $CORPUS/docs (set CORPUS)"
mkdir -p "$WORK"

if [ -z "${QUIRE:-}" ] || [ -z "${INKPRESS:-}" ]; then
    say "== Release build in $WORK/build"
    generator=()
    command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
    cmake -S "$root" -B "$WORK/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DVARNEL_TESTS=OFF >/dev/null
    cmake --build "$WORK/build" -j 4 --target quire inkpress >/dev/null
    QUIRE=${QUIRE:-$WORK/build/quire}
    INKPRESS=${INKPRESS:-$WORK/build/inkpress}
fi

tree=$WORK/tree
rm -rf "$tree"
mkdir -p "$tree"
for i in $(seq -w 1 "$COPIES"); do
    cp -r "$CORPUS/docs" "$tree/copy-$i"
done
files=$(find "$tree" -name '*.md' | wc -l)
bytes=$(find "$tree" -name '*.md' -printf '%s\n' | awk '{ n += $1 } END { print n }')
say "== $files files, $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }') MB, $cores cores; THREADS=$THREADS"

now() { date +%s.%N; }
apart=$WORK/apart # the independent processes' output folders
# Every run makes fresh pages: the earlier ones go first, untimed, and the
# disk has written what it was given.
fresh() {
    find "$tree" -name '*.html' -delete
    rm -rf "$apart"
    sync
}
# Wall time of one run of the command, on fresh pages.
time_once() {
    local start end
    fresh
    start=$(now)
    "$@"
    end=$(now)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }'
}
# The smaller of two times, the first maybe empty.
min() {
    if [ -z "$1" ]; then echo "$2"; else awk -v a="$1" -v b="$2" 'BEGIN { print (b < a) ? b : a }'; fi
}
# Fastest wall time of `rounds` runs of the command.
best_of() {
    local rounds=$1 best=""
    shift
    for _ in $(seq "$rounds"); do best=$(min "$best" "$(time_once "$@")"); done
    echo "$best"
}
run_xargs() { find "$tree" -name '*.md' -print0 | xargs -0 -P "$1" -n 1 "$INKPRESS"; }
# N independent `quire -j 1 -o` processes at once, each into its own folder.
run_apart() {
    local i
    for i in $(seq "$1"); do "$QUIRE" -q -j 1 -o "$apart/$i" "$tree" & done
    wait
}
# The tree's files dealt in turn into N lists (untimed), then one
# `quire -j 1 --files-from` process for each list, all at once.
lists=$WORK/lists
deal() {
    rm -rf "$lists"
    mkdir -p "$lists"
    find "$tree" -name '*.md' -print0 | sort -z | split -t '\0' -n "r/$1" -d -a 3 - "$lists/part."
}
run_split() {
    local list
    for list in "$lists"/part.*; do "$QUIRE" -q -j 1 -0 --files-from "$list" & done
    wait
}
run_quire() { "$QUIRE" -q -j "$1" "$tree"; }
pages_sum() { find "$tree" -name '*.html' -print0 | sort -z | xargs -0 cat | sha256sum | cut -c1-16; }

# The pages of both programs, beside their sources, must be the same.
run_xargs "$cores"
ink_sum=$(pages_sum)
fresh
run_quire "$cores"
quire_sum=$(pages_sum)
[ "$ink_sum" = "$quire_sum" ] || die "quire's pages differ from inkpress's ($quire_sum against $ink_sum)"
say "== pages identical to inkpress's ($quire_sum)"

say "== load average before the timed runs: $(cut -d' ' -f1-3 /proc/loadavg) (the machine's other work counts)"
rate() { awk -v n="$files" -v t="$1" 'BEGIN { printf "%.0f", n / t }'; }
# A single thread's time is taken again beside each row, run for run, so
# that the machine's other work (its speed changes from minute to minute
# on a shared host) weighs on both alike.
single=""
printf '\n%-8s %14s %14s %10s %12s %10s %8s %8s\n' threads "xargs files/s" "quire files/s" "quire/xargs" "vs quire -j1" "per thread" split machine
for n in $THREADS; do
    x=$(best_of "$XARGS_ROUNDS" run_xargs "$n")
    q1="" q="" ts=""
    [ "$n" = 1 ] || deal "$n"
    for _ in $(seq "$ROUNDS"); do
        q1=$(min "$q1" "$(time_once run_quire 1)")
        if [ "$n" = 1 ]; then
            q=$q1
        else
            q=$(min "$q" "$(time_once run_quire "$n")")
            ts=$(min "$ts" "$(time_once run_split)")
        fi
    done
    single=$(min "$single" "$q1")
    sp=-
    [ "$n" = 1 ] || sp=$(awk -v s="$ts" -v q="$q" 'BEGIN { printf "%.2f", s / q }')
    m=-
    if [ "$MACHINE_ROUNDS" -gt 0 ] && [ "$n" != 1 ]; then
        a1="" an=""
        for _ in $(seq "$MACHINE_ROUNDS"); do
            a1=$(min "$a1" "$(time_once run_apart 1)")
            an=$(min "$an" "$(time_once run_apart "$n")")
        done
        fresh
        m=$(awk -v a="$a1" -v t="$an" 'BEGIN { printf "%.2f", a / t }')
    elif [ "$MACHINE_ROUNDS" -gt 0 ]; then
        m=1.00
    fi
    printf '%-8s %14s %14s %10s %12s %10s %8s %8s\n' "$n" "$(rate "$x")" "$(rate "$q")" \
        "$(awk -v x="$x" -v q="$q" 'BEGIN { printf "%.1f", x / q }')" \
        "$(awk -v s="$q1" -v q="$q" 'BEGIN { printf "%.2f", s / q }')" \
        "$(awk -v s="$q1" -v q="$q" -v n="$n" 'BEGIN { printf "%.2f", s / q / n }')" "$sp" "$m"
done
printf '\nquire -j 1: %s s at best for %s files; fastest of %s quire runs (and as many -j 1 and split runs beside them), %s xargs runs and %s runs of the independent processes per row; load average after: %s.\n' \
    "$single" "$files" "$ROUNDS" "$XARGS_ROUNDS" "$MACHINE_ROUNDS" "$(cut -d' ' -f1-3 /proc/loadavg)"
