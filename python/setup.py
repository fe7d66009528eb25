"""Builds the varnel package with setuptools: the extension varnel._varnel
from the binding and the library's own sources (the list VARNEL_SOURCES of
the top-level CMakeLists.txt, and the version header CMake would generate),
so no installed library is needed."""

import pathlib
import re

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
CMAKE = (ROOT / "CMakeLists.txt").read_text()

VERSION = re.search(r"project\(varnel VERSION ([0-9.]+)", CMAKE).group(1)
LIBRARY = re.search(r"set\(VARNEL_SOURCES\s+([^)]*)\)", CMAKE).group(1).split()

# The generated header CMake makes from cmake/version.h.in.
GENERATED = HERE / "build" / "generated"
header = (ROOT / "cmake" / "version.h.in").read_text()
for name, value in zip(("MAJOR", "MINOR", "PATCH"), VERSION.split(".")):
    header = header.replace("@PROJECT_VERSION_%s@" % name, value)
header = header.replace("@PROJECT_VERSION@", VERSION)
# Rewritten only when the version changes: it is one of the extension's
# dependencies below.
VERSION_HEADER = GENERATED / "varnel" / "version.h"
if not VERSION_HEADER.exists() or VERSION_HEADER.read_text() != header:
    VERSION_HEADER.parent.mkdir(parents=True, exist_ok=True)
    VERSION_HEADER.write_text(header)

# The library's sources compile side by side, on every core unless
# VARNEL_BUILD_JOBS says how many.
ParallelCompile("VARNEL_BUILD_JOBS").install()

# A changed header rebuilds the extension, as a changed source does.
HEADERS = sorted(
    str(path.relative_to(ROOT)) for pattern in ("include/**/*.h*", "lib/**/*.hpp")
    for path in ROOT.glob(pattern)
)

extension = Pybind11Extension(
    "varnel._varnel",
    # Relative to this folder: setuptools refuses absolute source paths.
    ["src/module.cpp"] + ["../" + source for source in LIBRARY],
    include_dirs=["build/generated", "../include", "../lib"],
    depends=["build/generated/varnel/version.h"] + ["../" + header for header in HEADERS],
    cxx_std=20,
)

setup(
    version=VERSION,
    packages=["varnel", "varnel.dask"],
    package_data={"varnel": ["py.typed", "*.pyi"], "varnel.dask": ["*.pyi"]},
    ext_modules=[extension],
    cmdclass={"build_ext": build_ext},
    include_package_data=False,  # the sources outside this folder are no package data
    zip_safe=False,
)
