#!/usr/bin/env bash
# Installs varnel the way a user would and uses what was installed: a static
# install and a shared one (-DBUILD_SHARED_LIBS=ON) into temporary prefixes,
# then the C and C++ examples built against each, once through
# find_package(varnel) and once through pkg-config, and run; the C example
# also with exactly "cc prog.c $(pkg-config --cflags --libs varnel)", with
# --static, and with a run path from pkg-config.  Also checks the
# installed files, the shared library's SONAME and exported symbols, and lints
# the man pages.  The Python package, for Debian's /usr/bin/python3: from
# the static install (a scratch prefix, a staged /usr/local, a venv as the
# prefix), and with pip, offline (pip install ./python and a wheel, each in
# a fresh venv), every copy imported from outside the source tree by
# tools/check-python-package.py.
#
# Usage: tools/check-install.sh [work-dir]   (default: a temporary directory,
# removed afterwards).  Needs cmake, a C and C++ compiler, make, pkg-config,
# binutils, mandoc (and groff, when present, for a second lint); for the
# Python package python3-dev, pybind11-dev, python3-pybind11, python3-pip,
# python3-venv (else it is left out with a note, outside CI).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ge 1 ]; then
    work=$1
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-install.XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi
work=$(cd "$work" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
    failed=$((failed + 1))
    echo "FAIL: $*" >&2
}
check() { # check <description> <command...>
    local what=$1
    shift
    if "$@"; then pass; else fail "$what"; fi
}
contains() { grep -qF -- "$2" "$1"; }
lacks() { ! grep -qF -- "$2" "$1"; }

sample=$root/examples/sample.md
version=$(sed -n 's/^project(varnel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
major=${version%%.*}

# ------------------------------------------------------------ build, install

install_variant() { # install_variant <name> <cmake options...>
    local name=$1
    shift
    echo "== install: $name"
    rm -rf "$work/build-$name" "$work/prefix-$name"
    cmake -S "$root" -B "$work/build-$name" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DVARNEL_TESTS=OFF -DVARNEL_WERROR=ON "$@" >"$work/build-$name.log"
    cmake --build "$work/build-$name" -j "$jobs" >>"$work/build-$name.log"
    cmake --install "$work/build-$name" --prefix "$work/prefix-$name" >>"$work/build-$name.log"
}

installed_files() { # installed_files <prefix>
    local prefix=$1 pc libdir
    pc=$(find "$prefix" -name varnel.pc -path '*/pkgconfig/*' | head -n 1)
    check "$prefix: varnel.pc installed" test -n "$pc"
    [ -n "$pc" ] || return 0
    libdir=$(dirname "$(dirname "$pc")")
    for f in bin/leafsmith bin/inkpress bin/quire include/varnel/varnel.hpp include/varnel/records.hpp \
        include/varnel/varnel.h include/varnel/version.h share/man/man1/leafsmith.1 share/man/man1/inkpress.1 \
        share/man/man1/quire.1 share/man/man3/varnel.3; do
        check "$prefix: $f installed" test -f "$prefix/$f"
    done
    check "$prefix: libvarnel.a installed" test -f "$libdir/libvarnel.a"
    check "$prefix: the installed headers keep Document opaque" \
        bash -c "! grep -rqE 'struct (Document|InlineContext|TextBuffer) *\{' '$prefix/include/varnel'"
    check "$prefix: CMake package installed" test -f "$libdir/cmake/varnel/varnel-config.cmake"
    check "$prefix: CMake package version" test -f "$libdir/cmake/varnel/varnel-config-version.cmake"
    check "$prefix: pkg-config version is $version" \
        test "$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --modversion varnel)" = "$version"
    check "$prefix: leafsmith -V runs" \
        test "$("$prefix/bin/leafsmith" -V)" = "leafsmith: varnel $version DL=VARNEL"
    check "$prefix: inkpress converts standard input" \
        sh -c "echo '*x*' | '$prefix/bin/inkpress' | grep -qF '<p><em>x</em></p>'"
    check "$prefix: quire --version runs" \
        test "$("$prefix/bin/quire" --version)" = "quire: varnel $version DL=VARNEL"
}

# ------------------------------------------------------ shared library rules

shared_library() { # shared_library <prefix>
    local prefix=$1 so soname
    so=$(find "$prefix" -name "libvarnel.so.$version" | head -n 1)
    check "$prefix: libvarnel.so.$version installed" test -n "$so"
    [ -n "$so" ] || return 0
    check "$prefix: libvarnel.so link" test -L "$(dirname "$so")/libvarnel.so"
    soname=$(readelf -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    check "$prefix: SONAME is libvarnel.so.$major (got '$soname')" test "$soname" = "libvarnel.so.$major"

    # Exported: the C interface and the C++ operations, nothing else.
    nm -D --defined-only "$so" | awk '$2 ~ /^[TDRBVW]$/ {print $3}' | sort >"$work/exported.raw"
    c++filt <"$work/exported.raw" | sed 's/(.*//' | sort -u >"$work/exported"
    grep -o 'varnel_[a-z0-9_]*(' "$root/include/varnel/varnel.h" | tr -d '(' | sort -u >"$work/c-names"
    # Declarations at the start of a line (members of inline classes are
    # indented), each in the inline namespace of the major version.
    sed -n "s/^[A-Za-z_][A-Za-z_*: <>]* \**\([a-z0-9_]*\)(.*/varnel::v$major::\1/p" "$root/include/varnel/varnel.hpp" |
        sort -u >"$work/cxx-names"
    echo "varnel::v$major::library_version" >>"$work/cxx-names"
    echo "varnel::v$major::flag_options" >>"$work/cxx-names"
    sort -u -o "$work/cxx-names" "$work/cxx-names"
    while read -r name; do
        check "exported: $name" grep -qxF "$name" "$work/exported"
    done < <(cat "$work/c-names" "$work/cxx-names")
    # Anything else must be a C++ runtime artefact, never a library internal.
    sort -u "$work/c-names" "$work/cxx-names" >"$work/public"
    grep -vxF -f "$work/public" "$work/exported" | grep -v '^_init$\|^_fini$' >"$work/extra" || true
    check "only the public interface is exported (extra: $(tr '\n' ' ' <"$work/extra"))" \
        test ! -s "$work/extra"
}

# ------------------------------------------------------------------ examples

# Expected output of the two examples on examples/sample.md.
example_output() { # example_output <c|cpp> <file>
    local kind=$1 out=$2
    check "$out: not empty" test -s "$out"
    if [ "$kind" = c ]; then
        check "$out: relative link made absolute" contains "$out" 'href="https://example.org/docs/guide.html"'
        check "$out: root-relative link made absolute" contains "$out" 'href="https://example.org/about"'
        check "$out: relative image made absolute" contains "$out" 'src="https://example.org/docs/img/logo.png"'
        check "$out: foreign link gets nofollow" \
            contains "$out" 'href="https://elsewhere.example/tool" rel="nofollow"'
        check "$out: foreign autolink gets nofollow" \
            contains "$out" 'href="https://elsewhere.example/news" rel="nofollow"'
        check "$out: own site keeps its links followed" contains "$out" 'href="https://example.org/index.html">'
        check "$out: fragment link untouched" contains "$out" 'href="#notes">'
        check "$out: no rel on images" lacks "$out" '.png" rel='
        check "$out: footnote section" contains "$out" '<div class="footnotes">'
    else
        check "$out: title rendered" contains "$out" '<h1 class="title">Publishing notes</h1>'
        check "$out: header anchor (TOC)" contains "$out" '<a name="Publishing"></a>'
        check "$out: relative link as written" contains "$out" 'href="guide.html"'
        check "$out: footnote section" contains "$out" '<div class="footnotes">'
    fi
}

# Mail addresses are mangled into character references chosen at random:
# compare without them.
same_output() { cmp -s <(sed 's/&#[x0-9a-f]*;//g' "$1") <(sed 's/&#[x0-9a-f]*;//g' "$2"); }

linked_shared() { # linked_shared <program>: is libvarnel.so a dependency?
    readelf -d "$1" | grep -q 'NEEDED.*libvarnel\.so'
}

build_examples() { # build_examples <variant> <prefix> <static|shared> [cmake options...]
    local variant=$1 prefix=$2 linkage=$3
    shift 3
    local pc libdir kind dir exe out
    pc=$(find "$prefix" -name varnel.pc -path '*/pkgconfig/*' | head -n 1)
    libdir=$(dirname "$(dirname "$pc")")
    for kind in c cpp; do
        exe=convert-$kind
        # find_package
        dir=$work/example-$variant-$kind-cmake
        rm -rf "$dir"
        echo "== example $kind ($variant): find_package"
        if cmake -S "$root/examples/$kind" -B "$dir" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" \
            -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" "$@" \
            >"$dir.log" 2>&1 && cmake --build "$dir" >>"$dir.log" 2>&1; then
            pass
            out=$dir/out.html
            if [ "$kind" = c ]; then
                "$dir/$exe" https://example.org/docs/ "$sample" >"$out"
            else
                "$dir/$exe" "$sample" >"$out"
            fi
            example_output "$kind" "$out"
            if [ "$linkage" = shared ]; then
                check "$dir/$exe links libvarnel.so" linked_shared "$dir/$exe"
            else
                check "$dir/$exe links the static library" bash -c "! readelf -d '$dir/$exe' | grep -q libvarnel"
            fi
        else
            cat "$dir.log" >&2
            fail "example $kind ($variant) builds with find_package"
        fi

        # pkg-config and the example's Makefile
        dir=$work/example-$variant-$kind-make
        rm -rf "$dir"
        cp -r "$root/examples/$kind" "$dir"
        rm -f "$dir/$exe"
        echo "== example $kind ($variant): pkg-config"
        if PKG_CONFIG_PATH="$libdir/pkgconfig" make -C "$dir" CFLAGS="-O2 -Wall -Wextra -Werror" \
            CXXFLAGS="-O2 -Wall -Wextra -Werror" >"$dir.log" 2>&1; then
            pass
            out=$dir/out.html
            if [ "$kind" = c ]; then
                LD_LIBRARY_PATH="$libdir" "$dir/$exe" https://example.org/docs/ "$sample" >"$out"
            else
                LD_LIBRARY_PATH="$libdir" "$dir/$exe" "$sample" >"$out"
            fi
            example_output "$kind" "$out"
            check "$kind ($variant): pkg-config build gives the same output as find_package" \
                same_output "$out" "$work/example-$variant-$kind-cmake/out.html"
        else
            cat "$dir.log" >&2
            fail "example $kind ($variant) builds with pkg-config"
        fi
    done
}

# ------------------------------------------------------------- subproject

# A project that takes varnel in with add_subdirectory and links
# varnel::varnel, as it would link the installed package: the examples
# build and run, and varnel adds no tests and no install rules of its own.
subproject() {
    local dir=$work/subproject out
    rm -rf "$dir"
    mkdir -p "$dir/src"
    cat >"$dir/src/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(varnel_consumer LANGUAGES C CXX)
add_subdirectory("$root" varnel)
add_executable(convert-cpp "$root/examples/cpp/convert.cpp")
target_link_libraries(convert-cpp PRIVATE varnel::varnel)
add_executable(convert-c "$root/examples/c/convert.c")
target_link_libraries(convert-c PRIVATE varnel::varnel)
EOF
    echo "== subproject: add_subdirectory"
    if cmake -S "$dir/src" -B "$dir/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" \
        >"$dir.log" 2>&1 && cmake --build "$dir/build" -j "$jobs" >>"$dir.log" 2>&1; then
        pass
        out=$dir/out-cpp.html
        "$dir/build/convert-cpp" "$sample" >"$out"
        example_output cpp "$out"
        out=$dir/out-c.html
        "$dir/build/convert-c" https://example.org/docs/ "$sample" >"$out"
        example_output c "$out"
        check "subproject: no varnel tests configured" test ! -e "$dir/build/varnel/tests"
        cmake --install "$dir/build" --prefix "$dir/prefix" >>"$dir.log" 2>&1
        check "subproject: varnel installs nothing into the parent's prefix" test ! -e "$dir/prefix"
    else
        cat "$dir.log" >&2
        fail "a project using add_subdirectory and varnel::varnel builds"
    fi
}

# The line varnel(3) and the README give, exactly as written (no --static),
# and with --static, which must keep working; beside a shared library, a
# run path from pkg-config's libdir lets the program start on its own.
plain_line() { # plain_line <variant> <prefix> <static|shared>
    local variant=$1 prefix=$2 linkage=$3 pc libdir static exe
    pc=$(find "$prefix" -name varnel.pc -path '*/pkgconfig/*' | head -n 1)
    libdir=$(dirname "$(dirname "$pc")")
    for static in "" --static; do
        exe=$work/plain-$variant$static
        echo "== cc prog.c \$(pkg-config --cflags --libs ${static:+$static }varnel) ($variant)"
        if (cd "$root/examples/c" && export PKG_CONFIG_PATH="$libdir/pkgconfig" &&
            cc convert.c $(pkg-config --cflags --libs $static varnel) -o "$exe") >"$exe.log" 2>&1; then
            pass
            LD_LIBRARY_PATH="$libdir" "$exe" https://example.org/docs/ "$sample" >"$exe.html"
            check "$exe: same output as find_package" \
                same_output "$exe.html" "$work/example-$variant-c-cmake/out.html"
            if [ "$linkage" = shared ] && [ -z "$static" ]; then
                check "$exe links libvarnel.so" linked_shared "$exe"
            elif [ "$linkage" = static ]; then
                check "$exe links the static library" bash -c "! readelf -d '$exe' | grep -q libvarnel"
            fi
        else
            cat "$exe.log" >&2
            fail "cc prog.c \$(pkg-config --cflags --libs $static varnel) links ($variant)"
        fi
    done
    if [ "$linkage" = shared ]; then
        exe=$work/plain-$variant-rpath
        if (cd "$root/examples/c" && export PKG_CONFIG_PATH="$libdir/pkgconfig" &&
            cc convert.c $(pkg-config --cflags --libs varnel) \
                -Wl,-rpath,"$(pkg-config --variable=libdir varnel)" -o "$exe") >"$exe.log" 2>&1; then
            check "$exe starts without LD_LIBRARY_PATH" \
                sh -c "env -u LD_LIBRARY_PATH '$exe' https://example.org/docs/ '$sample' >/dev/null"
        else
            cat "$exe.log" >&2
            fail "cc with the run path from pkg-config links ($variant)"
        fi
    fi
}

# -------------------------------------------------------------------- Python

py=/usr/bin/python3

# Runs tools/check-python-package.py with <python> from a scratch folder, so
# that nothing of the source tree is importable.
python_package() { # python_package <what> <python> <site> <bindir> [--distribution]
    local what=$1 python=$2 site=$3 bindir=$4
    shift 4
    mkdir -p "$work/scratch"
    if (cd "$work/scratch" && "$python" "$root/tools/check-python-package.py" "$site" "$version" "$bindir" \
        "$sample" "$@"); then
        pass
    else
        fail "the Python package ($what)"
    fi
}

# The package from `cmake --install` of a build with -DVARNEL_PYTHON=ON:
# under a scratch prefix in PREFIX/lib/python3.X/site-packages (PYTHONPATH),
# under /usr/local in the folder Debian's python3 imports from unasked
# (staged with DESTDIR), and in a venv given as the prefix (its python
# imports it unasked).
python_cmake_install() { # python_cmake_install <build> <prefix>
    local build=$1 prefix=$2 site stage venv
    echo "== Python: cmake --install"
    site=$("$py" -c 'import sys, sysconfig; print(sysconfig.get_path("platlib", "posix_prefix",
        vars={"base": sys.argv[1], "platbase": sys.argv[1]}))' "$prefix")
    check "the package under $site" test -f "$site/varnel/__init__.py"
    PYTHONPATH=$site python_package "--prefix $prefix" "$py" "$site" "$prefix/bin"

    stage=$work/stage
    rm -rf "$stage"
    DESTDIR=$stage cmake --install "$build" --prefix /usr/local >"$work/stage.log"
    site=$("$py" -c 'import site; print(*[p for p in site.getsitepackages() if p.startswith("/usr/local/lib/")][:1])')
    check "DESTDIR install: the package in $site, where $py looks" test -f "$stage$site/varnel/__init__.py"
    PYTHONPATH=$stage$site python_package "DESTDIR=$stage, --prefix /usr/local" "$py" "$stage$site" "$prefix/bin"

    venv=$work/venv-cmake
    rm -rf "$venv"
    "$py" -m venv --without-pip --system-site-packages "$venv"
    cmake --install "$build" --prefix "$venv" >"$work/venv-cmake.log"
    site=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
    PYTHONPATH='' python_package "--prefix VENV" "$venv/bin/python" "$site" "$venv/bin"
}

# pip, as the README says, with Debian's setuptools and pybind11
# (--no-build-isolation) and --no-index: nothing may be downloaded.  The
# sources are copied first, so that the build starts clean and leaves the
# checkout alone; pip's configuration and PIP_* variables are set aside.
python_pip() { # python_pip <bindir of the programs to compare with>
    local bindir=$1 src=$work/pip-src venv wheel name
    echo "== Python: pip install ./python, pip wheel"
    rm -rf "$src" "$work/wheels"
    mkdir -p "$src"
    tar -C "$root" --exclude=./python/build --exclude='./python/*.egg-info' --exclude=__pycache__ \
        -cf - ./CMakeLists.txt ./cmake ./include ./lib ./python | tar -C "$src" -xf -
    for name in $(compgen -e | grep '^PIP_' || true); do unset "$name"; done
    export PIP_CONFIG_FILE=/dev/null PYTHONNOUSERSITE=1 VARNEL_BUILD_JOBS=$jobs
    unset PYTHONPATH

    venv=$work/venv-pip
    rm -rf "$venv"
    "$py" -m venv --system-site-packages "$venv"
    if (cd "$src" && "$venv/bin/python" -m pip install --no-index --no-build-isolation ./python) \
        >"$work/pip-install.log" 2>&1; then
        pass
        site=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
        python_package "pip install ./python" "$venv/bin/python" "$site" "$bindir" --distribution
    else
        cat "$work/pip-install.log" >&2
        fail "pip install --no-index --no-build-isolation ./python"
    fi

    if (cd "$src" && "$py" -m pip wheel --no-deps --no-build-isolation --no-index -w "$work/wheels" ./python) \
        >"$work/pip-wheel.log" 2>&1; then
        pass
        wheel=$(find "$work/wheels" -name "varnel-$version-*.whl" | head -n 1)
        check "pip wheel: varnel-$version-*.whl made" test -n "$wheel"
        venv=$work/venv-wheel
        rm -rf "$venv"
        "$py" -m venv --system-site-packages "$venv"
        if [ -n "$wheel" ] && "$venv/bin/python" -m pip install --no-index "$wheel" >"$work/pip-wheel-install.log" 2>&1; then
            site=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
            python_package "the wheel" "$venv/bin/python" "$site" "$bindir" --distribution
        else
            cat "$work/pip-wheel-install.log" >&2
            fail "pip install --no-index $wheel"
        fi
    else
        cat "$work/pip-wheel.log" >&2
        fail "pip wheel --no-deps --no-build-isolation --no-index ./python"
    fi
}

# ----------------------------------------------------------------- man pages

lint_man_pages() { # lint_man_pages <prefix>
    local prefix=$1 page log
    log=$work/mandoc.log
    # The pages refer to each other: index them so that those references resolve.
    makewhatis "$prefix/share/man" >/dev/null 2>&1 || true
    for page in "$prefix"/share/man/man1/leafsmith.1 "$prefix"/share/man/man1/inkpress.1 \
        "$prefix"/share/man/man1/quire.1 "$prefix"/share/man/man3/varnel.3; do
        MANPATH="$prefix/share/man" mandoc -Tlint -W style "$page" >"$log" 2>&1 || true
        # References to the system's own manuals depend on what the machine
        # has installed; everything else counts.
        grep -v 'referenced manual not found: Xr \(free\|malloc\) 3\|outdated mandoc.db' "$log" \
            >"$log.left" || true
        if [ -s "$log.left" ]; then
            cat "$log.left" >&2
            fail "mandoc -Tlint $page"
        else
            pass
        fi
        check "$page renders" sh -c "mandoc -Tutf8 '$page' >/dev/null"
        if command -v groff >/dev/null 2>&1; then
            groff -ww -z -mdoc "$page" >"$log" 2>&1 || true
            if [ -s "$log" ]; then
                cat "$log" >&2
                fail "groff -ww $page"
            else
                pass
            fi
        fi
    done
}

# ---------------------------------------------------------------------- run

python=()
# ensurepip is what python3-venv adds: venv makes no venv with pip without it.
python_modules=(pybind11 pip ensurepip setuptools wheel)
if "$py" -c 'import importlib.util, sys; sys.exit(not all(map(importlib.util.find_spec, sys.argv[1:])))' \
    "${python_modules[@]}" 2>/dev/null; then
    python=(-DVARNEL_PYTHON=ON -DPython_EXECUTABLE="$py")
elif [ "${CI:-}" = true ]; then
    echo "check-install.sh: $py lacks one of ${python_modules[*]}" >&2
    exit 1
else
    echo "== note: the Python package is not installed" \
        "(apt-get install python3-dev pybind11-dev python3-pybind11 python3-pip python3-venv)"
fi

install_variant static "${python[@]}"
installed_files "$work/prefix-static"
build_examples static "$work/prefix-static" static
plain_line static "$work/prefix-static" static
lint_man_pages "$work/prefix-static"

install_variant shared -DBUILD_SHARED_LIBS=ON
installed_files "$work/prefix-shared"
shared_library "$work/prefix-shared"
build_examples shared "$work/prefix-shared" shared
plain_line shared "$work/prefix-shared" shared
build_examples shared-forced-static "$work/prefix-shared" static -DVARNEL_STATIC=ON

subproject

if [ ${#python[@]} -gt 0 ]; then
    python_cmake_install "$work/build-static" "$work/prefix-static"
    python_pip "$work/prefix-static/bin"
fi

echo "check-install: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
