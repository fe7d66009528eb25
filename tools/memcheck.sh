#!/usr/bin/env bash
# Valgrind memcheck over the end-to-end cases and the programs: the
# test_e2e program runs every case file under memcheck, then leafsmith and
# inkpress convert each case's Markdown (with its flag word), a few large
# real-world documents and some bad inputs, and quire converts all of them
# in one process on two threads.  Any invalid access, use of
# uninitialised memory or leak fails the run.
# The unit test programs run under memcheck too unless --no-units is given
# (they take several minutes; CI runs the quick form).
# Usage: tools/memcheck.sh [--no-units] [build-dir]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
with_units=1
if [ "${1:-}" = "--no-units" ]; then
    with_units=0
    shift
fi
out=${1:-"$root/build-memcheck"}
jobs=$(nproc 2>/dev/null || echo 2)
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

if ! command -v valgrind >/dev/null 2>&1; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y valgrind
fi

echo "== memcheck: build in $out"
CC=gcc CXX=g++ cmake -S "$root" -B "$out" "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DVARNEL_SANITIZE=OFF \
    -DVARNEL_FUZZ=OFF >/dev/null
# Unit test programs that exist in this tree run under memcheck as well.
units=()
if [ "$with_units" -eq 1 ]; then
    for t in test_core test_blocks test_inline test_html test_services; do
        [ -n "$(ls "$root/tests/${t#test_}/"*.cpp 2>/dev/null)" ] && units+=("$t")
    done
fi
cmake --build "$out" -j "$jobs" --target test_e2e leafsmith inkpress quire ${units[@]+"${units[@]}"}

logs="$out/memcheck"
rm -rf "$logs"
mkdir -p "$logs/inputs" "$logs/failed" "$logs/work"

# GoogleTest prints the raw bytes of test parameters, padding included,
# when it registers parameterized tests: not ours to fix, not a fault.
cat >"$logs/gtest.supp" <<'SUPP'
{
   gtest-prints-parameter-padding
   Memcheck:Value8
   ...
   fun:*PrintBytesInObjectTo*
}
{
   gtest-prints-parameter-padding-cond
   Memcheck:Cond
   ...
   fun:*PrintBytesInObjectTo*
}
SUPP
export VALGRIND_OPTS="-q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible \
--errors-for-leak-kinds=definite,indirect,possible --num-callers=30 --suppressions=$logs/gtest.supp"

for t in test_e2e ${units[@]+"${units[@]}"}; do
    echo "== memcheck: $t ($SECONDS s)"
    set +e
    valgrind --log-file="$logs/$t.log" "$out/tests/$t" --gtest_brief=1 >"$logs/$t.out" 2>&1
    status=$?
    set -e
    if [ "$status" -eq 99 ]; then
        echo "FAILED $t: memcheck errors, see $logs/failed/$t.log"
        cp "$logs/$t.log" "$logs/failed/"
    elif [ "$status" -ne 0 ]; then
        # Failing tests are their owners' business; memcheck found nothing.
        echo "note: $t has failing tests (status $status), see $logs/$t.out"
    fi
done

# Inputs: every case's Markdown with its flag word (the seed files carry
# the flag word in their first four bytes), plus large documents.
perl "$root/fuzz/make_corpus.pl" "$root/tests/cases" "$root/include/varnel/records.hpp" "$logs/seeds" >/dev/null
for seed in "$logs/seeds/document/"*; do
    name=$(basename "$seed")
    flags=$(od -An -tu4 -N4 "$seed" | tr -d ' ')
    tail -c +5 "$seed" >"$logs/inputs/$name.md"
    echo "$flags" >"$logs/inputs/$name.flags"
done
. "$root/tools/corpus.sh"
docs="$(corpus_root "$root")/docs"
if [ -d "$docs" ]; then
    find "$docs" -type f -name '*.md' -size +100k | LC_ALL=C sort | head -6 | while IFS= read -r f; do
        cp "$f" "$logs/inputs/doc-$(basename "$f")"
        echo 0 >"$logs/inputs/doc-$(basename "$f" .md).md.flags"
    done
fi
: >"$logs/inputs/empty.md"
echo 0 >"$logs/inputs/empty.md.flags"
head -c 65536 /dev/urandom >"$logs/inputs/garbage.md" 2>/dev/null || true
echo 0 >"$logs/inputs/garbage.md.flags"

# One input through both programs; a failure leaves its valgrind log.
check_one() {
    local md=$1 out=$2 logs=$3
    local name flags work
    name=$(basename "$md" .md)
    flags=$(cat "$md.flags" 2>/dev/null || echo 0)
    work="$logs/work/$name"
    mkdir -p "$work"
    local status=0
    valgrind --log-file="$work/leafsmith.log" "$out/leafsmith" -F "$flags" "$md" >/dev/null 2>"$work/err" ||
        status=$?
    if [ "$status" -ne 0 ]; then
        cat "$work/err" >>"$work/leafsmith.log"
        cp "$work/leafsmith.log" "$logs/failed/$name.leafsmith.log"
        echo "FAILED (status $status) leafsmith -F $flags $md"
    fi
    cp "$md" "$work/source.md"
    status=0
    valgrind --log-file="$work/inkpress.log" "$out/inkpress" -css s.css -header "<meta>" -footer "<hr>" \
        "$work/source.md" >/dev/null 2>"$work/err" || status=$?
    if [ "$status" -ne 0 ]; then
        cat "$work/err" >>"$work/inkpress.log"
        cp "$work/inkpress.log" "$logs/failed/$name.inkpress.log"
        echo "FAILED (status $status) inkpress $md"
    fi
    rm -rf "$work"
}
export -f check_one

echo "== memcheck: leafsmith and inkpress over $(ls "$logs/inputs/"*.md | wc -l) inputs ($SECONDS s)"
ls "$logs/inputs/"*.md | xargs -P "$jobs" -I{} bash -c 'check_one "$1" "$2" "$3"' _ {} "$out" "$logs"

# All inputs in one quire process, in both page forms.
for form in html4 xhtml; do
    echo "== memcheck: quire --page $form over the same inputs ($SECONDS s)"
    set +e
    valgrind --log-file="$logs/quire-$form.log" "$out/quire" -q -j 2 --page "$form" -o "$logs/quire-$form" \
        "$logs/inputs" "$logs/missing.md" >/dev/null 2>"$logs/quire-$form.err"
    status=$?
    set -e
    if [ "$status" -ne 1 ]; then # 1: the missing file
        cat "$logs/quire-$form.err" >>"$logs/quire-$form.log"
        cp "$logs/quire-$form.log" "$logs/failed/"
        echo "FAILED (status $status) quire --page $form"
    fi
    rm -rf "$logs/quire-$form"
done

# Inputs the programs must refuse without leaking or crashing: their
# status is theirs to choose, only memcheck's verdict (99) counts here.
echo "== memcheck: bad inputs"
mkdir -p "$logs/dir.d"
bad=("$logs/missing.md" "$logs/dir.d")
for arg in "${bad[@]}"; do
    for program in leafsmith inkpress; do
        set +e
        valgrind --log-file="$logs/bad.log" "$out/$program" "$arg" >/dev/null 2>&1 </dev/null
        status=$?
        set -e
        if [ "$status" -eq 99 ]; then
            cp "$logs/bad.log" "$logs/failed/bad-$program-$(basename "$arg").log"
            echo "FAILED $program $arg"
        fi
    done
done
rm -f "$logs/dir.html"

failures=$(ls "$logs/failed" | wc -l)
if [ "$failures" -ne 0 ]; then
    echo "== memcheck: $failures failure(s), logs in $logs/failed" >&2
    exit 1
fi
echo "== memcheck: no errors, no leaks ($SECONDS s)"
