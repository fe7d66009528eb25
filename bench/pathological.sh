#!/usr/bin/env bash
# Builds the library (Release, g++) and bench/pathological.cpp against it,
# then runs the pathological-input benchmark.  Not part of the test suite.
# Usage: bench/pathological.sh [build-dir] [-- benchmark options]
#   e.g. bench/pathological.sh /tmp/build-path -- --only quotes --scale 0.5
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-pathological"
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
    out=$1
    shift
fi
[ "${1:-}" = "--" ] && shift
jobs=$(nproc 2>/dev/null || echo 2)
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

cmake -S "$root" -B "$out" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DVARNEL_TESTS=OFF >/dev/null
cmake --build "$out" -j "$jobs" --target varnel
"${CXX:-c++}" -std=c++20 -O2 -Wall -Wextra -I"$root/include" -I"$out/include" "$root/bench/pathological.cpp" \
    "$out/libvarnel.a" -o "$out/pathological"
exec "$out/pathological" "$@"
