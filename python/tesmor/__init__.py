"""Tells which archiver, installer or compressor produced a file, from libtesmor's database of
byte signatures; also cuts archives out of self-extractors and measures byte entropy.

    >>> import tesmor
    >>> m = tesmor.identify("setup.exe")
    >>> m.type, m.extension, m.table
    ('Nullsoft Scriptable Install System (NSIS)', 'EXE', 'sfx')
    >>> tesmor.identify_buffer(b"BZh91AY&SY").type
    'BZIP-2'
    >>> d = tesmor.identify("setup.exe", detail=True).detail
    >>> d.family, d.version, d.facts["compressor"], d.unpack
    ('nsis', '3.08', 'lzma', '7z x FILE -oDIR')
    >>> [(r.member, r.type) for r in tesmor.inside("setup.exe", depth=2)]
    [(('sfx@0x9C00',), 'ZIP'), (('sfx@0x9C00', 'app.7z'), '7-ZIP'), ...]
"""

from __future__ import annotations

import dataclasses
import errno
import io
import os
import sys
import threading
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Callable, Dict, Iterator, List, Optional, Protocol, Tuple, Type, Union

from . import _tesmor

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer

__version__: str = _tesmor.version()

__all__ = [
    "BinaryReader",
    "Carved",
    "Detail",
    "Entropy",
    "Error",
    "Family",
    "FileError",
    "Format",
    "Inside",
    "Member",
    "Walk",
    "Match",
    "Options",
    "Payload",
    "Signatures",
    "carve",
    "entropy",
    "extract",
    "families",
    "formats",
    "identify",
    "identify_buffer",
    "identify_reader",
    "inside",
    "options_of",
    "overlay",
]

PathType = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class BinaryReader(Protocol):
    """What identify() reads a file object through: ``read(n)`` (or ``readinto``) giving bytes,
    empty at the end; a stream that also says it is ``seekable()`` is read by ranges."""

    def read(self, size: int = ..., /) -> Optional[bytes]: ...

_TABLES = {
    _tesmor.TABLE_SFX: "sfx",
    _tesmor.TABLE_HEADER: "header",
    _tesmor.TABLE_TAIL: "tail",
}

# The levels of confidence by name, as tesmor --json and --min-confidence spell them.
_LEVELS = {
    "low": _tesmor.CONFIDENCE_LOW,
    "medium": _tesmor.CONFIDENCE_MEDIUM,
    "high": _tesmor.CONFIDENCE_HIGH,
}
_LEVEL_NAMES = {level: name for name, level in _LEVELS.items()}


class Error(Exception):
    """The file was read but has no such answer: nothing to carve, not a PE executable, no
    overlay, no bytes to measure. ``code`` is the library's result code."""

    def __init__(self, code: int, filename: Optional[str] = None) -> None:
        super().__init__(code, _tesmor.strerror(code))
        self.code = code
        self.strerror: str = _tesmor.strerror(code)
        self.filename = filename

    def __str__(self) -> str:
        if self.filename is None:
            return self.strerror
        return f"{self.filename}: {self.strerror}"


class FileError(OSError):
    """A file that cannot be read. ``errno``, ``strerror`` and ``filename`` are the system's, and
    the exception is also the OSError subclass Python gives that errno (FileNotFoundError,
    PermissionError, IsADirectoryError, ...); ``reason`` is how ``tesmor --json`` words it in the
    file's ``"error"``: "cannot open", "cannot read", "is a directory" or "not a regular file"."""

    reason: str

    def __reduce__(self) -> Tuple[Any, ...]:
        return (_file_error, (self.errno, self.strerror, self.filename, self.reason))


_FILE_ERRORS: Dict[Type[OSError], Type[FileError]] = {}


def _file_error(err: int, strerror: str, filename: Optional[str], reason: str) -> FileError:
    base = type(OSError(err, strerror))
    kind = FileError if base is OSError else _FILE_ERRORS.get(base)
    if kind is None:
        kind = _FILE_ERRORS.setdefault(base, type(base.__name__, (FileError, base), {"__module__": __name__}))
    e = kind(err, strerror, filename)
    e.reason = reason
    return e


@dataclass(frozen=True)
class Payload:
    """Where a family's own data lies in the file: its offset, and its length in bytes (None
    when the file does not say)."""

    offset: int
    size: Optional[int]


@dataclass(frozen=True)
class Detail:
    """What built a file, read from its structures (``tesmor --detail``). ``family`` is a word of
    the vocabulary (``nsis``, ``inno``, ``msi``, ``upx``, ``deb``, ...; families() lists them),
    None when no family's structure is there, and then the rest is None or empty too.
    ``version`` is the builder's version as the file states it; ``facts`` short facts by key
    (``compressor``, ``charset``, ``title``, ...); ``payload`` where the family's own data is;
    ``unpack`` the command that gets the content out (FILE, DIR and NAME standing for the file,
    the folder to fill and the file's own name); ``silent`` the switches that install without
    questions."""

    family: Optional[str]
    version: Optional[str] = None
    facts: Dict[str, str] = dataclasses.field(default_factory=dict)
    payload: Optional[Payload] = None
    unpack: Optional[str] = None
    silent: Optional[str] = None

    def as_dict(self) -> Dict[str, Any]:
        """The six keys ``tesmor --json --detail`` adds to a file's line."""
        known = self.family is not None
        return {
            "family": self.family,
            "version": self.version,
            "detail": dict(self.facts) if known else None,
            "payload": None if self.payload is None else {"offset": self.payload.offset, "size": self.payload.size},
            "unpack": self.unpack,
            "silent": self.silent,
        }


@dataclass(frozen=True)
class Match:
    """The answer for one file. ``table``, ``row`` and ``offset`` say where it came from and
    are None when nothing matched; ``path`` is the file's name as given, None for content.
    ``confidence`` is how well the file's own structure confirms the answer: ``"high"`` (the
    format's CRC or checksum passes, or two of its structures agree), ``"medium"`` (header
    fields every valid file has), ``"low"`` (the signature alone), None when nothing matched."""

    path: Optional[str]
    type: str
    extension: str
    credit: str
    mime: str
    table: Optional[str]
    row: Optional[int]
    offset: Optional[int]
    known: bool
    confidence: Optional[str] = None
    # With ``detail=True``: what built the file (Detail), else None.
    detail: Optional[Detail] = None

    def as_dict(self) -> Dict[str, Any]:
        """The keys and values of this file's line of ``tesmor --json --explain`` (and
        ``--detail``, when the answer holds a detail)."""
        keys: Dict[str, Any] = {
            "path": self.path,
            "type": self.type,
            "extension": self.extension,
            "credit": self.credit,
            "mime": self.mime,
            "confidence": self.confidence,
            "table": self.table,
            "row": self.row,
            "offset": self.offset,
        }
        if self.detail is not None:
            keys.update(self.detail.as_dict())
        return keys


@dataclass(frozen=True)
class Format:
    """One row of the signature database, as ``tesmor --list-formats`` shows it."""

    table: str
    row: int
    type: str
    extension: str
    credit: str
    mime: str
    offset: int
    signature: bytes


@dataclass(frozen=True)
class Entropy:
    """Shannon entropy of a file's bytes, 0 to 8 bits per byte; ``packed`` above 6.5.
    ``blocks`` holds (offset, entropy) for each block when blocks were asked for."""

    length: int
    entropy: float
    packed: bool
    percent: int
    blocks: Optional[Tuple[Tuple[int, float], ...]]


@dataclass(frozen=True)
class Carved:
    """Data the converter found and saved: its kind's name (``"ZIP archive"``, ...), the
    extension it gives such data (``".zip"``), where it starts in the input, and the file
    written."""

    name: str
    extension: str
    offset: int
    output: str


def _fspath(path: PathType) -> str:
    p = os.fspath(path)
    if isinstance(p, bytes):
        p = os.fsdecode(p)
    if "\0" in p:
        raise ValueError("embedded null byte in path")
    return p


def _oserror(err: int, filename: Optional[str]) -> OSError:
    err = err or errno.EIO
    return OSError(err, os.strerror(err), filename)


def _error(failure: Exception, filename: Optional[str], output: Optional[str] = None) -> Exception:
    """The Python exception for a library failure on filename (or on output, for writing)."""
    code, err = failure.args
    reason = _tesmor.strerror(code)
    if code in (_tesmor.E_OPEN, _tesmor.E_READ, _tesmor.E_MAP):
        err = err or errno.EIO
        return _file_error(err, os.strerror(err), filename, reason)
    if code == _tesmor.E_IS_DIRECTORY:
        return _file_error(errno.EISDIR, os.strerror(errno.EISDIR), filename, reason)
    if code == _tesmor.E_NOT_REGULAR:
        return _file_error(errno.EINVAL, reason, filename, reason)
    if code in (_tesmor.E_CREATE, _tesmor.E_WRITE):
        return _oserror(err, output)
    if code == _tesmor.E_NAME_TOO_LONG:
        return OSError(errno.ENAMETOOLONG, os.strerror(errno.ENAMETOOLONG), filename)
    if code in (_tesmor.E_INVALID, _tesmor.E_SEEK, _tesmor.E_SAME_FILE):
        return ValueError(_tesmor.strerror(code))
    if code == _tesmor.E_NOMEM:
        return MemoryError(_tesmor.strerror(code))
    return Error(code, filename)


# The extension makes every answer as a Match itself, which costs no Python call per answer.
_tesmor.set_records(Match, Detail, Payload, _TABLES, _LEVEL_NAMES)


class Signatures:
    """Rows of one's own, read from signature files (the format of ``tesmor --signatures``:
    seven tab-separated fields a line), consulted after every built-in row, so that no
    built-in answer changes. Pass it in ``Options(signatures=...)``.

    Raises OSError when a file cannot be read and ValueError, naming file and line, when a
    line does not parse (no row of that file is added then). ``warnings`` lists
    ``"FILE:LINE: ..."`` for rows an earlier row hides.

    A set may be shared by any number of threads, and loaded into while they identify with it:
    load() waits until the identifications using the set are done, and those that start while
    it loads wait for it, so that each sees the set either before or after a whole file.
    Pickling it (as Dask does to send it to workers) carries the files' texts, not their names."""

    def __init__(self, *paths: PathType) -> None:
        self._start()
        for p in paths:
            self.load(p)

    def _start(self) -> None:
        self._native = _tesmor.Signatures()
        # The shipped modern table followed by these rows, made when Options(modern=True) first asks.
        self._after_modern: Optional[_tesmor.Signatures] = None
        self._texts: List[Tuple[str, bytes]] = []
        self._lock = threading.Lock()
        self.warnings: List[str] = []

    def load(self, path: PathType) -> None:
        """Adds the rows of one more signature file."""
        name = _fspath(path)
        with open(name, "rb") as f:
            text = f.read()
        self._parse(name, text)

    def _parse(self, name: str, text: bytes) -> None:
        with self._lock:
            try:
                problems = self._native.parse(name, text)
            except _tesmor.Failure as f:
                raise _error(f, name) from None
            errors = [f"{file}:{line}: {message}" for file, line, error, message in problems if error]
            if errors:
                raise ValueError("\n".join(errors))
            self.warnings += [f"{file}:{line}: {message}" for file, line, error, message in problems]
            self._texts.append((name, text))
            if self._after_modern is not None:
                self._after_modern.parse(name, text)

    def _with_modern(self) -> _tesmor.Signatures:
        if self._after_modern is not None:
            return self._after_modern
        with self._lock:
            if self._after_modern is None:
                s = _modern_table()
                for name, text in self._texts:
                    s.parse(name, text)
                self._after_modern = s
            return self._after_modern

    def __len__(self) -> int:
        return len(self._native)

    def __repr__(self) -> str:
        return f"<tesmor.Signatures of {len(self)} rows>"

    def __getstate__(self) -> List[Tuple[str, bytes]]:
        with self._lock:
            return list(self._texts)

    def __setstate__(self, texts: List[Tuple[str, bytes]]) -> None:
        self._start()
        for name, text in texts:
            self._parse(name, text)


def _modern_table() -> _tesmor.Signatures:
    s = _tesmor.Signatures()
    s.parse("modern.sig", _tesmor.MODERN)
    return s


_modern_only: Optional[_tesmor.Signatures] = None
_modern_lock = threading.Lock()

# What the extension's identify calls take: (flags, rows of one's own, least confidence, detail),
# the fields of the library's options.
_NativeOptions = Tuple[int, Optional[_tesmor.Signatures], int, bool]


@dataclass(frozen=True)
class Options:
    """How to identify: the identification options of ``tesmor``, one field each. Every
    identify call takes it, and so does the Dask route (tesmor.dask), which sends it to its
    workers.

    ``force_sfx`` (``--force-sfx``) searches any file of more than 512 bytes for self-extractor
    data, not only executables; ``deep`` (``--deep``) looks past an executable's first 200 KiB
    when they hold none: the start of its PE overlay, or the rest of the file; ``modern``
    (``--modern``) adds the shipped table of formats born after 2008 (xz, zstd, lz4, squashfs,
    ISO 9660, ...); ``signatures`` (``--signatures``) adds rows of one's own, after those;
    ``min_confidence`` (``--min-confidence``), ``"low"``, ``"medium"`` or ``"high"``, gives an
    answer that the file's own structure confirms less well as an unknown file; ``detail``
    (``--detail``) also reads the file's structures to tell what built it (Match.detail)."""

    force_sfx: bool = False
    deep: bool = False
    modern: bool = False
    signatures: Optional[Signatures] = None
    min_confidence: str = "low"
    detail: bool = False

    def __post_init__(self) -> None:
        if self.signatures is not None and not isinstance(self.signatures, Signatures):
            raise TypeError(f"signatures must be a tesmor.Signatures, not {type(self.signatures).__name__}")
        if not isinstance(self.min_confidence, str) or self.min_confidence not in _LEVELS:
            raise ValueError(f"min_confidence must be 'low', 'medium' or 'high', not {self.min_confidence!r}")

    def _native(self) -> _NativeOptions:
        """The flags, the set of rows, the least confidence and the detail the library's calls take:
        worked out at a record's first call and kept with it, since a record never changes."""
        native: Optional[_NativeOptions] = self.__dict__.get("_native_of")
        if native is None:
            flags = (_tesmor.FORCE_SFX if self.force_sfx else 0) | (_tesmor.DEEP if self.deep else 0)
            native = (flags, self._rows(), _LEVELS[self.min_confidence], self.detail)
            object.__setattr__(self, "_native_of", native)
        return native

    def __getstate__(self) -> Dict[str, Any]:
        # The fields alone: the kept native form holds the extension's sets, which stay here.
        return {f.name: getattr(self, f.name) for f in dataclasses.fields(self)}

    def _rows(self) -> Optional[_tesmor.Signatures]:
        if not self.modern:
            return self.signatures._native if self.signatures is not None else None
        if self.signatures is not None:
            return self.signatures._with_modern()
        global _modern_only
        if _modern_only is None:
            with _modern_lock:
                if _modern_only is None:
                    _modern_only = _modern_table()
        return _modern_only


_DEFAULT = Options()


def options_of(options: Optional[Options] = None, **fields: Any) -> Options:
    """``options`` (or the defaults) with the fields named as keywords changed: what every
    identify call makes of its ``options`` and keyword arguments, so that
    ``identify(path, deep=True)`` and ``identify(path, Options(deep=True))`` are the same call.
    An unknown keyword raises TypeError."""
    if options is not None and not isinstance(options, Options):
        raise TypeError(f"options must be a tesmor.Options, not {type(options).__name__}")
    options = options or _DEFAULT
    return dataclasses.replace(options, **fields) if fields else options


_DEFAULT_NATIVE = _DEFAULT._native()
_DEFAULT_FIELDS = {f.name: f.default for f in dataclasses.fields(Options)}


def _native_options(options: Optional[Options], fields: Dict[str, Any]) -> _NativeOptions:
    # Keywords that only repeat the defaults make no new record; comparing whole dicts first
    # spares a tuple per keyword when every field is given.
    if options is None and (not fields or fields == _DEFAULT_FIELDS or fields.items() <= _DEFAULT_FIELDS.items()):
        return _DEFAULT_NATIVE
    if fields or not isinstance(options, Options):
        return options_of(options, **fields)._native()
    return options._native()


def _is_buffer(source: object) -> bool:
    try:
        memoryview(source)  # type: ignore[arg-type]
    except TypeError:
        return False
    return True


def identify(source: Union[PathType, BinaryReader], options: Optional[Options] = None, **fields: Any) -> Match:
    """Identifies a file, given as a path (str, bytes or os.PathLike) or as a binary file object.
    A file object that can seek is read by ranges, and left where it was; one that cannot (a
    pipe, a socket, a decompressing stream) is read through once, keeping only what the answer
    needs (its first 200 KiB and its last 64 KiB), as ``tesmor -`` reads standard input, so that
    its confidence and its detail come from those bytes alone; with ``deep``, what follows its
    first 200 KiB goes to a temporary file. Content in memory goes to identify_buffer().

    ``options`` and the keywords (``deep=True``, ...) are the fields of Options.

    Raises OSError, a tesmor.FileError (FileNotFoundError, IsADirectoryError, ...), when the file
    cannot be read; a file of no known type is no error (``known`` is then False)."""
    native = _DEFAULT_NATIVE if options is None and not fields else _native_options(options, fields)
    if type(source) is str and "\0" not in source:
        try:
            return _tesmor.identify_path(source, native)
        except _tesmor.Failure as f:
            raise _error(f, source) from None
    if isinstance(source, bytes) and b"\0" in source:
        raise TypeError("identify() takes bytes as a path, and no path holds a NUL byte: "
                        "for content in memory, use identify_buffer()")
    if isinstance(source, (str, bytes, os.PathLike)):
        path = _fspath(source)
        try:
            return _tesmor.identify_path(path, native)
        except _tesmor.Failure as f:
            e = _error(f, path)
            if isinstance(source, bytes) and isinstance(e, FileNotFoundError) and hasattr(e, "add_note"):
                e.add_note("identify() takes bytes as a path: for content in memory, use identify_buffer()")
            raise e from None
    if isinstance(source, io.TextIOBase):
        raise TypeError("identify() needs a binary file object, not a text one")
    if hasattr(source, "read"):
        return _identify_file(source, native)
    if _is_buffer(source):
        raise TypeError(f"identify() takes a path or a binary file object: for content in memory "
                        f"({type(source).__name__}), use identify_buffer()")
    raise TypeError(f"identify() takes a path or a binary file object, not {type(source).__name__}")


if not TYPE_CHECKING:
    # Most calls (a str path, the options at their defaults) are answered by the extension
    # without a Python frame; it hands every other call to the function above.
    identify = _tesmor.front_door(sys.modules[__name__], identify, _DEFAULT_NATIVE)


def identify_buffer(data: ReadableBuffer, options: Optional[Options] = None, **fields: Any) -> Match:
    """Identifies content in memory, taken as a whole file: any bytes-like object (bytes,
    bytearray, memoryview, mmap, array, ...). ``path`` is None in the answer. ``options`` and
    the keywords as for identify()."""
    native = _native_options(options, fields)
    if not _is_buffer(data):
        hint = ": for a path, use identify()" if isinstance(data, (str, os.PathLike)) else ""
        raise TypeError(f"identify_buffer() takes a bytes-like object, not {type(data).__name__}{hint}")
    return _tesmor.identify_buffer(data, native)


def _file_name(f: Any) -> Optional[str]:
    name = getattr(f, "name", None)
    if isinstance(name, (str, bytes)):
        return os.fsdecode(name)
    return None


def _identify_file(f: Any, native: _NativeOptions) -> Match:
    name = _file_name(f)
    if not (hasattr(f, "seekable") and f.seekable()):
        return _identify_stream(f, name, native)
    start = f.tell()
    size = f.seek(0, io.SEEK_END)

    def read_at(offset: int, length: int) -> bytes:
        f.seek(offset)
        parts = []
        while length > 0:
            part = f.read(length)
            if not part:
                break
            parts.append(part)
            length -= len(part)
        return b"".join(parts)

    try:
        return _reader_match(name, size, read_at, native)
    finally:
        f.seek(start)


_CHUNK = 1 << 16


def _identify_stream(f: Any, name: Optional[str], native: _NativeOptions) -> Match:
    stream = _tesmor.Stream(native)
    readinto = getattr(f, "readinto", None)
    buffer = memoryview(bytearray(_CHUNK))
    try:
        while True:
            if readinto is not None:
                n = readinto(buffer)
                chunk = None if n is None else buffer[:n]
            else:
                chunk = f.read(_CHUNK)
            if chunk is None:
                raise BlockingIOError(errno.EAGAIN, "identify() needs a blocking stream", name)
            if len(chunk) == 0:
                break
            stream.add(chunk)
        return stream.identify(name)
    except _tesmor.Failure as failure:
        raise _error(failure, name) from None


def _reader_match(
    name: Optional[str],
    size: int,
    read_at: Callable[[int, int], ReadableBuffer],
    native: _NativeOptions,
) -> Match:
    try:
        return _tesmor.identify_reader(size, read_at, native, name)
    except _tesmor.Failure as f:
        raise _error(f, name) from None


def identify_reader(
    size: int, read_at: Callable[[int, int], ReadableBuffer], options: Optional[Options] = None, **fields: Any
) -> Match:
    """Identifies a file of ``size`` bytes that ``read_at(offset, length)`` fetches by ranges,
    e.g. from object storage; it returns a bytes-like object, shorter than asked only at the
    end of the data. Only what the answer needs is asked for: for an executable of more than
    512 bytes, (0, 265) and then (265, min(size, 204800) - 265); for any other file,
    (0, min(size, 265)) and, when no header row matches, the last 6 bytes (rows of one's own
    and ``deep`` may ask for more); confirming the answer's confidence then asks for at most 10
    more ranges of 67267 bytes in all. An exception raised by read_at ends the identification
    and is raised again here. ``options`` and the keywords as for identify()."""
    if isinstance(size, bool) or not isinstance(size, int):
        raise TypeError(f"size must be an int, not {type(size).__name__}")
    if size < 0:
        raise ValueError("size must not be negative")
    return _reader_match(None, size, read_at, _native_options(options, fields))


@dataclass(frozen=True)
class Family:
    """A family of the vocabulary Detail.family names, as ``tesmor --list-families`` shows it:
    what such files are, the command that unpacks them and the switches that install them
    without questions (None where there are none)."""

    name: str
    description: str
    unpack: Optional[str]
    silent: Optional[str]


def families() -> Tuple[Family, ...]:
    """The families of the vocabulary, in the order the user guide lists them."""
    return tuple(Family(*f) for f in _tesmor.families())


@dataclass(frozen=True)
class Inside:
    """How deep and how far a walk inside files goes (``tesmor --inside``): ``depth`` levels of
    members (1 to 16; more is 16), and the limits that end a file's walk with a record of their
    own: no container opened below ``max_depth`` (default: depth), ``max_members`` members
    (default 100 000) and ``max_bytes`` bytes read out of members at every level together
    (default 4 GiB). tesmor.dask takes it to walk on its workers."""

    depth: int = 1
    max_depth: Optional[int] = None
    max_members: Optional[int] = None
    max_bytes: Optional[int] = None

    def __post_init__(self) -> None:
        for name in ("depth", "max_depth", "max_members", "max_bytes"):
            value = getattr(self, name)
            if value is None and name != "depth":
                continue
            if isinstance(value, bool) or not isinstance(value, int):
                raise TypeError(f"{name} must be an int, not {type(value).__name__}")
            if value < 1:
                raise ValueError(f"{name} must be at least 1, not {value}")

    def _native(self) -> Tuple[int, int, int, int]:
        """depth, max_depth, max_members, max_bytes as the library takes them (0: its default)."""
        most = (1 << 64) - 1
        return (min(self.depth, 16), min(self.max_depth or 0, 16), min(self.max_members or 0, most),
                min(self.max_bytes or 0, most))


_LIMITS = {_tesmor.LIMIT_MEMBERS: "members", _tesmor.LIMIT_BYTES: "bytes", _tesmor.LIMIT_DEPTH: "depth"}


@dataclass(frozen=True)
class Member:
    """One record of a walk inside a file, in archive order, a container's before its members'.
    ``member`` is the route from the file: member names as the archives store them, a compressed
    stream's content ("a.tar.gz" holds "a.tar"), and ``"sfx@0x9C00"``, ``"overlay@0x..."``,
    ``"payload@0x..."`` for a range of the file itself (whose own record has depth 0). With
    ``detail=True``, ``match.detail`` is the member's, read from the bytes the walk keeps of it.

    A member has ``match`` (its answer; ``path`` there is the file's) and ``size`` (None when not
    known), or ``encrypted`` set and no answer, never a guess. A container that could not be read
    further gives a record with ``error`` ("damaged archive", "encrypted archive", "cannot read
    member", "too large to open without seeking", "cannot read") and libarchive's ``reason``; a
    limit that ended the walk, the last record, ``limit`` ("members", "bytes" or "depth").

    From tesmor.extract, a member also says what became of its bytes: ``written`` is "written",
    "kept" (a file of its name was there), "folder" (a container the walk opened, whose members
    are in the folder ``written_to``), "cut" (a limit ended the walk inside it) or "failed"
    (``write_error`` says why), and ``written_to`` where it is (or would have been)."""

    path: Optional[str]
    member: Tuple[str, ...]
    depth: int
    size: Optional[int] = None
    match: Optional[Match] = None
    encrypted: bool = False
    error: Optional[str] = None
    reason: Optional[str] = None
    limit: Optional[str] = None
    written: Optional[str] = None
    written_to: Optional[str] = None
    write_error: Optional[str] = None

    @property
    def type(self) -> Optional[str]:
        """The member's type; None for a record without an answer."""
        return self.match.type if self.match is not None else None

    def as_dict(self) -> Dict[str, Any]:
        """The keys and values of this record's line of ``tesmor --inside --json --explain``."""
        out: Dict[str, Any] = {"path": self.path, "member": list(self.member), "depth": self.depth}
        if self.limit is not None:
            out["limit"] = self.limit
        elif self.error is not None:
            out["error"] = self.error
            if self.reason is not None:
                out["reason"] = self.reason
        elif self.match is None:
            out.update(size=self.size, encrypted=True)
        else:
            out["size"] = self.size
            out.update((k, v) for k, v in self.match.as_dict().items() if k != "path")
        if self.written is not None:
            out.update(written=self.written, written_to=self.written_to)
            if self.write_error is not None:
                out["write_error"] = self.write_error
        return out


_WRITTEN = {_tesmor.WRITE_WRITTEN: "written", _tesmor.WRITE_KEPT: "kept", _tesmor.WRITE_FOLDER: "folder",
            _tesmor.WRITE_CUT: "cut", _tesmor.WRITE_FAILED: "failed"}


def _member(path: Optional[str], fields: Tuple[Any, ...], directory: Optional[str] = None) -> Member:
    kind, route, depth, size, encrypted, match, error, reason, limit, written, written_path, write_error = fields
    if kind == _tesmor.INSIDE_LIMIT:
        return Member(path, route, depth, limit=_LIMITS[limit])
    if kind == _tesmor.INSIDE_ERROR:
        return Member(path, route, depth, error=_tesmor.strerror(error), reason=reason)
    done = _WRITTEN.get(written)
    return Member(path, route, depth, size=None if size < 0 else size, match=match, encrypted=encrypted,
                  written=done,
                  written_to=None if done is None or written_path is None else os.path.join(directory or "", written_path),
                  write_error=_tesmor.strerror(write_error) if done == "failed" else None)


class Walk(Iterator[Member]):
    """A walk inside a file (tesmor.inside()): its Member records as the walk finds them, on a
    thread of its own, and ``answer``, the file's own Match from the one examination the walk
    starts from (what tesmor.identify() gives with the same options). Leaving the loop and
    calling ``close()`` ends the walk."""

    def __init__(self, shown: Optional[str], source: Any, native: _NativeOptions, limits: Inside,
                 directory: Optional[str] = None, overwrite: bool = False) -> None:
        self._shown = shown
        self._directory = directory
        self._walk = _tesmor.Inside(shown, source, native, *limits._native(),
                                    directory=None if directory is None else os.fsencode(directory), overwrite=overwrite)

    def __iter__(self) -> "Walk":
        return self

    def __next__(self) -> Member:
        try:
            fields = next(self._walk)
        except _tesmor.Failure as f:
            raise _error(f, self._shown, self._directory) from None
        return _member(self._shown, fields, self._directory)

    @property
    def answer(self) -> Match:
        """The file's own answer, known before its first record; raises what iterating would
        when the file cannot be read."""
        try:
            return self._walk.answer()
        except _tesmor.Failure as f:
            raise _error(f, self._shown, self._directory) from None

    def close(self) -> None:
        """Ends the walk where it is."""
        self._walk.close()


def inside(
    path: PathType,
    depth: int = 1,
    options: Optional[Options] = None,
    *,
    max_depth: Optional[int] = None,
    max_members: Optional[int] = None,
    max_bytes: Optional[int] = None,
    **fields: Any,
) -> Walk:
    """What is inside the file at ``path``: a Member record for each member of the archives and
    compressed streams in it, in archive order, each identified from its data as a file is,
    ``depth`` levels deep (1 to 16), as ``tesmor --inside=DEPTH`` gives them: an SFX's archive and
    a PE overlay included, and the file's own answer as the Walk's ``answer``. ``options`` and the
    keywords (``deep=True``, ...) are the fields of Options, for the file and its members alike;
    the limits are those of Inside.

    Raises OSError, a tesmor.FileError, when the file cannot be read (after any records read
    before), and tesmor.Error with code E_UNSUPPORTED where the library cannot open containers."""
    limits = Inside(depth, max_depth, max_members, max_bytes)
    native = _native_options(options, fields)
    p = _fspath(path)
    return Walk(p, os.fsencode(p), native, limits)


def extract(
    path: PathType,
    directory: PathType,
    depth: int = 1,
    options: Optional[Options] = None,
    *,
    overwrite: bool = False,
    max_depth: Optional[int] = None,
    max_members: Optional[int] = None,
    max_bytes: Optional[int] = None,
    **fields: Any,
) -> Walk:
    """Writes out what ``inside`` reads of the file at ``path``, as ``tesmor extract`` does: each
    member into a file below ``directory`` (made when missing), under a name made safe (never
    outside the folder, no link followed, names Windows refuses changed), through a temporary
    file renamed once whole; a container the walk opens (``depth`` past 1) is a folder of its
    name. Files already there are kept unless ``overwrite``. Yields the records of ``inside``,
    each member's once its bytes are written, saying what became of it (Member.written,
    Member.written_to). Raises as ``inside`` does, and OSError (a tesmor.FileError) when the
    folder cannot be made."""
    limits = Inside(depth, max_depth, max_members, max_bytes)
    native = _native_options(options, fields)
    p, d = _fspath(path), _fspath(directory)
    return Walk(p, os.fsencode(p), native, limits, d, bool(overwrite))


def formats() -> Tuple[Format, ...]:
    """Every row of the database in the order rows are tried: sfx, header, then tail table."""
    return tuple(
        Format(_TABLES[table], row, type_, extension, credit, mime, offset, signature)
        for table, row, type_, extension, credit, mime, offset, signature in _tesmor.rows()
    )


def entropy(path: PathType, *, blocks: Optional[int] = None) -> Entropy:
    """Measures the Shannon entropy of the whole file; with ``blocks=N`` also that of each
    N-byte block. Raises tesmor.Error for an empty file."""
    if blocks is not None and (isinstance(blocks, bool) or not isinstance(blocks, int) or blocks <= 0):
        raise ValueError(f"blocks must be a positive number of bytes, not {blocks!r}")
    p = _fspath(path)
    try:
        length, value, packed, percent, profile = _tesmor.entropy_path(os.fsencode(p), blocks or 0)
    except _tesmor.Failure as f:
        raise _error(f, p) from None
    return Entropy(length, value, packed, percent, None if profile is None else tuple(profile))


def _start_offset(start: Union[int, str]) -> int:
    if isinstance(start, str):
        try:
            return _tesmor.parse_offset(start)
        except _tesmor.Failure:
            raise ValueError(f"start must be up to 16 hexadecimal digits, not {start!r}") from None
    if isinstance(start, bool) or not isinstance(start, int):
        raise TypeError(f"start must be an int or a hexadecimal str, not {type(start).__name__}")
    if not 0 <= start < 1 << 64:
        raise ValueError(f"start out of range: {start}")
    return start


def _save(path: str, hit: Tuple[int, str, str, int], output: Optional[PathType]) -> Carved:
    kind, name, extension, offset = hit
    src = os.fsencode(path)
    if output is None:
        try:
            out = os.fsdecode(_tesmor.carve_output_name(src, kind, name, extension, offset))
        except _tesmor.Failure as f:
            raise _error(f, path) from None
    else:
        out = _fspath(output)
    try:
        _tesmor.carve_copy(src, offset, os.fsencode(out))
    except _tesmor.Failure as f:
        raise _error(f, path, out) from None
    return Carved(name, extension, offset, out)


def carve(path: PathType, output: Optional[PathType] = None, *, start: Union[int, str] = 0) -> Carved:
    """Cuts the archive out of a self-extractor: finds the first ZIP, RAR, CAB, UHARC, 7-Zip
    or ACE header at or after ``start`` (an int, or hexadecimal digits as the converter's
    dialog takes them) and copies from there to the end into ``output`` (default: the input's
    name followed by the format's extension). Raises tesmor.Error when there is no archive."""
    p = _fspath(path)
    offset = _start_offset(start)
    try:
        hit = _tesmor.carve_search(os.fsencode(p), offset)
    except _tesmor.Failure as f:
        raise _error(f, p) from None
    return _save(p, hit, output)


def overlay(path: PathType, output: Optional[PathType] = None) -> Carved:
    """Saves the data appended after the last section of a PE32 or PE32+ executable, named
    by its first bytes (an archive, NSIS, InstallShield or Inno Setup data; ``.ovr`` for
    anything else). Raises tesmor.Error when the file is no PE executable or has no overlay."""
    p = _fspath(path)
    try:
        hit = _tesmor.carve_overlay(os.fsencode(p))
    except _tesmor.Failure as f:
        raise _error(f, p) from None
    return _save(p, hit, output)
