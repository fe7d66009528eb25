#!/usr/bin/env bash
# Checks the form of the sources: every C and C++ file against the
# repository's .clang-format (clang-format --dry-run -Werror), the library's
# includes against its module order, then the library and the programs
# against .clang-tidy (clang-tidy, warnings as errors).  Tests, fuzz targets and benchmarks are formatted but not linted:
# their test-framework macros and deliberately odd inputs are not what the
# checks are for.  Usage: tools/check-style.sh [build-dir]
#   (default build-style/; configured only, for compile_commands.json)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$root/build-style"}
jobs=$(nproc 2>/dev/null || echo 2)
cd "$root"

echo "== clang-format"
mapfile -t sources < <(find lib include programs tests fuzz bench examples python \
    -name build -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print |
    sort)
clang-format --dry-run -Werror "${sources[@]}"
echo "${#sources[@]} files formatted"

echo "== module order"
# The modules stand on each other in this order; a file may include the
# headers of its own module and of those below it, never above.
floors=(core inline blocks html services)
rank() { local i; for i in "${!floors[@]}"; do [ "${floors[$i]}" = "$1" ] && echo "$i" && return; done; echo -1; }
bad=0
for module in "${floors[@]}"; do
    own=$(rank "$module")
    while IFS=: read -r file included; do
        other=${included%%/*}
        r=$(rank "$other")
        if [ "$r" -gt "$own" ]; then
            echo "$file includes $included: $other stands above $module" >&2
            bad=1
        fi
    done < <(grep -H -o '^#include "[a-z]*/[a-z_]*\.hpp"' "lib/$module"/*.cpp "lib/$module"/*.hpp |
        sed 's/#include "\(.*\)"/\1/')
done
[ "$bad" -eq 0 ] || exit 1
echo "no include runs up the module order"

echo "== clang-tidy"
# clang configures the build, so that the flags clang-tidy reads are clang's.
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DVARNEL_TESTS=OFF \
    -DVARNEL_INSTALL=OFF >/dev/null
run-clang-tidy -p "$dir" -quiet -j "$jobs" "^$root/(lib|programs)/" >"$dir/clang-tidy.log" 2>&1 || {
    grep -E 'warning:|error:' -A3 "$dir/clang-tidy.log" >&2 || cat "$dir/clang-tidy.log" >&2
    echo "clang-tidy: findings above (whole log: $dir/clang-tidy.log)" >&2
    exit 1
}
echo "clang-tidy: no findings"
