"""Uses an installed varnel package as a user would: checks that it is the
copy in SITE (not a build tree or another install), that its version is the
library's, that the type stubs and py.typed came with it, and that its pages
are byte for byte those of the installed programs; with Dask there, also
converts a small tree with `python -m varnel.dask`.  Run from outside the
source tree by tools/check-install.sh, with the interpreter under test.

Usage: python check-python-package.py SITE VERSION BINDIR SAMPLE [--distribution]
  SITE     the folder the package must be imported from
  VERSION  the library's version (project(VERSION) of CMakeLists.txt)
  BINDIR   the folder of the installed leafsmith and inkpress
  SAMPLE   a Markdown file to convert
  --distribution  also check the installed distribution's metadata (pip)
Prints one line per failed check; exits 1 when one failed.
"""

import ast
import importlib.metadata
import importlib.util
import os
import pathlib
import subprocess
import sys
import tempfile

SEED = 1700000000
failed = []


def check(what, ok):
    if not ok:
        failed.append(what)
        print("FAIL: %s" % what, file=sys.stderr)


def program(bindir, name, data, *args):
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(SEED))
    run = subprocess.run([str(bindir / name), *args], input=data, stdout=subprocess.PIPE, env=env, check=True)
    return run.stdout


def main(argv):
    distribution = "--distribution" in argv
    argv = [arg for arg in argv if arg != "--distribution"]
    if len(argv) != 4:
        sys.exit(__doc__)
    site, version, bindir, sample = pathlib.Path(argv[0]).resolve(), argv[1], pathlib.Path(argv[2]), argv[3]

    import varnel
    from varnel import _varnel

    where = pathlib.Path(varnel.__file__).resolve()
    check("varnel imported from %s, not from %s" % (site, where), where == site / "varnel" / "__init__.py")
    extension = pathlib.Path(_varnel.__file__).resolve()
    check("the extension beside the package (%s)" % extension, extension.parent == where.parent)
    check("varnel.__version__ %r is %r" % (varnel.__version__, version), varnel.__version__ == version)
    library = _varnel.library_version
    check("library_version %r starts with %r" % (library, version), library.split()[0] == version)
    if distribution:
        try:
            installed, files = importlib.metadata.version("varnel"), importlib.metadata.files("varnel") or ()
        except importlib.metadata.PackageNotFoundError:
            installed, files = None, ()
        check("distribution version %r is %r" % (installed, version), installed == version)
        files = {str(name) for name in files}
        for name in ("varnel/py.typed", "varnel/__init__.pyi", "varnel/dask/__init__.pyi"):
            check("%s recorded in the distribution" % name, name in files)

    for name in ("py.typed", "__init__.pyi", "dask/__init__.pyi"):
        check("varnel/%s installed" % name, (site / "varnel" / name).is_file())
    stub = site / "varnel" / "__init__.pyi"
    declared = set()
    for node in ast.parse(stub.read_text() if stub.is_file() else "").body:
        targets = node.targets if isinstance(node, ast.Assign) else [getattr(node, "target", node)]
        declared.update(getattr(target, "id", getattr(target, "name", None)) for target in targets)
        if isinstance(node, ast.ImportFrom):
            declared.update(alias.asname or alias.name for alias in node.names)
    for name in varnel.__all__:
        check("the stub declares %s" % name, name in declared)

    text = pathlib.Path(sample).read_bytes()
    check("markdown converts str", varnel.markdown("Some *text*") == "<p>Some <em>text</em></p>")
    xhtml, html4 = program(bindir, "leafsmith", text), program(bindir, "inkpress", text)
    check("page is leafsmith's, byte for byte", varnel.page(text, seed=SEED) == xhtml)
    check("page_html4 is inkpress's, byte for byte", varnel.page_html4(text, seed=SEED) == html4)

    if importlib.util.find_spec("dask") and importlib.util.find_spec("distributed"):
        import varnel.dask

        dask = pathlib.Path(varnel.dask.__file__).resolve().parent
        check("varnel.dask from the same package (%s)" % dask, dask == where.parent / "dask")
        with tempfile.TemporaryDirectory() as scratch:
            src, dst = pathlib.Path(scratch, "docs"), pathlib.Path(scratch, "site")
            (src / "notes").mkdir(parents=True)
            (src / "notes" / "sample.md").write_bytes(text)
            env = dict(os.environ, SOURCE_DATE_EPOCH=str(SEED))
            command = [sys.executable, "-m", "varnel.dask", str(src), str(dst), "--workers", "1", "-q"]
            run = subprocess.run(
                command + ["--page", "xhtml"], cwd=scratch, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT
            )
            said = run.stdout.decode(errors="replace").strip()
            check("python -m varnel.dask runs (%s)" % said, run.returncode == 0)
            page = dst / "notes" / "sample.html"
            check("python -m varnel.dask writes leafsmith's page", page.is_file() and page.read_bytes() == xhtml)
    else:
        print("note: dask or distributed missing, varnel.dask not tried", file=sys.stderr)

    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
