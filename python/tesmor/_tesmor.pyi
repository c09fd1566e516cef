# Types of the extension module tesmor._tesmor, the thin binding of libtesmor's C API and of the
# command line's output, walk and stream reader.
from typing import Any, Callable, Dict, Iterator, List, Optional, Tuple, Union

from _typeshed import ReadableBuffer

from . import Match
# (kind, name, extension, offset) of a tesmor_carve_hit
_Hit = Tuple[int, str, str, int]

class Failure(Exception):
    """args: (the library's result code, errno after the call)."""

FORCE_SFX: int
DEEP: int
TABLE_NONE: int
TABLE_SFX: int
TABLE_HEADER: int
TABLE_TAIL: int
CONFIDENCE_NONE: int
CONFIDENCE_LOW: int
CONFIDENCE_MEDIUM: int
CONFIDENCE_HIGH: int
E_INVALID: int
E_OPEN: int
E_READ: int
E_IS_DIRECTORY: int
E_NOT_REGULAR: int
E_EMPTY: int
E_MAP: int
E_NO_ARCHIVE: int
E_SEEK: int
E_NOT_PE: int
E_NO_OVERLAY: int
E_NAME_TOO_LONG: int
E_SAME_FILE: int
E_CREATE: int
E_WRITE: int
E_SYNTAX: int
E_NOMEM: int
E_INTERNAL: int
E_UNSUPPORTED: int
E_DAMAGED: int
E_ENCRYPTED: int
E_MEMBER: int
E_SEEKING: int
INSIDE_MEMBER: int
INSIDE_ERROR: int
INSIDE_LIMIT: int
LIMIT_MEMBERS: int
LIMIT_BYTES: int
LIMIT_DEPTH: int
WRITE_WRITTEN: int
WRITE_KEPT: int
WRITE_FOLDER: int
WRITE_CUT: int
WRITE_FAILED: int
# The text of the shipped table of --modern, signatures/modern.sig.
MODERN: bytes

def strerror(code: int) -> str: ...
def version() -> str: ...

class Signatures:
    def __init__(self) -> None: ...
    # (file, line, is_error, message) of each problem found
    def parse(self, name: str, text: bytes) -> List[Tuple[str, int, bool, str]]: ...
    def __len__(self) -> int: ...

# How to identify: (flags, rows of one's own or None, the least confidence given, also what
# built the file), the fields of the library's options
_How = Tuple[int, Optional[Signatures], int, bool]

# The package's Match, Detail and Payload classes, {table code: name} and {level: name}: what
# the answers below are made as.
def set_records(match: type, detail: type, payload: type, tables: Dict[int, str], levels: Dict[int, str]) -> None: ...

# The answers, each a Match of the file named path or name (None for content).
def identify_path(path: str, how: _How) -> Match: ...
# identify's door: the calls it answers itself, the others handed to identify.
def front_door(package: Any, identify: Callable[..., Match], defaults: _How) -> Callable[..., Match]: ...
def identify_buffer(data: ReadableBuffer, how: _How) -> Match: ...
def identify_reader(size: int, read_at: Callable[[int, int], ReadableBuffer], how: _How, name: Optional[str]) -> Match: ...

class Stream:
    def __init__(self, how: _How) -> None: ...
    def add(self, data: ReadableBuffer) -> None: ...
    def identify(self, name: Optional[str]) -> Match: ...

# (the lines, how many files could not be read) for names, or (name shown, path read) pairs
def json_lines(
    names: List[Union[str, bytes, Tuple[Union[str, bytes], Union[str, bytes]]]],
    how: _How,
    explain: bool,
) -> Tuple[str, int]: ...
def reader_json_line(
    shown: bytes,
    size: int,
    read_at: Callable[[int, int], ReadableBuffer],
    how: _How,
    explain: bool,
) -> Tuple[str, bool]: ...
def error_json_line(shown: bytes, code: int) -> str: ...

# (the files below directory in the order of tesmor --recursive, messages for what cannot be listed)
def walk(directory: bytes) -> Tuple[List[str], List[str]]: ...

class NameList(Iterator[bytes]):
    def __init__(self, list: bytes, separator: str) -> None: ...
    def __next__(self) -> bytes: ...

def rows() -> List[Tuple[int, int, str, str, str, str, int, bytes]]: ...
# (name, description, unpack, silent) of each family --detail names
def families() -> List[Tuple[str, str, Optional[str], Optional[str]]]: ...
def entropy_path(path: bytes, block_size: int) -> Tuple[int, float, bool, int, Optional[List[Tuple[int, float]]]]: ...
def carve_search(path: bytes, start: int) -> _Hit: ...
def carve_overlay(path: bytes) -> _Hit: ...
def carve_output_name(input: bytes, kind: int, name: str, extension: str, offset: int) -> bytes: ...
def carve_copy(input: bytes, start: int, output: bytes) -> None: ...
def parse_offset(text: str) -> int: ...

# What is inside. A walk's source: a path, or (size, read_at, name or None) for a file read by ranges.
_Source = Union[bytes, Tuple[int, Callable[[int, int], ReadableBuffer], Optional[str]]]
# (kind, route, depth, size, encrypted, match or None, error, reason or None, limit, written,
# written path or None, write error) of a tesmor_member
_Member = Tuple[int, Tuple[str, ...], int, int, bool, Optional[Match], int, Optional[str], int, int, Optional[str], int]

def inside_supported() -> bool: ...

class Inside(Iterator[_Member]):
    def __init__(
        self, shown: Optional[str], source: _Source, how: _How, depth: int, max_depth: int, max_members: int,
        max_bytes: int, directory: Optional[bytes] = ..., overwrite: bool = ...,
    ) -> None: ...
    def __next__(self) -> _Member: ...
    # the file's own Match, from the examination the walk starts from
    def answer(self) -> Match: ...
    def close(self) -> None: ...

# (the lines of tesmor --inside --json for one file, whether it could not be read); source is a
# path or (size, read_at)
def inside_json(
    shown: Union[str, bytes],
    source: Union[str, bytes, Tuple[int, Callable[[int, int], ReadableBuffer]]],
    how: _How,
    explain: bool,
    depth: int,
    max_depth: int,
    max_members: int,
    max_bytes: int,
) -> Tuple[str, bool]: ...
