# Type stub of varnel.dask: every name it exports.
import os
from typing import Iterable, Mapping, Optional, TypedDict, Union

from distributed import Client

_Path = Union[str, os.PathLike[str]]

SUFFIXES: tuple[str, ...]
__all__: list[str]

class Result(TypedDict):
    files: int
    bytes: int
    failed: dict[str, str]

def find_sources(src: _Path, dst: _Path) -> tuple[list[tuple[str, str]], dict[str, str]]:
    """The (source, page) path pairs of a conversion of src into dst, and the paths that failed."""

def seed_from_environment(environ: Optional[Mapping[str, str]] = None) -> Optional[int]:
    """The mangling seed SOURCE_DATE_EPOCH asks for, read as the programs read it."""

def convert_batch(
    pairs: Iterable[tuple[str, str]],
    flags: int = 0,
    page: str = "html4",
    css: Iterable[str] = (),
    header: Iterable[str] = (),
    footer: Iterable[str] = (),
    seed: Optional[int] = None,
) -> tuple[int, int, list[tuple[str, str]]]:
    """Converts (source, page) path pairs; what each task of convert_tree runs."""

def convert_tree(
    src: _Path,
    dst: _Path,
    *,
    client: Optional[Client] = None,
    flags: int = 0,
    page: str = "html4",
    css: Iterable[str] = (),
    header: Iterable[str] = (),
    footer: Iterable[str] = (),
    seed: Optional[int] = None,
    workers: Optional[int] = None,
    progress: bool = False,
) -> Result:
    """Converts every Markdown file under src into a page below dst on a Dask cluster."""
