#!/usr/bin/env bash
# Times `leafsmith -F 0` against other Markdown converters run as black-box
# programs (md4c through bench/md4c_driver.c, cmark, lowdown) on a large
# input made from the corpus, then counts instructions under callgrind on a
# smaller input and shows how leafsmith's time and peak memory scale from 1x
# to 8x the corpus.  Informational only: it never fails on slow numbers.
#
#   bench/compare.sh            all sections, defaults below
#
# Settings (environment):
#   ROUNDS=5            timed rounds per command (median reported)
#   COPIES=5            corpus copies in the timed input (5 = about 36 MB)
#   PEERS="md4c cmark lowdown"
#   SCALES="1 2 4 8"    corpus copies for the scaling table
#   SCALE_ROUNDS=3      runs per scaling row (median time, largest RSS)
#   GRIND_EVERY=7       callgrind input: 1/7 of the corpus, about 1 MB (0 skips)
#   GRIND_PEERS=$PEERS  peers counted under callgrind
#   WORK=/tmp/varnel-bench   build directory, inputs, callgrind outputs
#   CORPUS=<repo>/../shared/corpus   directory holding make-big.sh
#   NO_INSTALL=1        do not apt-get missing tools
#   LEAFSMITH=path      time this leafsmith binary instead of building one
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
ROUNDS=${ROUNDS:-5}
COPIES=${COPIES:-5}
PEERS=${PEERS-md4c cmark lowdown}
SCALES=${SCALES-1 2 4 8}
SCALE_ROUNDS=${SCALE_ROUNDS:-3}
GRIND_EVERY=${GRIND_EVERY:-7}
GRIND_PEERS=${GRIND_PEERS-$PEERS}
WORK=${WORK:-/tmp/varnel-bench}
. "$root/tools/corpus.sh"
CORPUS=${CORPUS:-$(corpus_root "$root")}
mkdir -p "$WORK"
export LC_ALL=C

say() { printf '%s\n' "$*" >&2; }
die() { say "compare.sh: $*"; exit 1; }

# ------------------------------------------------------------ tools

# Debian packages for what is missing; waits for another apt run's lock.
install_missing() {
    local want=() pkg
    command -v cmake >/dev/null || want+=(cmake)
    command -v ninja >/dev/null || want+=(ninja-build)
    command -v cc >/dev/null || want+=(gcc)
    command -v valgrind >/dev/null || want+=(valgrind)
    [ -x /usr/bin/time ] || want+=(time)
    for pkg in $PEERS; do
        case $pkg in
        md4c) [ -e /usr/lib/x86_64-linux-gnu/libmd4c-html.so ] ||
            ldconfig -p 2>/dev/null | grep -q 'libmd4c-html\.so ' || want+=(libmd4c-html0-dev) ;;
        cmark) command -v cmark >/dev/null || want+=(cmark) ;;
        lowdown) command -v lowdown >/dev/null || want+=(lowdown) ;;
        *) die "unknown peer '$pkg' (known: md4c cmark lowdown)" ;;
        esac
    done
    if [ ${#want[@]} -eq 0 ]; then return 0; fi
    [ -z "${NO_INSTALL:-}" ] || die "missing: ${want[*]} (NO_INSTALL is set)"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    say "== installing ${want[*]}"
    local try
    for try in $(seq 1 60); do
        if "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${want[@]}" >"$WORK/apt.log" 2>&1; then
            return 0
        fi
        if grep -q 'Could not get lock\|Unable to acquire' "$WORK/apt.log"; then
            sleep 5
            continue
        fi
        # A stale package list: refresh once, then retry.
        if [ "$try" -eq 1 ]; then
            "${sudo[@]}" apt-get update -qq >>"$WORK/apt.log" 2>&1 || true
            continue
        fi
        cat "$WORK/apt.log" >&2
        die "apt-get install failed"
    done
    die "apt lock still held after 5 minutes"
}

build_all() {
    if [ -n "${LEAFSMITH:-}" ]; then
        [ -x "$LEAFSMITH" ] || die "LEAFSMITH=$LEAFSMITH is not executable"
    else
        build_leafsmith
    fi
    case " $PEERS " in
    *" md4c "*)
        cc -O2 -o "$WORK/md4c-driver" "$root/bench/md4c_driver.c" -lmd4c-html ||
            die "cannot build the md4c driver"
        ;;
    esac
}

build_leafsmith() {
    say "== building leafsmith (Release) in $WORK/build"
    local gen=()
    command -v ninja >/dev/null && gen=(-G Ninja)
    cmake -S "$root" -B "$WORK/build" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_FLAGS=-g -DVARNEL_TESTS=OFF >"$WORK/cmake.log" 2>&1 ||
        { cat "$WORK/cmake.log" >&2; die "configure failed"; }
    cmake --build "$WORK/build" --target leafsmith >>"$WORK/cmake.log" 2>&1 ||
        { tail -40 "$WORK/cmake.log" >&2; die "build failed"; }
    LEAFSMITH=$WORK/build/leafsmith
}

# Command line for each converter; every one reads stdin, writes stdout.
command_of() {
    case $1 in
    leafsmith) echo "$LEAFSMITH -F 0" ;;
    md4c) echo "$WORK/md4c-driver" ;;
    cmark) echo "cmark" ;;
    lowdown) echo "lowdown" ;;
    esac
}

# ------------------------------------------------------------ inputs

# make-big.sh output for N copies, made once and kept in $WORK.
big_input() {
    local n=$1 file="$WORK/corpus-${1}x.md"
    if [ ! -s "$file" ]; then
        sh "$CORPUS/make-big.sh" "$n" "$file" || die "make-big.sh $n failed"
    fi
    echo "$file"
}

# About 1/GRIND_EVERY of the corpus, taken as runs of 200 lines from all
# through it (so every kind of document is in), for callgrind.
small_input() {
    local file="$WORK/corpus-sample-$GRIND_EVERY.md"
    if [ ! -s "$file" ]; then
        awk -v every="$GRIND_EVERY" 'int((NR - 1) / 200) % every == 0' "$(big_input 1)" >"$file"
    fi
    echo "$file"
}

mb() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1e6 }'; }

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Seconds (wall clock) of one run of command $1 on file $2.
run_once() {
    local cmd file=$2 t0 t1
    cmd=$(command_of "$1")
    t0=$EPOCHREALTIME
    $cmd <"$file" >/dev/null 2>"$WORK/run.err" || { cat "$WORK/run.err" >&2; die "$1 failed on $file"; }
    t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }'
}

# ------------------------------------------------------------ sections

timing() {
    local input names=(leafsmith $PEERS) name round
    input=$(big_input "$COPIES")
    say "== timing: $ROUNDS rounds, alternating, on $input"
    declare -A times
    for name in "${names[@]}"; do
        run_once "$name" "$input" >/dev/null # warm caches, check it runs
        times[$name]=""
    done
    for round in $(seq 1 "$ROUNDS"); do
        for name in "${names[@]}"; do
            times[$name]+="$(run_once "$name" "$input") "
        done
        say "   round $round done"
    done
    local ours size
    size=$(stat -c %s "$input")
    ours=$(echo "${times[leafsmith]}" | tr ' ' '\n' | grep . | median)
    echo
    echo "Timing: $(mb "$input") MB input ($COPIES x corpus), median of $ROUNDS rounds"
    printf '%-10s %10s %10s %18s\n' command "median s" "MB/s" "leafsmith/peer"
    for name in "${names[@]}"; do
        local m
        m=$(echo "${times[$name]}" | tr ' ' '\n' | grep . | median)
        awk -v n="$name" -v m="$m" -v o="$ours" -v s="$size" 'BEGIN {
            r = (n == "leafsmith") ? "-" : sprintf("%.2f", o / m)
            printf "%-10s %10.3f %10.1f %18s\n", n, m, s / 1e6 / m, r }'
    done
}

callgrind() {
    [ "$GRIND_EVERY" -gt 0 ] || return 0
    local input names=(leafsmith $GRIND_PEERS) name ours=""
    input=$(small_input)
    say "== callgrind on $input"
    echo
    echo "Instructions (callgrind, $(mb "$input") MB input)"
    printf '%-10s %16s %12s %18s\n' command "instructions" "per byte" "leafsmith/peer"
    local size
    size=$(stat -c %s "$input")
    for name in "${names[@]}"; do
        local cmd ir
        cmd=$(command_of "$name")
        valgrind --tool=callgrind --callgrind-out-file="$WORK/callgrind.$name.out" \
            $cmd <"$input" >/dev/null 2>"$WORK/callgrind.$name.log" ||
            { tail "$WORK/callgrind.$name.log" >&2; die "$name failed under callgrind"; }
        ir=$(sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$WORK/callgrind.$name.log" | tail -1)
        [ -n "$ours" ] || ours=$ir
        awk -v n="$name" -v i="$ir" -v o="$ours" -v s="$size" 'BEGIN {
            r = (n == "leafsmith") ? "-" : sprintf("%.2f", o / i)
            printf "%-10s %16.0f %12.1f %18s\n", n, i, i / s, r }'
    done
    echo "(profiles kept in $WORK/callgrind.*.out; callgrind_annotate shows them)"
}

scaling() {
    [ -n "$SCALES" ] || return 0
    say "== scaling: leafsmith on $SCALES copies"
    echo
    echo "Scaling of leafsmith -F 0 (median of $SCALE_ROUNDS runs; peak RSS is the largest seen)"
    printf '%-7s %9s %9s %9s %15s %12s %10s\n' copies "input MB" "time s" "MB/s" "s per copy/1x" "peak RSS MB" "RSS/input"
    local n base="" cmd
    cmd=$(command_of leafsmith)
    for n in $SCALES; do
        local input size round t rss maxrss=0 ts=""
        input=$(big_input "$n")
        size=$(stat -c %s "$input")
        for round in $(seq 1 "$SCALE_ROUNDS"); do
            /usr/bin/time -f '%e %M' -o "$WORK/time.out" $cmd <"$input" >/dev/null ||
                die "leafsmith failed on $input"
            read -r t rss <"$WORK/time.out"
            ts+="$t "
            if [ "$rss" -gt "$maxrss" ]; then maxrss=$rss; fi
        done
        t=$(echo "$ts" | tr ' ' '\n' | grep . | median)
        [ -n "$base" ] || base=$(awk -v t="$t" -v n="$n" 'BEGIN { print t / n }')
        awk -v n="$n" -v s="$size" -v t="$t" -v b="$base" -v r="$maxrss" 'BEGIN {
            per = (b > 0) ? sprintf("%.2f", t / n / b) : "-"
            mbs = (t > 0) ? sprintf("%.1f", s / 1e6 / t) : "-"
            printf "%-7s %9.1f %9.2f %9s %15s %12.1f %10.2f\n", n "x", s / 1e6, t, mbs, per, r / 1024, r * 1024 / s }'
    done
}

install_missing
build_all
[ -f "$CORPUS/make-big.sh" ] || die "no make-big.sh in $CORPUS (set CORPUS)"
timing
callgrind
scaling
