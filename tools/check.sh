#!/usr/bin/env bash
# Builds varnel from scratch twice and runs the whole test suite in each:
# g++ with warnings as errors, then clang with AddressSanitizer and
# UndefinedBehaviorSanitizer.  Usage: tools/check.sh [build-root]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build-check"}
jobs=$(nproc 2>/dev/null || echo 2)
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

run_build() {
    local name=$1
    shift
    local dir="$out/$name"
    rm -rf "$dir"
    echo "== $name: configure and build"
    cmake -S "$root" -B "$dir" "${generator[@]}" -DVARNEL_WERROR=ON "$@"
    cmake --build "$dir" -j "$jobs"
    echo "== $name: tests"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

CC=gcc CXX=g++ run_build gcc -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    CC=clang CXX=clang++ run_build clang-sanitize -DCMAKE_BUILD_TYPE=Debug -DVARNEL_SANITIZE=ON
echo "== all builds passed"
