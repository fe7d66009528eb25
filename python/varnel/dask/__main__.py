"""python3 -m varnel.dask SRC DST: converts a tree of Markdown files on a Dask cluster.

Without --scheduler a LocalCluster of --workers processes is started on
this machine.  Prints Dask's progress bar, one line per file that failed
and a summary; exits 1 when anything failed, 2 for a usage error.
"""

import argparse
import os
import sys
import time

import varnel
from varnel.dask import PAGE_FORMS, convert_tree, seed_from_environment

PROGRAM = "varnel.dask"


class FlagAction(argparse.Action):
    """-f and -F change one flag word, in command-line order."""

    def __call__(self, parser, namespace, value, option_string=None):
        flags = namespace.flags
        if option_string == "-F":
            flags = varnel._varnel.read_number(value)
        else:
            flags, ok = varnel._varnel.apply_keywords(value, flags)
            if not ok:
                print("unknown option <%s>" % value, file=sys.stderr)
        namespace.flags = flags


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="python3 -m varnel.dask",
        description="Convert every Markdown file under SRC into a page below DST on a Dask cluster.",
        epilog="Workers read SRC and write DST themselves: on a cluster both must be on storage "
        "every worker reaches under the same path.",
    )
    parser.add_argument("src", metavar="SRC", help="a Markdown file or a folder of them")
    parser.add_argument("dst", metavar="DST", help="the folder the pages go to")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running scheduler (default: a LocalCluster)")
    parser.add_argument("--workers", metavar="N", type=int, help="worker processes of the LocalCluster (default: cores)")
    parser.add_argument("--page", choices=PAGE_FORMS, default="html4", help="inkpress's HTML 4 page or leafsmith's XHTML")
    parser.add_argument("-f", metavar="LIST", action=FlagAction, help="switch features on or off by keyword, as leafsmith")
    parser.add_argument("-F", metavar="NUM", action=FlagAction, help="replace the whole flag word, as leafsmith")
    parser.add_argument("-css", "--css", action="append", default=[], metavar="URL", help="a style sheet link (html4)")
    parser.add_argument("-header", "--header", action="append", default=[], metavar="TEXT", help="a head line (html4)")
    parser.add_argument("-footer", "--footer", action="append", default=[], metavar="TEXT", help="a line after the body (html4)")
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress bar")
    start = os.environ.get("MARKDOWN_FLAGS")
    parser.set_defaults(flags=varnel._varnel.read_number(start) if start is not None else 0)
    args = parser.parse_args(argv)
    if args.workers is not None and args.workers < 1:
        parser.error("--workers must be at least 1")
    if args.page == "xhtml" and (args.css or args.header or args.footer):
        parser.error("-css, -header and -footer belong to the html4 page")
    return args


def main(argv=None):
    args = parse_arguments(sys.argv[1:] if argv is None else argv)
    if os.environ.get("SOURCE_DATE_EPOCH") and seed_from_environment() is None:
        print("%s: SOURCE_DATE_EPOCH is not a decimal number; ignoring it" % PROGRAM, file=sys.stderr)
    client = None
    if args.scheduler:
        from distributed import Client

        client = Client(args.scheduler)
    began = time.monotonic()
    try:
        result = convert_tree(
            args.src,
            args.dst,
            client=client,
            flags=args.flags,
            page=args.page,
            css=args.css,
            header=args.header,
            footer=args.footer,
            workers=args.workers,
            progress=not args.quiet,
        )
    except (OSError, ValueError) as e:
        print("%s: %s" % (PROGRAM, e), file=sys.stderr)
        return 1
    finally:
        if client is not None:
            client.close()
    seconds = time.monotonic() - began
    for path, reason in sorted(result["failed"].items()):
        print("%s: %s: %s" % (PROGRAM, path, reason), file=sys.stderr)
    print(
        "%s: %d pages, %.1f MB in %.2f s (%d failed)"
        % (PROGRAM, result["files"], result["bytes"] / 1e6, seconds, len(result["failed"])),
        file=sys.stderr,
    )
    return 1 if result["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
