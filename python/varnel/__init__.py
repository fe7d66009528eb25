"""Markdown to HTML with the varnel library.

    >>> import varnel
    >>> varnel.markdown("Hello *world*")
    '<p>Hello <em>world</em></p>'
    >>> varnel.markdown(b"Hello", varnel.Flags.TOC)
    b'<p>Hello</p>'

str in gives str out, bytes in gives bytes out.  Conversions release the
interpreter's lock, so threads convert documents in parallel.
varnel.dask converts a whole tree of files on a Dask cluster.
"""

import enum as _enum

from . import _varnel
from ._varnel import Document, escape_xml, line, markdown, page, page_html4

__all__ = [
    "Document",
    "Flags",
    "escape_xml",
    "flags_from_keywords",
    "line",
    "markdown",
    "page",
    "page_html4",
    "__version__",
]

#: The library's version ("2.1.6"); _varnel.library_version is the full text.
__version__ = _varnel.library_version.split()[0]


def _make_flags():
    flags = _enum.IntFlag("Flags", [(name, value) for name, value, _ in _varnel.FLAGS], module=__name__)
    flags.__doc__ = "The bits of the flag word, one per feature switch:\n\n" + "\n".join(
        "    %s (0x%08x): %s" % (name, value, doc) for name, value, doc in _varnel.FLAGS
    )
    return flags


Flags = _make_flags()


def flags_from_keywords(keywords, start=0):
    """The flag word leafsmith's ``-f KEYWORDS`` makes of ``start``.

    ``keywords`` is a comma-separated list such as ``"toc,footnotes,nohtml"``;
    ``+`` or no prefix switches a feature on, ``-`` or ``no`` off, case does not
    matter (``leafsmith -f '?'`` lists the keywords).  Returns a Flags value.
    An unknown keyword raises ValueError.
    """
    if not isinstance(keywords, str):
        raise TypeError("keywords must be str, not %s" % type(keywords).__name__)
    flags, ok = _varnel.apply_keywords(keywords, start)
    if not ok:
        raise ValueError("unknown option <%s>" % keywords)
    return Flags(flags)
