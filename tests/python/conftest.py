"""Shared fixtures of the Python package tests: the programs built beside the
package, and the Markdown documents the outputs are compared on.

Run by CTest (python.module, python.dask), which sets PYTHONPATH to the
build tree's python/ folder and VARNEL_BINARY_DIR / VARNEL_SOURCE_DIR.
"""

import os
import pathlib
import subprocess

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("VARNEL_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
BINARY_DIR = pathlib.Path(os.environ.get("VARNEL_BINARY_DIR", SOURCE_DIR / "build"))
# The real-world corpus beside the checkout; VARNEL_CORPUS names another place.
CORPUS_DIR = pathlib.Path(os.environ.get("VARNEL_CORPUS") or SOURCE_DIR.parent / "shared" / "corpus" / "docs")

# The mangling seed the comparisons run under (SOURCE_DATE_EPOCH for the programs).
SEED = 1700000000


def corpus_documents(every=9):
    """A spread of real documents: every ninth corpus file in path order and
    the largest few, or the repository's own Markdown files when the corpus
    is not beside the checkout."""
    if CORPUS_DIR.is_dir():
        files = sorted(CORPUS_DIR.rglob("*.md"))
        largest = sorted(files, key=lambda p: p.stat().st_size)[-3:]
        return sorted(set(files[::every]) | set(largest))
    files = sorted((SOURCE_DIR / "tests" / "validity").glob("*.md"))
    return files + [SOURCE_DIR / "examples" / "sample.md", SOURCE_DIR / "README.md"]


def program(name):
    path = BINARY_DIR / name
    if not path.exists():
        pytest.skip("%s is not built in %s" % (name, BINARY_DIR))
    return str(path)


def run_program(args, stdin=None, seed=SEED, cwd=None):
    """Runs a program under SOURCE_DATE_EPOCH=seed; its standard output as bytes."""
    env = dict(os.environ)
    env.pop("MARKDOWN_FLAGS", None)
    env["SOURCE_DATE_EPOCH"] = str(seed)
    done = subprocess.run(args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=cwd)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    return done.stdout


@pytest.fixture(scope="session")
def leafsmith():
    return program("leafsmith")


@pytest.fixture(scope="session")
def inkpress():
    return program("inkpress")


@pytest.fixture(scope="session")
def documents():
    return [(path, path.read_bytes()) for path in corpus_documents()]
