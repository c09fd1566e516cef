"""python3 -m tesmor.dask: identifies files on a Dask cluster and prints the lines of
``tesmor --json`` for them, in input order. Without --scheduler it starts a LocalCluster."""

from __future__ import annotations

import argparse
import contextlib
import dataclasses
import os
import sys
import threading
from typing import Any, List, Optional, Sequence

import tesmor
import tesmor.dask
from tesmor import _tesmor

PROG = "python3 -m tesmor.dask"


def _parse(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Identify files on a Dask cluster; prints one line of tesmor --json per file, "
        "in input order. A directory stands for the files below it, a glob for what it matches; "
        "a URL is read through fsspec (s3://, hdfs://, https://, ...).",
    )
    where = p.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="an existing cluster's scheduler, e.g. tcp://host:8786")
    where.add_argument(
        "--workers", metavar="N", type=int, help="worker processes of the local cluster (default: Dask's choice)"
    )
    # The identification options, each under the name of its tesmor.Options field.
    how = p.add_argument_group("identification, as tesmor's options")
    how.add_argument("-s", "--force-sfx", action="store_true", help="search every file larger than 512 bytes for SFX data")
    how.add_argument("-d", "--deep", action="store_true",
                     help="when an executable's first 200 KiB hold no SFX data, look at the start of its PE overlay "
                     "(or, with none, through the rest of the file)")
    how.add_argument("-m", "--modern", action="store_true",
                     help="also the shipped table of formats born after 2008 (xz, zstd, lz4, ...)")
    how.add_argument("-D", "--detail", action="store_true",
                     help="also tell what built the file from its structure: installer, packer or package family "
                     "and version, facts, where its data is, how to unpack it, silent switches")
    how.add_argument("-S", "--signatures", metavar="FILE", action="append", default=[],
                     help="also the rows of this signature file, after the built-in ones (repeatable)")
    how.add_argument("--min-confidence", metavar="LEVEL", choices=("low", "medium", "high"), default="low",
                     help="give only answers the file's own structure confirms at least this well (low, medium or "
                     "high; default low), the others as unknown files")
    p.add_argument("-e", "--explain", action="store_true", help="add the table, row and file offset of the matching signature")
    walk = p.add_argument_group("what is inside, as tesmor's options")
    walk.add_argument("-z", "--inside", metavar="DEPTH", nargs="?", type=int, const=1,
                      help="after each file's line, one for each member of the archives and compressed streams in it, "
                      "DEPTH levels deep (default 1, at most 16)")
    walk.add_argument("--max-depth", metavar="N", type=int, help="open no container below level N (default: DEPTH)")
    walk.add_argument("--max-members", metavar="N", type=int, help="end a file's walk after N members (default 100000)")
    walk.add_argument("--max-bytes", metavar="N", type=int,
                      help="end a file's walk after N bytes read out of its members (default 4 GiB)")
    p.add_argument(
        "-f", "--files-from", metavar="FILE",
        help="read names from FILE, one per line (- is standard input); each is one file, taken as it is",
    )
    p.add_argument("-0", "--null", action="store_true", help="names in --files-from are separated by NUL bytes")
    p.add_argument(
        "--files-per-task", metavar="N", type=int, default=tesmor.dask.FILES_PER_TASK,
        help="names per Dask task (default: %(default)s)",
    )
    p.add_argument("paths", nargs="*", metavar="PATH")
    args = p.parse_args(argv)
    if args.files_from is not None and args.paths:
        p.error("give names either with --files-from or as arguments")
    if args.files_from is None and not args.paths:
        p.error("no files named")
    if args.workers is not None and args.workers < 1:
        p.error("--workers must be at least 1")
    if args.files_per_task < 1:
        p.error("--files-per-task must be at least 1")
    for name in ("inside", "max_depth", "max_members", "max_bytes"):
        if getattr(args, name) is not None and getattr(args, name) < 1:
            p.error(f"--{name.replace('_', '-')} must be at least 1")
    if args.inside is not None and not _tesmor.inside_supported():
        p.error("this build cannot open containers (--inside)")
    return args


def _options(args: argparse.Namespace) -> tesmor.Options:
    given = {f.name: getattr(args, f.name) for f in dataclasses.fields(tesmor.Options)}
    given["signatures"] = tesmor.Signatures(*args.signatures) if args.signatures else None
    return tesmor.Options(**given)


def _read_names(source: str, separator: str) -> List[tesmor.dask.Name]:
    try:
        return [os.fsdecode(name) for name in _tesmor.NameList(os.fsencode(source), separator)]
    except _tesmor.Failure:
        raise OSError(f"cannot read the list of files '{source}'") from None


def _show_progress(futures: List[Any], address: str) -> threading.Thread:
    from distributed.diagnostics.progressbar import TextProgressBar

    # The bar writes to sys.stdout, which is standard error for the length of the run.
    t = threading.Thread(target=TextProgressBar, args=(futures,), kwargs={"scheduler": address}, daemon=True)
    t.start()
    return t


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = _parse(argv)
    out = sys.stdout.buffer
    failed = False

    def unlisted(message: str) -> None:
        nonlocal failed
        failed = True
        print(f"{PROG}: {message}", file=sys.stderr)

    try:
        options = _options(args)
        if args.files_from is not None:
            names = _read_names(args.files_from, "\0" if args.null else "\n")
        else:
            names = tesmor.dask.expand(args.paths, onerror=unlisted)
    except (OSError, ValueError) as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 1
    inside = None
    if args.inside is not None:
        inside = tesmor.Inside(args.inside, args.max_depth, args.max_members, args.max_bytes)
    bag = tesmor.dask.partitions(names, args.files_per_task).map_partitions(
        tesmor.dask._ndjson_blocks, options, None, args.explain, inside
    )

    from distributed import Client, LocalCluster

    # Anything Dask prints goes to standard error, so standard output holds the lines alone.
    with contextlib.redirect_stdout(sys.stderr), contextlib.ExitStack() as stack:
        if args.scheduler:
            client = stack.enter_context(Client(args.scheduler, timeout="30s"))
        else:
            cluster = stack.enter_context(
                LocalCluster(n_workers=args.workers, processes=True, host="127.0.0.1", dashboard_address=None)
            )
            client = stack.enter_context(Client(cluster))
        futures = client.compute(bag.to_delayed())
        bar = _show_progress(futures, client.scheduler.address) if sys.stderr.isatty() else None
        # Each task's lines as soon as the tasks before it are done.
        for future in futures:
            for text, unread in future.result():
                failed |= unread > 0
                out.write(text.encode())
        out.flush()
        if bar is not None:
            bar.join(timeout=5)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
