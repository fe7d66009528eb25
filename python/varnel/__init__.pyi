# Type stub of the varnel package: every name it exports.
import enum
from typing import Callable, Generic, Iterable, Optional, TypeVar, Union

__version__: str
__all__: list[str]

_Text = TypeVar("_Text", str, bytes)
# A link hook gets the element's target (str for a str document, bytes for
# bytes) and returns a replacement (str or bytes), or None for no change.
_Hook = Optional[Callable[[_Text], Union[str, bytes, None]]]

class Flags(enum.IntFlag):
    """The bits of the flag word, one per feature switch."""

    NO_LINKS = 0x00000001
    NO_IMAGE = 0x00000002
    NO_PANTS = 0x00000004
    NO_HTML = 0x00000008
    STRICT = 0x00000010
    TAGTEXT = 0x00000020
    NO_EXT = 0x00000040
    CDATA = 0x00000080
    NO_SUPERSCRIPT = 0x00000100
    NO_RELAXED = 0x00000200
    NO_TABLES = 0x00000400
    NO_STRIKETHROUGH = 0x00000800
    TOC = 0x00001000
    VNL_1_COMPAT = 0x00002000
    AUTOLINK = 0x00004000
    SAFELINK = 0x00008000
    NO_HEADER = 0x00010000
    TABSTOP = 0x00020000
    NO_DIVQUOTE = 0x00040000
    NO_ALPHALIST = 0x00080000
    NO_DLIST = 0x00100000
    FOOTNOTE = 0x00200000
    NO_STYLE = 0x00400000
    FENCED_CODE = 0x00800000
    FRONT_MATTER = 0x01000000

def markdown(
    text: _Text,
    flags: int = 0,
    *,
    url_hook: _Hook[_Text] = None,
    attribute_hook: _Hook[_Text] = None,
    note_prefix: Union[str, bytes, None] = None,
    seed: Optional[int] = None,
) -> _Text:
    """The HTML body of a Markdown document (str in, str out; bytes in, bytes out)."""

def page(
    text: _Text,
    flags: int = 0,
    *,
    url_hook: _Hook[_Text] = None,
    attribute_hook: _Hook[_Text] = None,
    note_prefix: Union[str, bytes, None] = None,
    seed: Optional[int] = None,
) -> _Text:
    """The XHTML page leafsmith writes for the document."""

def page_html4(
    text: _Text,
    flags: int = 0,
    *,
    css: Iterable[str] = (),
    header: Iterable[str] = (),
    footer: Iterable[str] = (),
    url_hook: _Hook[_Text] = None,
    attribute_hook: _Hook[_Text] = None,
    note_prefix: Union[str, bytes, None] = None,
    seed: Optional[int] = None,
) -> _Text:
    """The HTML 4 page inkpress writes for the document."""

def line(text: _Text, flags: int = 0) -> _Text:
    """Renders one piece of inline Markdown."""

def escape_xml(text: _Text) -> _Text:
    """The text with &, <, >, " and ' written as XML entities."""

def flags_from_keywords(keywords: str, start: int = 0) -> Flags:
    """The flag word leafsmith's -f KEYWORDS makes of start."""

class Document(Generic[_Text]):
    """A converted Markdown document and its parts (str or bytes, as its text)."""

    def __init__(
        self,
        text: _Text,
        flags: int = 0,
        *,
        url_hook: _Hook[_Text] = None,
        attribute_hook: _Hook[_Text] = None,
        note_prefix: Union[str, bytes, None] = None,
        seed: Optional[int] = None,
    ) -> None: ...
    @property
    def html(self) -> _Text:
        """The HTML body, as markdown() gives it."""
    @property
    def title(self) -> Optional[_Text]:
        """The title line of the title block, or None."""
    @property
    def author(self) -> Optional[_Text]:
        """The author line of the title block, or None."""
    @property
    def date(self) -> Optional[_Text]:
        """The date line of the title block, or None."""
    @property
    def styles(self) -> _Text:
        """The document's style blocks; empty without any."""
    @property
    def flags(self) -> int:
        """The flag word the document was converted with."""
