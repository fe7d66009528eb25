#!/usr/bin/env bash
# Checks that the XHTML pages leafsmith writes are well-formed XML and valid
# XHTML 1.0 Strict.  xmllint validates against the W3C DTDs of Debian's
# w3c-sgml-lib, found through its XML catalog; --nonet keeps it off the
# network, so a DTD that the catalog cannot resolve is an error.
#
#   tests/validity/*.md                 must validate under every flag set below
#   tests/validity/known-invalid/X.md   must NOT validate: markup that the
#       output itself makes invalid (listed in the README).  X.args holds
#       leafsmith options for it, X.expect the xmllint messages (one
#       substring a line) that must all appear.  A case that starts to
#       validate, or fails for another reason, is reported.
#
# Usage: tools/check-validity.sh [path/to/leafsmith]   (default: build it)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cases=$root/tests/validity
catalog=${VARNEL_XML_CATALOG:-/usr/share/xml/w3c-sgml-lib/schema/dtd/catalog.xml}
work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-validity.XXXXXX")
trap 'rm -rf "$work"' EXIT

for tool in xmllint cmake; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "check-validity: $tool is missing" >&2
        exit 1
    }
done
if [ ! -f "$catalog" ]; then
    echo "check-validity: no XML catalog at $catalog (Debian package w3c-sgml-lib)" >&2
    exit 1
fi

leafsmith=${1:-}
if [ -z "$leafsmith" ]; then
    generator=()
    command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
    echo "== building leafsmith"
    cmake -S "$root" -B "$work/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DVARNEL_TESTS=OFF \
        >"$work/build.log"
    cmake --build "$work/build" --target leafsmith -j "$(nproc 2>/dev/null || echo 2)" >>"$work/build.log" || {
        cat "$work/build.log" >&2
        exit 1
    }
    leafsmith=$work/build/leafsmith
fi

# Every valid document is converted under each of these option sets.
flag_sets=(
    ""
    "-f footnotes,autolink,safelink"
    "-f strict"
    "-f 1.0,nosmarty,noext"
    "-f nohtml,nolinks,noimage"
    "-f notables,nodivquote,nodefinitionlist,noalphalist,nosuperscript,nostrikethrough"
    "-f fencedcode,frontmatter"
)

passed=0
failed=0

validate() { # validate <page> <log>: 0 when the page is valid
    XML_CATALOG_FILES=$catalog xmllint --noout --nonet --valid "$1" >"$2" 2>&1
}

page_of() { # page_of <document> <page> <options...>
    local doc=$1 page=$2
    shift 2
    "$leafsmith" "$@" "$doc" >"$page"
}

n=0
for doc in "$cases"/*.md; do
    for options in "${flag_sets[@]}"; do
        n=$((n + 1))
        page=$work/page-$n.xhtml
        what="$(basename "$doc") ${options:-(default flags)}"
        # shellcheck disable=SC2086 # the options are words
        if ! page_of "$doc" "$page" $options; then
            echo "FAIL: $what: leafsmith failed" >&2
            failed=$((failed + 1))
        elif validate "$page" "$work/log"; then
            passed=$((passed + 1))
        else
            echo "FAIL: $what is not valid XHTML 1.0 Strict:" >&2
            sed 's/^/    /' "$work/log" | head -n 20 >&2
            failed=$((failed + 1))
        fi
    done
done

for doc in "$cases"/known-invalid/*.md; do
    base=${doc%.md}
    options=""
    [ -f "$base.args" ] && options=$(cat "$base.args")
    what="known-invalid/$(basename "$doc") ${options}"
    page=$work/known-$(basename "$base").xhtml
    # shellcheck disable=SC2086 # the options are words
    if ! page_of "$doc" "$page" $options; then
        echo "FAIL: $what: leafsmith failed" >&2
        failed=$((failed + 1))
        continue
    fi
    if validate "$page" "$work/log"; then
        echo "FAIL: $what now validates: move it out of known-invalid and update the README" >&2
        failed=$((failed + 1))
        continue
    fi
    if grep -q 'failed to load\|I/O error' "$work/log"; then
        echo "FAIL: $what: the DTD could not be loaded:" >&2
        sed 's/^/    /' "$work/log" | head -n 5 >&2
        failed=$((failed + 1))
        continue
    fi
    missing=0
    if [ -f "$base.expect" ]; then
        while IFS= read -r expected; do
            [ -n "$expected" ] || continue
            if ! grep -qF -- "$expected" "$work/log"; then
                echo "FAIL: $what: expected the message '$expected', got:" >&2
                sed 's/^/    /' "$work/log" | head -n 20 >&2
                missing=1
            fi
        done <"$base.expect"
    fi
    if [ "$missing" -eq 0 ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
done

echo "check-validity: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
