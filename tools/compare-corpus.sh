#!/usr/bin/env bash
# Converts every corpus document with two leafsmith binaries under a set of
# flag words and reports each page that differs: the gate for any change
# that could move output.  E-mail mangling is pinned: SOURCE_DATE_EPOCH is
# set, and a small preloaded shim makes time() return the same second, so
# builds that seed from the clock and builds that take the seed agree.
# Usage: tools/compare-corpus.sh OLD_LEAFSMITH NEW_LEAFSMITH [FLAGWORD...]
#   CORPUS=dir  documents to convert (default ../shared/corpus/docs)
#   SEED=n      the pinned second (default 1700000000)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 2 ] || { echo "usage: $0 OLD_LEAFSMITH NEW_LEAFSMITH [FLAGWORD...]" >&2; exit 2; }
old=$(realpath "$1")
new=$(realpath "$2")
shift 2
words=("$@")
[ ${#words[@]} -gt 0 ] || words=(0 0x4 0x8 0x10 0x80 0x1000 0x2000 0x4000 0x8000 0x200000 0x400000
    0x20d000 0x7f 0x1f0f00 0x3fffff)
. "$root/tools/corpus.sh"
corpus=${CORPUS:-"$(corpus_root "$root")/docs"}
seed=${SEED:-1700000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/shim.c" <<SHIM
#include <time.h>
time_t time(time_t *t) { if (t) *t = $seed; return $seed; }
SHIM
cc -shared -fPIC -O1 -o "$work/shim.so" "$work/shim.c"

find "$corpus" -type f \( -name '*.md' -o -name '*.markdown' -o -name '*.text' \) | LC_ALL=C sort >"$work/files"
echo "== $(wc -l <"$work/files") documents x ${#words[@]} flag words"

export old new work seed
compare_one() {
    local word=$1 file=$2 a b
    a=$(LD_PRELOAD="$work/shim.so" SOURCE_DATE_EPOCH=$seed "$old" -F "$word" "$file" 2>&1 | sha1sum)
    b=$(LD_PRELOAD="$work/shim.so" SOURCE_DATE_EPOCH=$seed "$new" -F "$word" "$file" 2>&1 | sha1sum)
    [ "$a" = "$b" ] || echo "DIFF -F $word $file"
}
export -f compare_one
for word in "${words[@]}"; do
    sed "s|^|$word\t|" "$work/files"
done | tr '\t' '\n' | xargs -d '\n' -n 2 -P "$(nproc)" bash -c 'compare_one "$@"' _ >"$work/diffs" || true
if [ -s "$work/diffs" ]; then
    head -50 "$work/diffs"
    echo "== $(wc -l <"$work/diffs") pages differ"
    exit 1
fi
echo "== all pages identical"
