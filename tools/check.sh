#!/usr/bin/env bash
# Builds varnel from scratch twice and runs the whole test suite in each:
# g++ with warnings as errors (with the Python package and its tests, for
# Debian's /usr/bin/python3), then clang with AddressSanitizer and
# UndefinedBehaviorSanitizer; then a third, clang with ThreadSanitizer, of
# the library and the concurrency test alone.
# Usage: tools/check.sh [build-root]   (JOBS=n: parallel jobs, default all cores)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build-check"}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
runner=() # what the tests run under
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
    "${runner[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

# The Python package needs pybind11 and pytest for /usr/bin/python3 (.ci/run
# installs them); elsewhere it is left out with a note.
python=()
if /usr/bin/python3 -c 'import pybind11, pytest' 2>/dev/null; then
    python=(-DVARNEL_PYTHON=ON -DPython_EXECUTABLE=/usr/bin/python3)
elif [ "${CI:-}" = true ]; then
    echo "check.sh: /usr/bin/python3 lacks pybind11 or pytest" >&2
    exit 1
else
    echo "== note: the Python package is not built (apt-get install pybind11-dev python3-pybind11 python3-pytest python3-dev)"
fi

CC=gcc CXX=g++ run_build gcc -DCMAKE_BUILD_TYPE=RelWithDebInfo "${python[@]}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    CC=clang CXX=clang++ run_build clang-sanitize -DCMAKE_BUILD_TYPE=Debug -DVARNEL_SANITIZE=ON
# Without address-space randomisation where the system allows it: some
# kernels randomise more widely than ThreadSanitizer's memory layout takes.
if setarch "$(uname -m)" -R true 2>/dev/null; then
    runner=(setarch "$(uname -m)" -R)
fi
TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:second_deadlock_stack=1 \
    CC=clang CXX=clang++ run_build clang-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNEL_TSAN=ON
runner=()
echo "== all builds passed"
