"""varnel.dask: a tree converted on a LocalCluster of two worker processes
on the loopback interface gives the pages the single-file programs write."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from conftest import BINARY_DIR, SEED, corpus_documents, run_program

distributed = pytest.importorskip("distributed")

# Debian's tornado warns about a call distributed makes; nothing of ours.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

import varnel  # noqa: E402
from varnel.dask import convert_tree, find_sources  # noqa: E402


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address=None
    )
    client = distributed.Client(cluster)
    yield client
    client.close()
    cluster.close()


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    """A source tree: a corpus subset in folders, the other two endings, a
    link to a file, and what must be left out (hidden names, other endings)."""
    root = tmp_path_factory.mktemp("src")
    sources = []
    for index, path in enumerate(corpus_documents(every=25)):
        target = root / ("part%d" % (index % 3)) / ("deep" if index % 2 else "") / path.name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(path, target)
        sources.append(target)
    (root / "notes.markdown").write_text("Notes *here*, mail <a@example.org>.\n")
    (root / "part0" / "plain.text").write_text("% Title\n% Me\n% Today\n\nPlain `text`.\n")
    (root / "linked.md").symlink_to(sources[0])
    sources += [root / "notes.markdown", root / "part0" / "plain.text", root / "linked.md"]
    (root / ".hidden.md").write_text("hidden\n")
    (root / ".hidden").mkdir()
    (root / ".hidden" / "inside.md").write_text("hidden\n")
    (root / "image.png").write_bytes(b"\x89PNG")
    (root / "readme.txt").write_text("not markdown\n")
    return root, sorted(sources)


def page_name(src, dst, source):
    relative = source.relative_to(src)
    return dst / relative.with_suffix(".html")


def test_find_sources_selects_and_names_as_the_batch_program(tree, tmp_path):
    src, sources = tree
    dst = tmp_path / "out"
    pairs, failed = find_sources(src, dst)
    assert failed == {}
    assert sorted(pathlib.Path(s) for s, _ in pairs) == sources
    for source, page in pairs:
        assert pathlib.Path(page) == page_name(src, dst, pathlib.Path(source))
    # A file operand: its page is its name below the destination.
    assert find_sources(sources[0], dst) == ([(str(sources[0]), str(dst / (sources[0].stem + ".html")))], {})
    # The destination inside the source tree is never walked into.
    inside = src / "part1" / "pages"
    inside.mkdir()
    (inside / "old.md").write_text("x\n")
    try:
        assert all("pages" not in s for s, _ in find_sources(src, inside)[0])
    finally:
        shutil.rmtree(inside)


def test_find_sources_links_loops_collisions(tmp_path):
    src, dst = tmp_path / "src", tmp_path / "out"
    (src / "a" / "b").mkdir(parents=True)
    (src / "a" / "b" / "deep.md").write_text("x\n")
    (src / "a" / "up").symlink_to("..")  # a loop: a/up is src
    (src / "linked").symlink_to("a/b")  # a folder reached twice: pages in both places
    (src / "same.md").write_text("x\n")
    (src / "same.text").write_text("x\n")  # the same page as same.md
    (src / "gone.md").symlink_to("nowhere")
    pairs, failed = find_sources(src, dst)
    assert [(pathlib.Path(s).relative_to(src).as_posix(), pathlib.Path(p).relative_to(dst).as_posix())
            for s, p in pairs] == [
        ("same.md", "same.html"),
        ("a/b/deep.md", "a/b/deep.html"),
        ("linked/deep.md", "linked/deep.html"),
    ]
    assert failed == {
        str(src / "gone.md"): "No such file or directory",
        str(src / "same.text"): "its page %s is made from %s" % (dst / "same.html", src / "same.md"),
    }


def test_html4_pages_equal_inkpresss(client, tree, tmp_path, inkpress):
    src, sources = tree
    dst = tmp_path / "html4"
    options = dict(css=["site.css"], header=["<meta name=robots content=none>"], footer=["<hr>"])
    result = convert_tree(src, dst, client=client, seed=SEED, **options)
    assert result["failed"] == {}
    assert result["files"] == len(sources)
    assert result["bytes"] == sum(s.stat().st_size for s in sources)
    written = sorted(p for p in dst.rglob("*") if p.is_file())
    assert written == sorted(page_name(src, dst, s) for s in sources)  # no temporary files left
    arguments = ["-css", "site.css", "-header", "<meta name=robots content=none>", "-footer", "<hr>"]
    for source in sources:
        expected = tmp_path / "expected.html"
        run_program([inkpress, *arguments, str(source), str(expected)])
        assert page_name(src, dst, source).read_bytes() == expected.read_bytes(), source


def test_xhtml_pages_equal_leafsmiths(client, tree, tmp_path, leafsmith, monkeypatch):
    src, sources = tree
    dst = tmp_path / "xhtml"
    flags = varnel.flags_from_keywords("toc,footnotes,autolink")
    monkeypatch.setenv("SOURCE_DATE_EPOCH", str(SEED))  # the seed taken from the environment
    result = convert_tree(src, dst, client=client, flags=flags, page="xhtml")
    assert (result["files"], result["failed"]) == (len(sources), {})
    for source in sources:
        expected = run_program([leafsmith, "-f", "toc,footnotes,autolink", str(source)])
        assert page_name(src, dst, source).read_bytes() == expected, source


def test_failures_are_reported_and_the_rest_converted(client, tree, tmp_path):
    src, sources = tree
    dst = tmp_path / "blocked"
    dst.mkdir()
    (dst / "part0").write_text("a file where a folder should be\n")
    result = convert_tree(src, dst, client=client, seed=SEED)
    blocked = [s for s in sources if s.relative_to(src).parts[0] == "part0"]
    assert blocked
    assert sorted(result["failed"]) == sorted(str(s) for s in blocked)
    assert all(reason for reason in result["failed"].values())
    assert result["files"] == len(sources) - len(blocked)
    with pytest.raises(ValueError):
        convert_tree(src, dst, client=client, page="pdf")
    with pytest.raises(FileNotFoundError):
        convert_tree(tmp_path / "missing", dst, client=client)


def test_pages_and_names_equal_the_batch_programs(client, tree, tmp_path):
    quire = BINARY_DIR / "quire"
    if not quire.exists():
        pytest.skip("quire is not built")
    src, sources = tree
    ours, theirs = tmp_path / "ours", tmp_path / "theirs"
    options = ["-css", "s.css", "-footer", "<hr>"]
    run_program([str(quire), "-q", "-o", str(theirs), *options, str(src)])
    result = convert_tree(src, ours, client=client, seed=SEED, css=["s.css"], footer=["<hr>"])
    assert result["failed"] == {}
    found = lambda root: {p.relative_to(root): p.read_bytes() for p in root.rglob("*") if p.is_file()}
    assert found(ours) == found(theirs)


def run_module(args, **kwargs):
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(SEED))
    env.pop("MARKDOWN_FLAGS", None)
    return subprocess.run([sys.executable, "-m", "varnel.dask", *args], capture_output=True, text=True, env=env, **kwargs)


def test_command_line_on_a_scheduler_and_on_its_own_cluster(client, tree, tmp_path, leafsmith):
    src, sources = tree
    address = client.scheduler.address
    done = run_module([str(src), str(tmp_path / "a"), "--scheduler", address, "--page", "xhtml", "-f", "toc", "-q"])
    assert done.returncode == 0, done.stderr
    assert done.stderr.startswith("varnel.dask: %d pages, " % len(sources)), done.stderr
    assert done.stderr.rstrip().endswith("(0 failed)")
    expected = run_program([leafsmith, "-f", "toc", str(sources[-1])])
    assert page_name(src, tmp_path / "a", sources[-1]).read_bytes() == expected

    # A cluster of its own, with the progress bar.
    small = tmp_path / "small"
    small.mkdir()
    shutil.copyfile(sources[0], small / "one.md")
    done = run_module([str(small), str(tmp_path / "b"), "--workers", "1"], timeout=120)
    assert done.returncode == 0, done.stderr
    assert "100% Completed" in done.stdout
    assert "varnel.dask: 1 pages, " in done.stderr
    assert (tmp_path / "b" / "one.html").read_bytes() == varnel.page_html4(sources[0].read_bytes(), seed=SEED)

    # Usage errors exit with 2, failures with 1.
    assert run_module([str(small)]).returncode == 2
    assert run_module([str(small), str(tmp_path / "c"), "--page", "pdf"]).returncode == 2
    done = run_module([str(tmp_path / "missing"), str(tmp_path / "c"), "--scheduler", address])
    assert done.returncode == 1 and "missing" in done.stderr
