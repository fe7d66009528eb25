"""The varnel module: the same bytes as the programs, str and bytes, hooks,
errors and threads."""

import ast
import concurrent.futures
import pathlib
import subprocess
import sys
import textwrap
import threading

import pytest

import varnel
from conftest import SEED, run_program
from varnel import Flags

# Flag words the outputs are compared under: the defaults and mixes that
# switch on or off most of what a document can contain.
FLAG_WORDS = [
    0,
    Flags.TOC | Flags.FOOTNOTE | Flags.AUTOLINK,
    Flags.NO_HTML | Flags.SAFELINK | Flags.NO_PANTS | Flags.NO_HEADER,
    Flags.STRICT | Flags.CDATA,
    Flags.NO_STYLE | Flags.NO_TABLES | Flags.NO_EXT | Flags.VNL_1_COMPAT | Flags.NO_DLIST,
    Flags.FENCED_CODE | Flags.FRONT_MATTER | Flags.TOC,
]


def body_of(page):
    """The body of a leafsmith page, without the newline the writer adds."""
    start = page.index(b"<body>\n") + len(b"<body>\n")
    end = page.rindex(b"\n</body>\n</html>\n")
    return page[start:end]


def map_threads(fn, items, threads=8):
    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        return list(pool.map(fn, items))


# ------------------------------------------------------------ the programs' bytes


@pytest.mark.parametrize("flags", FLAG_WORDS, ids=lambda f: "0x%x" % f)
def test_page_and_body_are_leafsmiths(leafsmith, documents, flags):
    expected = map_threads(lambda doc: run_program([leafsmith, "-F", str(int(flags)), str(doc[0])]), documents)
    for (path, text), page in zip(documents, expected):
        assert varnel.page(text, flags, seed=SEED) == page, path
        body = varnel.markdown(text, flags, seed=SEED)
        if flags & Flags.CDATA:
            body = varnel.escape_xml(body)
        assert body == body_of(page), path


def test_html4_page_is_inkpresss(inkpress, documents, tmp_path):
    options = ["-css", "a.css", "-css", "b&c.css", "-header", "<meta name=x>", "-footer", "<hr>"]

    def convert(item):
        index, (path, text) = item
        out = tmp_path / ("%d.html" % index)
        run_program([inkpress, *options, str(path), str(out)])
        return out.read_bytes()

    expected = map_threads(convert, list(enumerate(documents)))
    for (path, text), page in zip(documents, expected):
        got = varnel.page_html4(
            text, css=["a.css", "b&c.css"], header=["<meta name=x>"], footer=["<hr>"], seed=SEED
        )
        assert got == page, path


def test_document_parts(leafsmith):
    text = "% The *title*\n% An Author\n% 2024-01-01\n<style>p {}</style>\n\nSome *text*.\n"
    doc = varnel.Document(text)
    assert doc.title == "The *title*"
    assert doc.author == "An Author"
    assert doc.date == "2024-01-01"
    assert doc.styles == "<style>p {}</style>\n"
    assert doc.html == varnel.markdown(text)
    assert doc.flags == 0
    page = run_program([leafsmith], stdin=text.encode())
    assert b"<title>The *title*</title>\n" + doc.styles.encode() + b"</head>" in page
    bare = varnel.Document(b"no title block\n", Flags.TOC)
    assert (bare.title, bare.author, bare.date, bare.styles) == (None, None, None, b"")
    assert bare.flags == Flags.TOC


def test_line_rendering_and_escaping():
    cases = [
        ("*hi*", 0, "<em>hi</em>"),
        ("", 0, ""),
        ('"quoted" -- text', 0, "&ldquo;quoted&rdquo; &ndash; text"),
        ('"quoted"', Flags.NO_PANTS, '"quoted"'),
        ("[a](b)", Flags.NO_LINKS, "[a](b)"),
    ]
    for text, flags, html in cases:
        assert varnel.line(text, flags) == html, text
        assert varnel.line(text.encode(), flags) == html.encode(), text
    assert varnel.escape_xml("a<b>&\"'") == "a&lt;b&gt;&amp;&quot;&apos;"
    assert varnel.escape_xml(b"") == b""


def test_flags_and_keywords(leafsmith):
    assert Flags.TOC == 0x1000 and Flags.FOOTNOTE == 0x200000 and Flags.NO_LINKS == 1
    assert varnel.flags_from_keywords("toc,footnotes") == Flags.TOC | Flags.FOOTNOTE
    assert isinstance(varnel.flags_from_keywords(""), Flags)
    assert varnel.flags_from_keywords("notoc", start=Flags.TOC | 4) == 4
    assert varnel.flags_from_keywords("NoImage,+links,-html") == Flags.NO_IMAGE | Flags.NO_HTML
    # The same word as leafsmith's -f makes of the same list (its -VV listing).
    for keywords in ["toc,footnotes", "nohtml,-style,+autolink", "strict,relax,1.0", ",,cdata,"]:
        word = varnel.flags_from_keywords(keywords)
        assert run_program([leafsmith, "-VV", "-f", keywords]) == run_program([leafsmith, "-VV", "-F", str(int(word))])
    with pytest.raises(ValueError, match=r"unknown option <toc,bogus>"):
        varnel.flags_from_keywords("toc,bogus")


def test_every_keyword_bit_is_a_named_flag(leafsmith):
    listing = subprocess.run([leafsmith, "-f", "?"], capture_output=True, text=True).stderr
    keywords = [line.split(":")[0].strip() for line in listing.splitlines() if ":" in line]
    assert "toc" in keywords
    named = {int(f) for f in Flags}
    for keyword in keywords:
        # Switching a keyword on sets its bit, or clears it for an inverted one.
        bit = varnel.flags_from_keywords(keyword) | (~varnel.flags_from_keywords(keyword, 0xFFFFFFFF) & 0xFFFFFFFF)
        assert bit in named, keyword


def test_version(leafsmith):
    version = run_program([leafsmith, "-V"]).decode().split()[-1]
    assert varnel.__version__ == varnel._varnel.library_version.split()[0]
    assert varnel._varnel.library_version.startswith(varnel.__version__)
    assert version in varnel._varnel.library_version


def test_stub_and_docstrings_cover_every_name():
    stub = pathlib.Path(varnel.__file__).with_suffix(".pyi")
    tree = ast.parse(stub.read_text())
    declared = {node.name for node in tree.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    declared |= {t.id for node in tree.body if isinstance(node, ast.AnnAssign) for t in [node.target]}
    assert set(varnel.__all__) <= declared
    flags_stub = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "Flags")
    stub_flags = {t.id: ast.literal_eval(n.value) for n in flags_stub.body if isinstance(n, ast.Assign) for t in n.targets}
    assert stub_flags == {f.name: f.value for f in Flags}
    for name in varnel.__all__:
        if name != "__version__":
            assert getattr(varnel, name).__doc__, name
    for name in ["html", "title", "author", "date", "styles", "flags"]:
        assert getattr(varnel.Document, name).__doc__, name


def test_the_cluster_module_has_a_stub_and_docstrings():
    dask = pytest.importorskip("varnel.dask")
    stub = ast.parse(pathlib.Path(dask.__file__).with_suffix(".pyi").read_text())
    declared = {node.name for node in stub.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    declared |= {node.target.id for node in stub.body if isinstance(node, ast.AnnAssign)}
    assert set(dask.__all__) <= declared
    assert all(getattr(dask, name).__doc__ for name in dask.__all__ if callable(getattr(dask, name)))


# ------------------------------------------------------------ str and bytes


def test_str_in_str_out_bytes_in_bytes_out():
    text = "Ein *Gruß* aus Köln — ✓\n\n| a | b |\n|---|---|\n| ä | ß |\n"
    as_str = varnel.markdown(text)
    as_bytes = varnel.markdown(text.encode())
    assert isinstance(as_str, str) and isinstance(as_bytes, bytes)
    assert as_str.encode() == as_bytes
    assert "Gruß" in as_str
    assert isinstance(varnel.page(text), str) and isinstance(varnel.page(text.encode()), bytes)
    assert varnel.Document(text).title is None


def test_bytes_that_are_not_utf8_survive():
    raw = b"caf\xe9 *x\xff\xfey*\n"
    html = varnel.markdown(raw)
    assert html == b"<p>caf\xe9 <em>x\xff\xfey</em></p>"
    # A str made with surrogateescape converts to the same bytes and back.
    text = raw.decode("utf-8", "surrogateescape")
    assert varnel.markdown(text).encode("utf-8", "surrogateescape") == html


def test_nul_and_control_bytes_are_ordinary_input():
    assert varnel.markdown(b"a\x00b\x01c") == b"<p>abc</p>"
    assert varnel.markdown("a\x00b") == "<p>ab</p>"


# ------------------------------------------------------------ hooks

LINKS = "[one](http://a.example/x) ![two](img.png) <http://b.example/> [id](id:anchor)\n"


def test_url_hook_rewrites_link_and_image_targets():
    seen = []

    def hook(target):
        seen.append(target)
        return None if "b.example" in target else "/proxy?" + target

    html = varnel.markdown(LINKS, url_hook=hook)
    assert '<a href="/proxy?http://a.example/x">one</a>' in html
    assert '<img src="/proxy?img.png"' in html
    assert '<a href="http://b.example/">' in html
    assert seen == ["http://a.example/x", "img.png", "http://b.example/"]
    assert all(isinstance(t, str) for t in seen)


def test_attribute_hook_adds_attributes_and_bytes_documents_get_bytes():
    seen = []

    def hook(target):
        seen.append(target)
        return b'rel="nofollow"' if target.startswith(b"http") else None

    html = varnel.markdown(LINKS.encode(), attribute_hook=hook)
    assert b'<a href="http://a.example/x" rel="nofollow">one</a>' in html
    assert b'<span id="anchor">id</span>' in html
    assert seen == [b"http://a.example/x", b"img.png", b"http://b.example/", b"id:anchor"]


def test_hooks_on_document_and_page():
    doc = varnel.Document(LINKS, url_hook=lambda t: t.upper())
    assert 'href="HTTP://A.EXAMPLE/X"' in doc.html
    page = varnel.page(LINKS, attribute_hook=lambda t: 'class="x"')
    assert '<a href="http://a.example/x" class="x">one</a>' in page


def test_a_hook_that_raises_stops_the_hooks_and_raises_to_the_caller():
    calls = []

    def hook(target):
        calls.append(target)
        raise KeyError(target)

    for convert in (varnel.markdown, varnel.page, varnel.Document):
        calls.clear()
        with pytest.raises(KeyError, match="a.example"):
            convert(LINKS, url_hook=hook)
        assert calls == ["http://a.example/x"]  # not called again after raising


def test_a_hook_may_convert_documents_itself():
    inner = "Some *emphasis*, a [link](http://c.example/) and <x@example.org>.\n\n" * 50

    def hook(target):
        varnel.markdown(inner, Flags.TOC, seed=2)
        return None

    assert varnel.markdown(LINKS * 50, seed=1, url_hook=hook) == varnel.markdown(LINKS * 50, seed=1)


def test_hook_results_of_the_wrong_kind():
    with pytest.raises(TypeError, match="hook's result must be str or bytes"):
        varnel.markdown(LINKS, url_hook=lambda t: 42)
    with pytest.raises(ValueError, match="NUL"):
        varnel.markdown(LINKS, attribute_hook=lambda t: "a\0b")
    with pytest.raises(TypeError, match="url_hook must be callable"):
        varnel.markdown(LINKS, url_hook="not callable")


def test_note_prefix_and_seed():
    text = "A note[^1].\n\n[^1]: The note.\n"
    html = varnel.markdown(text, Flags.FOOTNOTE, note_prefix="x")
    assert 'id="xref:1"' in html and '<li id="x:1">' in html
    assert 'id="fnref:1"' in varnel.markdown(text, Flags.FOOTNOTE)
    mail = "Write to <someone@example.org>.\n" * 20
    first = varnel.markdown(mail, seed=7)
    assert all(varnel.markdown(mail, seed=7) == first for _ in range(5))
    assert varnel.markdown(mail, seed=8) != first


# ------------------------------------------------------------ errors


@pytest.mark.parametrize(
    "call",
    [
        lambda: varnel.markdown(42),
        lambda: varnel.markdown(bytearray(b"x")),
        lambda: varnel.markdown(None),
        lambda: varnel.markdown("x", "toc"),
        lambda: varnel.markdown("x", 1.0),
        lambda: varnel.page(["x"]),
        lambda: varnel.line(3),
        lambda: varnel.escape_xml(3),
        lambda: varnel.Document(3),
        lambda: varnel.markdown("x", note_prefix=3),
        lambda: varnel.markdown("x", seed="1"),
        lambda: varnel.flags_from_keywords(b"toc"),
    ],
)
def test_wrong_types_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_flags_must_fit_in_32_bits():
    assert varnel.markdown("x", 0xFFFFFFFF) == varnel.markdown("x", -1)
    with pytest.raises(ValueError):
        varnel.markdown("x", 2**32)
    with pytest.raises(ValueError):
        varnel.markdown("x", -(2**31) - 1)


def test_out_of_memory_raises_memory_error():
    # Under a small address-space limit a large document cannot be
    # converted; the conversion must fail with MemoryError, not crash.
    script = textwrap.dedent(
        """
        import resource, varnel
        text = b"word *emphasis* [link](http://example.org)\\n\\n" * (8 << 20)
        with open("/proc/self/statm") as f:
            mapped = int(f.read().split()[0]) * resource.getpagesize()
        # Far less room than converting the text needs.
        resource.setrlimit(resource.RLIMIT_AS, (mapped + (256 << 20),) * 2)
        for convert in (varnel.markdown, varnel.page, varnel.Document):
            try:
                convert(text)
            except MemoryError:
                print("MemoryError")
        print(len(varnel.markdown(b"*still working*")))
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["MemoryError"] * 3 + ["29"]


# ------------------------------------------------------------ threads


def test_threads_convert_alike(documents):
    docs = [text for _, text in documents]
    words = [0, Flags.TOC | Flags.FOOTNOTE | Flags.AUTOLINK]
    jobs = [(text, flags) for text in docs for flags in words] * 3
    baseline = {(text, flags): varnel.markdown(text, flags, seed=SEED) for text, flags in jobs}
    barrier = threading.Barrier(8)

    def convert(job):
        return varnel.markdown(job[0], job[1], seed=SEED)

    def start_together(job):
        barrier.wait()
        return convert(job)

    assert map_threads(start_together, jobs[:8]) == [baseline[j] for j in jobs[:8]]
    assert map_threads(convert, jobs) == [baseline[j] for j in jobs]


def test_hooks_on_many_threads():
    def convert(n):
        tag = "t%d" % n
        html = varnel.markdown(LINKS * 20, url_hook=lambda t: tag + t, attribute_hook=lambda t: 'data-n="%d"' % n)
        return html.count('href="' + tag), html.count('data-n="%d"' % n)

    assert map_threads(convert, range(64)) == [(40, 80)] * 64
