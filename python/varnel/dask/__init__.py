"""Converting a tree of Markdown files into pages on a Dask cluster.

    >>> from varnel.dask import convert_tree
    >>> convert_tree("site/src", "site/html")            # a LocalCluster here
    {'files': 1204, 'bytes': 9876543, 'failed': {}}
    >>> from distributed import Client
    >>> convert_tree("/shared/src", "/shared/html", client=Client("tcp://sched:8786"))

Every file under the source folder whose name ends in .md, .markdown or
.text (hidden files and folders skipped) becomes a page at the same place
below the destination, its extension replaced by .html.  The files are
found here; the conversion runs on the workers, which read each source and
write each page themselves: on a real cluster both folders must be on
storage that every worker reaches under the same path.

``python3 -m varnel.dask SRC DST`` does the same from the command line.
"""

import math
import os
import secrets
import stat

import varnel

__all__ = ["SUFFIXES", "convert_batch", "convert_tree", "find_sources", "seed_from_environment"]

#: The file name endings that mark a Markdown source.
SUFFIXES = (".md", ".markdown", ".text")

PAGE_FORMS = ("html4", "xhtml")


def _is_source_name(name):
    return not name.startswith(".") and name.endswith(SUFFIXES)


def _page_name(name):
    """A source's page name, as inkpress names it: the extension replaced by .html."""
    stem, dot, _ = name.rpartition(".")
    return (stem if dot else name) + ".html"


def find_sources(src, dst):
    """The (source, page) path pairs of a conversion of src into dst.

    src is a Markdown file (its page is its name below dst) or a folder,
    walked depth first (a folder's files by name, then its folders by name)
    for .md, .markdown and .text files: names beginning with "." are
    skipped, links to files and folders are followed, a folder that
    contains itself through a link is not entered again, and neither is the
    destination folder.  Returns (pairs, failed), failed mapping each path
    that cannot be converted to the reason: a folder that cannot be read, a
    Markdown name that is not a regular file (a dangling link, say), and a
    source whose page another source already makes (a.md beside a.text).
    """
    src = os.fspath(src)
    dst = os.fspath(dst)
    failed = {}
    info = os.stat(src)  # FileNotFoundError for a missing source
    if not stat.S_ISDIR(info.st_mode):
        if not stat.S_ISREG(info.st_mode):
            raise OSError("%s: not a regular file or folder" % src)
        return [(src, os.path.join(dst, _page_name(os.path.basename(src))))], failed
    try:
        out = os.stat(dst)
        out_key = (out.st_dev, out.st_ino)
    except OSError:
        out_key = None

    pairs = []
    pages = {}  # page -> the source that makes it

    def add(source, page):
        first = pages.setdefault(page, source)
        if first == source:
            pairs.append((source, page))
        else:
            failed[source] = "its page %s is made from %s" % (page, first)

    def read(folder):
        """The Markdown files and the subfolders of a folder, by name."""
        files, folders = [], []
        with os.scandir(folder) as it:
            entries = sorted(it, key=lambda e: e.name)
        for entry in entries:
            if entry.name.startswith("."):
                continue
            markdown = _is_source_name(entry.name)
            try:
                mode = entry.stat().st_mode  # follows links
            except OSError as e:
                if markdown:
                    failed[entry.path] = e.strerror or str(e)
                continue
            if stat.S_ISDIR(mode):
                folders.append(entry.name)
            elif markdown and stat.S_ISREG(mode):
                files.append(entry.name)
            elif markdown:
                failed[entry.path] = "not a regular file"
        return files, folders

    # Each frame: the folder's path, its path below dst, its identity and
    # the subfolders still to enter (the next last).
    stack = []
    on_path = set()

    def enter(folder, mirror, key):
        try:
            files, folders = read(folder)
        except OSError as e:
            failed[folder] = e.strerror or str(e)
            return
        for name in files:
            add(os.path.join(folder, name), os.path.join(mirror, _page_name(name)))
        stack.append((folder, mirror, key, list(reversed(folders))))
        on_path.add(key)

    enter(src, dst, (info.st_dev, info.st_ino))
    while stack:
        folder, mirror, key, folders = stack[-1]
        if not folders:
            on_path.discard(key)
            stack.pop()
            continue
        name = folders.pop()
        path = os.path.join(folder, name)
        try:
            child = os.stat(path)
        except OSError as e:
            failed[path] = e.strerror or str(e)
            continue
        child_key = (child.st_dev, child.st_ino)
        if child_key == out_key or child_key in on_path:
            continue  # the pages, or a folder loop
        enter(path, os.path.join(mirror, name), child_key)
    return pairs, failed


def seed_from_environment(environ=None):
    """The mangling seed SOURCE_DATE_EPOCH asks for, read as the programs read it.

    None when it is unset or empty, and when it is not a decimal number of
    at most 2**64 - 1 (the programs then warn and ignore it).
    """
    environ = os.environ if environ is None else environ
    value = environ.get("SOURCE_DATE_EPOCH", "")
    if not value or not all("0" <= ch <= "9" for ch in value):
        return None
    seed = int(value)
    return seed if seed < 2**64 else None


def _write_atomically(path, data):
    """Writes a file whole or not at all: a temporary file beside it, then a rename."""
    folder = os.path.dirname(path) or "."
    os.makedirs(folder, exist_ok=True)
    while True:
        temporary = os.path.join(folder, ".%s.%s.tmp" % (os.path.basename(path), secrets.token_hex(6)))
        try:
            fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
            break
        except FileExistsError:
            continue
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _same_file(a, b):
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def convert_batch(pairs, flags=0, page="html4", css=(), header=(), footer=(), seed=None):
    """Converts (source, page) path pairs; what each task of convert_tree runs.

    Returns (files, bytes, failed): the pages written, the source bytes
    they came from, and a list of (source, reason) for the rest.
    """
    files = 0
    size = 0
    failed = []
    for source, target in pairs:
        try:
            with open(source, "rb") as f:
                text = f.read()
            if page == "xhtml":
                html = varnel.page(text, flags, seed=seed)
            else:
                html = varnel.page_html4(text, flags, css=css, header=header, footer=footer, seed=seed)
            if _same_file(source, target):
                raise OSError("output file %s is the source; not overwriting it" % target)
            _write_atomically(target, html)
        except OSError as e:
            failed.append((source, e.strerror if e.strerror else str(e)))
            continue
        except MemoryError:
            failed.append((source, "out of memory"))
            continue
        files += 1
        size += len(text)
    return files, size, failed


def _batches(pairs, tasks_wanted):
    """Splits pairs into about tasks_wanted batches of similar byte counts."""
    sizes = []
    for source, _ in pairs:
        try:
            sizes.append(os.path.getsize(source))
        except OSError:
            sizes.append(0)
    total = sum(sizes)
    share = max(total / max(tasks_wanted, 1), 1)
    most = max(1, math.ceil(len(pairs) / max(tasks_wanted, 1)) * 4)
    batches, batch, batch_bytes = [], [], 0
    for pair, n in zip(pairs, sizes):
        batch.append(pair)
        batch_bytes += n
        if batch_bytes >= share or len(batch) >= most:
            batches.append(batch)
            batch, batch_bytes = [], 0
    if batch:
        batches.append(batch)
    return batches


def convert_tree(
    src,
    dst,
    *,
    client=None,
    flags=0,
    page="html4",
    css=(),
    header=(),
    footer=(),
    seed=None,
    workers=None,
    progress=False,
):
    """Converts every Markdown file under src into a page below dst on a Dask cluster.

    client: a distributed.Client; None starts a LocalCluster of `workers`
    worker processes (default: one per core) on this machine, on the
    loopback interface, and closes it at the end.
    flags: the flag word (varnel.Flags, varnel.flags_from_keywords).
    page: "html4" for the page inkpress writes (with the css, header and
    footer lines of its -css, -header and -footer options), "xhtml" for
    leafsmith's.
    seed: the e-mail mangling seed; None takes SOURCE_DATE_EPOCH from this
    process's environment when it is set (as the programs do).  With a seed
    every page is byte-identical to the single-file program's.
    progress: show Dask's progress bar while the tasks run.

    The files are found here (see find_sources) and converted in batches,
    one task per batch; workers read the sources and write the pages
    themselves, each page atomically (a temporary file, then a rename).
    Returns {"files": pages written, "bytes": source bytes converted,
    "failed": {source path: reason}}.
    """
    if page not in PAGE_FORMS:
        raise ValueError("page must be 'html4' or 'xhtml', not %r" % (page,))
    css, header, footer = [list(map(str, values)) for values in (css, header, footer)]
    if page == "xhtml" and (css or header or footer):
        raise ValueError("css, header and footer belong to the html4 page")
    flags = int(flags)
    if seed is None:
        seed = seed_from_environment()

    pairs, failed = find_sources(src, dst)
    result = {"files": 0, "bytes": 0, "failed": failed}
    if not pairs:
        return result

    own_cluster = None
    if client is None:
        from distributed import Client, LocalCluster

        own_cluster = LocalCluster(
            n_workers=workers or os.cpu_count() or 1,
            threads_per_worker=1,
            processes=True,
            host="127.0.0.1",
            dashboard_address=None,
        )
        client = Client(own_cluster)
    try:
        slots = sum(w.get("nthreads", 1) for w in client.scheduler_info()["workers"].values()) or 1
        batches = _batches(pairs, slots * 4)
        futures = client.map(
            convert_batch,
            batches,
            flags=flags,
            page=page,
            css=css,
            header=header,
            footer=footer,
            seed=seed,
            pure=False,
        )
        if progress:
            from distributed import progress as show_progress

            show_progress(futures)
        for files, size, batch_failed in client.gather(futures):
            result["files"] += files
            result["bytes"] += size
            result["failed"].update(batch_failed)
    finally:
        if own_cluster is not None:
            client.close()
            own_cluster.close()
    return result
