# Types of the extension module tesmor._tesmor, the thin binding of libtesmor's C API and of the
# command line's output, walk and stream reader.
from typing import Callable, Iterator, List, Optional, Tuple, Union

from _typeshed import ReadableBuffer

# (type, extension, credit, mime, table, row, offset) of a tesmor_match
_Match = Tuple[str, str, str, str, int, int, int]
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
# The text of the shipped table of --modern, signatures/modern.sig.
MODERN: bytes

def strerror(code: int) -> str: ...
def version() -> str: ...

class Signatures:
    def __init__(self) -> None: ...
    # (file, line, is_error, message) of each problem found
    def parse(self, name: str, text: bytes) -> List[Tuple[str, int, bool, str]]: ...
    def __len__(self) -> int: ...

def identify_path(path: bytes, flags: int, signatures: Optional[Signatures] = ...) -> _Match: ...
def identify_buffer(data: ReadableBuffer, flags: int, signatures: Optional[Signatures] = ...) -> _Match: ...
def identify_reader(
    size: int, read_at: Callable[[int, int], ReadableBuffer], flags: int, signatures: Optional[Signatures] = ...
) -> _Match: ...

class Stream:
    def __init__(self, flags: int) -> None: ...
    def add(self, data: ReadableBuffer) -> None: ...
    def identify(self, signatures: Optional[Signatures] = ...) -> _Match: ...

# (the lines, how many files could not be read) for names, or (name shown, path read) pairs
def json_lines(
    names: List[Union[str, bytes, Tuple[Union[str, bytes], Union[str, bytes]]]],
    flags: int,
    signatures: Optional[Signatures],
    explain: bool,
) -> Tuple[str, int]: ...
def reader_json_line(
    shown: bytes,
    size: int,
    read_at: Callable[[int, int], ReadableBuffer],
    flags: int,
    signatures: Optional[Signatures],
    explain: bool,
) -> Tuple[str, bool]: ...
def error_json_line(shown: bytes, code: int) -> str: ...

# (the files below directory in the order of tesmor --recursive, messages for what cannot be listed)
def walk(directory: bytes) -> Tuple[List[str], List[str]]: ...

class NameList(Iterator[bytes]):
    def __init__(self, list: bytes, separator: str) -> None: ...
    def __next__(self) -> bytes: ...

def rows() -> List[Tuple[int, int, str, str, str, str, int, bytes]]: ...
def entropy_path(path: bytes, block_size: int) -> Tuple[int, float, bool, int, Optional[List[Tuple[int, float]]]]: ...
def carve_search(path: bytes, start: int) -> _Hit: ...
def carve_overlay(path: bytes) -> _Hit: ...
def carve_output_name(input: bytes, kind: int, name: str, extension: str, offset: int) -> bytes: ...
def carve_copy(input: bytes, start: int, output: bytes) -> None: ...
def parse_offset(text: str) -> int: ...
