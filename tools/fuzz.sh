#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UBSan) and runs
# each over its corpus for a while, all targets in parallel.  The corpora
# grow across runs under the build directory; crashes, leaks and timeouts
# are saved under BUILD/crashes/<target>/ and make the script fail.
#
# Usage: tools/fuzz.sh [seconds-per-target] [build-dir]
#   FUZZ_TARGETS="fuzz_line ..."  run only these targets
#   FUZZ_FORK=N                   run each target with N worker processes
#   FUZZ_EXTRA="..."              more libFuzzer flags, e.g. -ignore_crashes=1
#   CORPUS=dir                    real-world documents for seeds (default ../shared/corpus/docs)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out=${2:-"$root/build-fuzz"}
fork=${FUZZ_FORK:-0}
jobs=$(nproc 2>/dev/null || echo 2)

# libFuzzer's runtime comes with clang's runtime libraries.
need=()
command -v clang++ >/dev/null 2>&1 || need+=(clang)
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v ninja >/dev/null 2>&1 || need+=(ninja-build)
command -v perl >/dev/null 2>&1 || need+=(perl)
if command -v clang >/dev/null 2>&1; then
    [ -f "$(clang -print-file-name=libclang_rt.fuzzer-x86_64.a)" ] || need+=("libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev")
fi
if [ ${#need[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${need[@]}"
    if ! command -v clang >/dev/null 2>&1 || [ ! -f "$(clang -print-file-name=libclang_rt.fuzzer-x86_64.a)" ]; then
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
    fi
fi

echo "== fuzz: configure and build in $out"
CC=clang CXX=clang++ cmake -S "$root" -B "$out" -G Ninja -DVARNEL_FUZZ=ON -DVARNEL_TESTS=OFF \
    -DVARNEL_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=${FUZZ_TARGETS:-$(cd "$root/fuzz" && ls fuzz_*.cpp | sed 's/\.cpp$//')}
built=()
for t in $targets; do
    if cmake --build "$out" -j "$jobs" --target "$t"; then
        built+=("$t")
    else
        echo "fuzz: $t does not build" >&2
        exit 1
    fi
done

echo "== fuzz: seed corpora"
seeds="$out/seeds"
rm -rf "$seeds"
perl "$root/fuzz/make_corpus.pl" "$root/tests/cases" "$root/include/varnel/records.hpp" "$seeds"
# Real-world documents (inputs only), small ones, flag word 0.
. "$root/tools/corpus.sh"
docs=${CORPUS:-"$(corpus_root "$root")/docs"}
if [ -d "$docs" ]; then
    n=0
    while IFS= read -r f; do
        { printf '\0\0\0\0'; cat "$f"; } >"$seeds/document/doc$((n++))"
    done < <(find "$docs" -type f -name '*.md' -size -6k | LC_ALL=C sort | awk 'NR % 4 == 1')
fi

declare -A kind=([fuzz_document]=document [fuzz_line]=line [fuzz_options]=options)
declare -A dicts=([fuzz_document]=markdown [fuzz_line]=markdown [fuzz_options]=options)
declare -A max_len=([fuzz_document]=8192 [fuzz_line]=4096 [fuzz_options]=512)

echo "== fuzz: ${built[*]} for $seconds s each"
pids=()
for t in "${built[@]}"; do
    k=${kind[$t]:-$t}
    mkdir -p "$out/corpus/$t" "$out/crashes/$t"
    args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="${max_len[$t]:-4096}"
          -print_final_stats=1 -artifact_prefix="$out/crashes/$t/")
    [ "$fork" -gt 0 ] && args+=(-fork="$fork" -ignore_crashes=0)
    # shellcheck disable=SC2206
    [ -n "${FUZZ_EXTRA:-}" ] && args+=(${FUZZ_EXTRA})
    dict="$root/fuzz/${dicts[$t]:-}.dict"
    [ -f "$dict" ] && args+=(-dict="$dict")
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$out/fuzz/$t" "${args[@]}" "$out/corpus/$t" "$seeds/$k" >"$out/$t.log" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!built[@]}"; do
    t=${built[$i]}
    if wait "${pids[$i]}"; then
        result=ok
    else
        result=FAILED
        status=1
    fi
    execs=$({ grep -o 'stat::number_of_executed_units: [0-9]*' "$out/$t.log" || true; } | awk '{s += $2} END {print s + 0}')
    if [ "$execs" -eq 0 ]; then
        # Fork mode prints running totals instead.
        execs=$({ grep -Eo '^#[0-9]+' "$out/$t.log" || true; } | tail -1 | tr -d '#')
    fi
    units=$(find "$out/corpus/$t" -type f | wc -l)
    echo "$t: $result, ${execs:-0} executions, corpus $units inputs, log $out/$t.log"
    if [ "$result" = FAILED ]; then
        grep -E 'ERROR|SUMMARY|Test unit written' "$out/$t.log" | head -20 >&2 || true
    fi
done
exit $status
