"""Identifying many files on a Dask cluster: local paths, or any storage fsspec reaches
(``s3://``, ``hdfs://``, ``https://``, ``memory://`` ...), read by ranges only.

The work is two functions for ``dask.bag``'s ``map_partitions``, each over a partition of names:
``records`` gives each file's record (``Match.as_dict()``, or ``{"path", "error"}`` for a file
that cannot be read), ``ndjson`` the partition's lines of ``tesmor --json`` as one text.

    >>> import dask.bag as db, tesmor, tesmor.dask
    >>> options = tesmor.Options(deep=True, modern=True)
    >>> names = db.from_sequence(tesmor.dask.expand(["/srv/deposits"]), partition_size=2000)
    >>> names.map_partitions(tesmor.dask.ndjson, options).to_textfiles("results/*.ndjson")
    >>> frame = names.map_partitions(tesmor.dask.records, options).to_dataframe(meta=tesmor.dask.COLUMNS)

``partitions(names)`` makes the same bag of names as from_sequence, cheaper for long lists;
``identify``, ``identify_ndjson`` and ``identify_dataframe`` build all of it for a list of
paths. A file that cannot be read is a result, never a failed task.

Given ``inside=tesmor.Inside(depth=...)``, each file's record (or line) is followed by those of
what is inside it, as ``tesmor --inside --json`` gives them (``Member.as_dict()``); remote
files are walked by ranges too.
"""

from __future__ import annotations

import glob
import os
from typing import TYPE_CHECKING, Any, Callable, Dict, Iterable, List, Optional, Tuple, Union

import dask
import dask.bag as db
import fsspec
from fsspec.implementations.local import LocalFileSystem

import tesmor
from tesmor import _tesmor

if TYPE_CHECKING:
    # For its type only: Bag.to_dataframe imports it, so that pandas is needed for frames alone.
    import dask.dataframe as dd

__all__ = [
    "COLUMNS",
    "DETAIL_COLUMNS",
    "INSIDE_COLUMNS",
    "FILES_PER_TASK",
    "Name",
    "Record",
    "RecordBag",
    "columns_of",
    "expand",
    "identify",
    "identify_dataframe",
    "identify_names",
    "identify_ndjson",
    "ndjson",
    "partitions",
    "records",
]

FILES_PER_TASK = 2000

Record = Dict[str, Any]
# A file's name, or its name and its size in bytes as a listing of remote storage gave it, which
# spares a request per file.
Name = Union[str, Tuple[str, int]]
Paths = Union[str, "os.PathLike[str]", Iterable[Union[str, "os.PathLike[str]"]]]

# One column per key of a record, for Bag.to_dataframe(meta=COLUMNS): a file's answer fills
# path to offset (confidence, table, row and offset empty when its type is unknown), one that
# cannot be read path and error.
COLUMNS: Dict[str, str] = {
    "path": "object",
    "type": "object",
    "extension": "object",
    "credit": "object",
    "mime": "object",
    "confidence": "object",
    "table": "object",
    "row": "Int64",
    "offset": "Int64",
    "error": "object",
}
# The columns Options(detail=True) adds: the keys of ``tesmor --json --detail`` (Detail.as_dict;
# detail and payload hold dicts).
DETAIL_COLUMNS: Dict[str, str] = {
    "family": "object",
    "version": "object",
    "detail": "object",
    "payload": "object",
    "unpack": "object",
    "silent": "object",
}

# With inside: the member records' keys too (a file's own record leaves them empty).
INSIDE_COLUMNS: Dict[str, str] = {
    **COLUMNS,
    "member": "object",
    "depth": "Int64",
    "size": "Int64",
    "encrypted": "object",
    "reason": "object",
    "limit": "object",
}


def columns_of(options: tesmor.Options, inside: Optional[tesmor.Inside] = None) -> Dict[str, str]:
    """The columns of the records made with these options: COLUMNS, INSIDE_COLUMNS with inside,
    and DETAIL_COLUMNS with ``detail``."""
    columns = INSIDE_COLUMNS if inside is not None else COLUMNS
    return {**columns, **DETAIL_COLUMNS} if options.detail else columns


class RecordBag(db.Bag):
    """The bag of records identify() gives: a dask.bag whose to_dataframe() takes the records'
    columns (columns_of) unless given others, where Dask would guess them from the first record
    alone: its keys (an unreadable file has two), and integers where unknown answers have none."""

    def __init__(self, dsk: Any, name: str, npartitions: int, columns: Optional[Dict[str, str]] = None) -> None:
        super().__init__(dsk, name, npartitions)
        # None in the bags Dask derives from this one (filter, ...), whose records may be others.
        self.record_columns = columns

    def to_dataframe(self, meta: Any = None, columns: Any = None, optimize_graph: bool = True) -> dd.DataFrame:
        if meta is None and columns is None and self.record_columns is not None:
            meta = self.record_columns
        frame: dd.DataFrame = super().to_dataframe(meta, columns, optimize_graph)
        return frame


def expand(
    paths: Paths,
    *,
    storage_options: Optional[Dict[str, Any]] = None,
    onerror: Optional[Callable[[str], object]] = None,
) -> List[Name]:
    """The files ``paths`` stand for, in their order: a directory stands for every file below it
    (in the order of ``tesmor --recursive``, symbolic links to directories not followed) and a
    glob for what it matches; anything else is one file, whether it exists or not. URLs are
    listed through fsspec, with ``storage_options``. A folder that cannot be listed is passed
    to ``onerror`` as a message ("PATH: cannot read directory"), and raises OSError without one."""
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    out: List[Name] = []
    for p in paths:
        _expand(os.fspath(p), storage_options or {}, onerror, out)
    return out


def partitions(names: List[Name], files_per_task: int = FILES_PER_TASK) -> db.Bag:
    """A dask.bag of names, ``files_per_task`` to a partition, as from_sequence(names,
    partition_size=files_per_task) makes it, but cheaper for long lists: each partition goes
    into the graph as one object that Dask does not look into, where a list from from_sequence
    is searched name by name for keys of other tasks (some 20 µs a name, more than identifying
    the file)."""
    if files_per_task < 1:
        raise ValueError("files_per_task must be at least 1")
    chunks = [names[i : i + files_per_task] for i in range(0, len(names), files_per_task)] or [[]]
    bag: db.Bag = db.from_delayed([dask.delayed(chunk, traverse=False) for chunk in chunks])
    return bag


def identify(
    paths: Paths,
    options: Optional[tesmor.Options] = None,
    *,
    storage_options: Optional[Dict[str, Any]] = None,
    files_per_task: int = FILES_PER_TASK,
    onerror: Optional[Callable[[str], object]] = None,
    inside: Optional[tesmor.Inside] = None,
    **fields: Any,
) -> RecordBag:
    """A dask.bag of one record per file (see records()), in the order of expand(paths), in
    tasks of ``files_per_task`` files; with ``inside``, each followed by its members' records.
    Lazy: it computes wherever Dask computes it. ``options`` and the keywords (``deep=True``,
    ...) are the fields of tesmor.Options, as in tesmor.identify(). Its to_dataframe() gives
    the columns of identify_dataframe()."""
    names = expand(paths, storage_options=storage_options, onerror=onerror)
    return identify_names(names, options, storage_options=storage_options, files_per_task=files_per_task,
                          inside=inside, **fields)


def identify_names(
    names: List[Name],
    options: Optional[tesmor.Options] = None,
    *,
    storage_options: Optional[Dict[str, Any]] = None,
    files_per_task: int = FILES_PER_TASK,
    inside: Optional[tesmor.Inside] = None,
    **fields: Any,
) -> RecordBag:
    """identify() for names taken each as one file, as ``tesmor --files-from`` takes them: no
    directory is walked and no glob expanded, so a list of millions costs no look-up here."""
    options = tesmor.options_of(options, **fields)
    bag: db.Bag = partitions(names, files_per_task).map_partitions(records, options, storage_options, inside)
    return RecordBag(bag.dask, bag.name, bag.npartitions, columns_of(options, inside))


def identify_ndjson(
    paths: Paths,
    options: Optional[tesmor.Options] = None,
    *,
    explain: bool = False,
    storage_options: Optional[Dict[str, Any]] = None,
    files_per_task: int = FILES_PER_TASK,
    onerror: Optional[Callable[[str], object]] = None,
    inside: Optional[tesmor.Inside] = None,
    **fields: Any,
) -> db.Bag:
    """A dask.bag of one text per task: the lines ``tesmor --json`` (``--explain`` with explain;
    ``--inside`` with inside) prints for its files. ``.to_textfiles("out/*.ndjson")`` writes each
    where it is computed; joined in order they are the command line's output. Options as for
    identify()."""
    names = expand(paths, storage_options=storage_options, onerror=onerror)
    options = tesmor.options_of(options, **fields)
    bag: db.Bag = partitions(names, files_per_task).map_partitions(ndjson, options, storage_options, explain, inside)
    return bag


def identify_dataframe(
    paths: Paths,
    options: Optional[tesmor.Options] = None,
    *,
    storage_options: Optional[Dict[str, Any]] = None,
    files_per_task: int = FILES_PER_TASK,
    onerror: Optional[Callable[[str], object]] = None,
    inside: Optional[tesmor.Inside] = None,
    **fields: Any,
) -> dd.DataFrame:
    """A dask.dataframe of one row per file (and, with inside, per member) and one column per
    key of the records (COLUMNS, INSIDE_COLUMNS with inside, and DETAIL_COLUMNS with ``detail``),
    each task's rows made into one pandas frame where they are computed. Options as for identify()."""
    options = tesmor.options_of(options, **fields)
    bag = identify(
        paths, options, storage_options=storage_options, files_per_task=files_per_task, onerror=onerror, inside=inside
    )
    return bag.to_dataframe()


def _split(name: Name) -> Tuple[str, Optional[int]]:
    if isinstance(name, tuple):
        return name[0], name[1]
    return name, None


def records(
    names: Iterable[Name],
    options: Optional[tesmor.Options] = None,
    storage_options: Optional[Dict[str, Any]] = None,
    inside: Optional[tesmor.Inside] = None,
) -> List[Record]:
    """For map_partitions: each file's record, a dict of what the command line's ``--json
    --explain`` line gives: ``Match.as_dict()`` with the name as given for ``"path"``, or
    ``{"path": name, "error": reason}`` (tesmor.FileError's reason) for a file that cannot be
    read; with ``inside``, followed by its members' (``Member.as_dict()``, the same name for
    ``"path"``). Names are taken as they are, as ``tesmor --files-from`` takes them."""
    out: List[Record] = []
    native = tesmor._native_options(options, {})
    for name, size in map(_split, names):
        fs, path = _filesystem(name, storage_options or {})
        if fs is None:
            try:
                if inside is None:
                    out.append(dict(tesmor.identify(path, options).as_dict(), path=name))
                else:
                    out += _walked(name, os.fsencode(path), native, inside)
            except tesmor.FileError as e:
                out.append({"path": name, "error": e.reason})
            continue
        size, code = _remote_size(fs, path, size)
        if size is None:
            out.append({"path": name, "error": _tesmor.strerror(code)})
            continue
        try:
            if inside is None:
                found = [dict(tesmor.identify_reader(size, _ranges(fs, path), options).as_dict(), path=name)]
            else:
                found = _walked(name, (size, _ranges(fs, path), path), native, inside)
        except Exception:
            # Whatever the storage raises for a file it cannot serve (gone, denied, a dropped
            # connection) makes the file's error record, never a failed task.
            out.append({"path": name, "error": _tesmor.strerror(_tesmor.E_READ)})
            continue
        out += found
    return out


def _walked(name: str, source: Any, native: tesmor._NativeOptions, inside: tesmor.Inside) -> List[Record]:
    """The file's record and its members', from the walk's one examination of the file."""
    walk = tesmor.Walk(name, source, native, inside)
    try:
        answer = dict(walk.answer.as_dict(), path=name)
        return [answer] + [member.as_dict() for member in walk]
    finally:
        walk.close()


def ndjson(
    names: Iterable[Name],
    options: Optional[tesmor.Options] = None,
    storage_options: Optional[Dict[str, Any]] = None,
    explain: bool = False,
    inside: Optional[tesmor.Inside] = None,
) -> List[str]:
    """For map_partitions: the partition's lines of ``tesmor --json`` (``--explain`` with
    explain, ``--inside`` with inside) as one text, written by the command line's own writer;
    empty for no names."""
    text, _ = _ndjson_block(names, options, storage_options, explain, inside)
    return [text] if text else []


def _ndjson_blocks(
    names: Iterable[Name],
    options: Optional[tesmor.Options],
    storage_options: Optional[Dict[str, Any]],
    explain: bool,
    inside: Optional[tesmor.Inside] = None,
) -> List[Tuple[str, int]]:
    return [_ndjson_block(names, options, storage_options, explain, inside)]


def _ndjson_block(
    names: Iterable[Name],
    options: Optional[tesmor.Options],
    storage_options: Optional[Dict[str, Any]],
    explain: bool,
    inside: Optional[tesmor.Inside] = None,
) -> Tuple[str, int]:
    """The lines and how many of their files could not be read."""
    native = tesmor._native_options(options, {})
    if inside is not None:
        return _inside_ndjson_block(names, native, storage_options, explain, inside)
    parts: List[str] = []
    failed = 0
    local: List[Union[str, Tuple[str, str]]] = []

    def flush() -> None:
        nonlocal failed
        if local:
            # The whole run of local files in one call, without the GIL.
            text, n = _tesmor.json_lines(local, native, explain)
            parts.append(text)
            failed += n
            local.clear()

    for entry in names:
        if type(entry) is str and not _is_url(entry):
            local.append(entry)
            continue
        name, size = _split(entry)
        fs, path = _filesystem(name, storage_options or {})
        if fs is None:
            local.append((name, path))
            continue
        flush()
        shown = os.fsencode(name)
        size, code = _remote_size(fs, path, size)
        if size is None:
            line, unread = _tesmor.error_json_line(shown, code), True
        else:
            line, unread = _tesmor.reader_json_line(shown, size, _ranges(fs, path), native, explain)
        parts.append(line)
        failed += unread
    flush()
    return "".join(parts), failed


def _inside_ndjson_block(
    names: Iterable[Name],
    native: tesmor._NativeOptions,
    storage_options: Optional[Dict[str, Any]],
    explain: bool,
    inside: tesmor.Inside,
) -> Tuple[str, int]:
    """The lines of tesmor --inside --json, file by file, each walked without the GIL."""
    parts: List[str] = []
    failed = 0
    limits = inside._native()
    for entry in names:
        name, size = _split(entry)
        fs, path = _filesystem(name, storage_options or {})
        source: Any = path
        if fs is not None:
            size, code = _remote_size(fs, path, size)
            if size is None:
                parts.append(_tesmor.error_json_line(os.fsencode(name), code))
                failed += 1
                continue
            source = (size, _ranges(fs, path))
        text, unread = _tesmor.inside_json(name, source, native, explain, *limits)
        parts.append(text)
        failed += unread
    return "".join(parts), failed


def _is_url(name: str) -> bool:
    return "://" in name


def _filesystem(name: str, options: Dict[str, Any]) -> Tuple[Optional[fsspec.AbstractFileSystem], str]:
    """The file system of a name and the path there; None for local files, which the C library
    reads itself, file:// URLs included."""
    if not _is_url(name):
        return None, name
    fs, path = fsspec.core.url_to_fs(name, **options)
    return (None, path) if type(fs) is LocalFileSystem else (fs, path)


def _remote_size(
    fs: fsspec.AbstractFileSystem, path: str, size: Optional[int]
) -> Tuple[Optional[int], int]:
    """The size of a remote file, or None and the result code that stands for what it is."""
    if size is not None:
        return size, 0
    try:
        info = fs.info(path)
    except Exception:
        return None, _tesmor.E_OPEN
    kind = info.get("type")
    if kind == "directory":
        return None, _tesmor.E_IS_DIRECTORY
    if kind not in ("file", None):
        return None, _tesmor.E_NOT_REGULAR
    return int(info["size"]), 0


def _ranges(fs: fsspec.AbstractFileSystem, path: str) -> Callable[[int, int], bytes]:
    def read_at(offset: int, length: int) -> bytes:
        data: bytes = fs.cat_file(path, start=offset, end=offset + length)
        return data

    return read_at


def _path_key(path: str) -> List[bytes]:
    # tesmor --recursive's order: name by name, byte by byte.
    return [os.fsencode(part) for part in path.split("/")]


def _walk(directory: str, onerror: Optional[Callable[[str], object]], out: List[Name]) -> None:
    files, failures = _tesmor.walk(os.fsencode(directory))
    for message in failures:
        if onerror is None:
            raise OSError(message)
        onerror(message)
    out.extend(files)


def _expand(name: str, options: Dict[str, Any], onerror: Optional[Callable[[str], object]], out: List[Name]) -> None:
    if not _is_url(name):
        if os.path.isdir(name):
            _walk(name, onerror, out)
        elif glob.has_magic(name) and not os.path.lexists(name):
            matches = sorted(glob.glob(name, recursive=True), key=_path_key)
            for m in matches:
                if os.path.isdir(m):
                    _walk(m, onerror, out)
                else:
                    out.append(m)
            if not matches:
                out.append(name)
        else:
            out.append(name)
        return

    fs, path = _filesystem(name, options)
    if fs is None:
        # A file:// URL: the local route, with the names it expands to as URLs.
        found: List[Name] = []
        _expand(path, options, onerror, found)
        out.extend(f"file://{_split(p)[0]}" for p in found)
        return
    if glob.has_magic(path):
        listed = fs.glob(path, detail=True)
    else:
        try:
            listed = {path: fs.info(path)}
        except Exception:
            out.append(name)
            return
    for p in sorted(listed, key=_path_key):
        info = listed[p]
        if info.get("type") == "directory":
            below = fs.find(p, detail=True)
            for q in sorted(below, key=_path_key):
                out.append(_sized(fs.unstrip_protocol(q), below[q]))
        else:
            out.append(_sized(name if p == path else fs.unstrip_protocol(p), info))


def _sized(name: str, info: Dict[str, Any]) -> Name:
    size = info.get("size")
    return (name, int(size)) if info.get("type") == "file" and size is not None else name
