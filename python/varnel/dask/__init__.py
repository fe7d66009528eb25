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

import varnel

__all__ = ["SUFFIXES", "convert_batch", "convert_tree", "find_sources", "seed_from_environment"]

#: The file name endings that mark a Markdown source.
SUFFIXES = (".md", ".markdown", ".text")

PAGE_FORMS = ("html4", "xhtml")


def _is_source_name(name):
    return not name.startswith(".") and name.endswith(SUFFIXES)


def _page_name(relative):
    stem = relative[: relative.rindex(".")]
    return stem + ".html"


def find_sources(src, dst):
    """The (source, page) path pairs of a conversion of src into dst.

    src is a Markdown file (its page is its name below dst) or a folder,
    walked recursively in name order for .md, .markdown and .text files;
    names beginning with "." are skipped, links to files and folders are
    followed (each folder once, so links cannot loop), and the destination
    folder is never entered.  Returns (pairs, failed), failed mapping the
    paths of folders that could not be read to the reason.
    """
    src = os.fspath(src)
    dst = os.fspath(dst)
    failed = {}
    if not os.path.isdir(src):
        if not os.path.exists(src):
            raise FileNotFoundError(2, os.strerror(2), src)
        name = os.path.basename(src)
        stem, dot, _ = name.rpartition(".")
        return [(src, os.path.join(dst, (stem if dot else name) + ".html"))], failed

    pairs = []
    try:
        dst_real = os.path.realpath(dst)
    except OSError:
        dst_real = None
    seen = set()
    stack = [""]  # folders relative to src, depth first in name order
    while stack:
        relative = stack.pop()
        folder = os.path.join(src, relative) if relative else src
        try:
            info = os.stat(folder)
            if (info.st_dev, info.st_ino) in seen:
                continue
            seen.add((info.st_dev, info.st_ino))
            if relative and os.path.realpath(folder) == dst_real:
                continue
            with os.scandir(folder) as it:
                entries = sorted(it, key=lambda e: e.name)
        except OSError as e:
            failed[folder] = e.strerror or str(e)
            continue
        folders = []
        for entry in entries:
            if entry.name.startswith("."):
                continue
            try:
                is_dir = entry.is_dir()  # follows links
                is_file = not is_dir and entry.is_file()
            except OSError as e:
                failed[entry.path] = e.strerror or str(e)
                continue
            path = os.path.join(relative, entry.name) if relative else entry.name
            if is_dir:
                folders.append(path)
            elif is_file and _is_source_name(entry.name):
                pairs.append((entry.path, os.path.join(dst, _page_name(path))))
        stack.extend(reversed(folders))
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
