"""A user's program over every call of the package, checked by mypy --strict and then run:
typed_program.py FIXTURES_DIR WORK_DIR."""

import io
import subprocess
import sys
from pathlib import Path
from typing import Dict, List, Optional, Tuple

import dask
import dask.bag as db

import tesmor
import tesmor.dask


def main(fixtures: Path, work: Path) -> None:
    print(f"tesmor {tesmor.__version__}")
    sig = work / "mine.sig"
    sig.write_text("header\t0\t70 6C 61 69 6E\tPlain text\tTXT\tme\ttext/plain\n")
    mine = tesmor.Signatures()
    mine.load(sig)
    warnings: List[str] = mine.warnings
    options = tesmor.Options(force_sfx=False, deep=True, modern=True, signatures=mine)

    m: tesmor.Match = tesmor.identify(fixtures / "zip.zip", options)
    assert tesmor.identify(fixtures / "zip.zip", deep=True, modern=True, signatures=mine) == m
    assert tesmor.options_of(options, deep=False).modern
    fields: Tuple[str, str, str, str, Optional[str], Optional[int], Optional[int], bool, Optional[str]] = (
        m.type, m.extension, m.credit, m.mime, m.table, m.row, m.offset, m.known, m.path)
    record: Dict[str, object] = m.as_dict()
    data = (fixtures / "zip.zip").read_bytes()
    assert tesmor.identify_buffer(data).type == tesmor.identify_buffer(memoryview(data)).type
    with open(fixtures / "zip.zip", "rb") as f:
        assert tesmor.identify(f) == m
    assert tesmor.identify(io.BytesIO(data)).type == "ZIP"
    with subprocess.Popen(["cat", str(fixtures / "zip.zip")], stdout=subprocess.PIPE) as cat:
        assert cat.stdout is not None
        assert tesmor.identify(cat.stdout).type == "ZIP"
    assert tesmor.identify_reader(len(data), lambda offset, n: data[offset : offset + n]).type == "ZIP"
    walk: tesmor.Walk = tesmor.inside(fixtures / "zip.zip", 2)
    assert walk.answer == tesmor.identify(fixtures / "zip.zip")
    inner: List[tesmor.Member] = list(walk)
    assert inner[0].match is not None and inner[0].match.path == str(fixtures / "zip.zip")
    try:
        tesmor.identify(work / "missing")
    except tesmor.FileError as e:
        reason: str = e.reason
        print(e.errno, e.filename, reason)

    rows: Tuple[tesmor.Format, ...] = tesmor.formats()
    measured: tesmor.Entropy = tesmor.entropy(fixtures / "installer.exe", blocks=4096)
    try:
        tesmor.overlay(fixtures / "zip.zip", work / "none")
    except tesmor.Error as e:
        code: int = e.code
        print(code, e.strerror)
    sfx = work / "sfx.exe"
    sfx.write_bytes((fixtures / "installer.exe").read_bytes() + data)
    carved: tesmor.Carved = tesmor.carve(sfx, work / "cut.zip", start="0")
    overlay: tesmor.Carved = tesmor.overlay(sfx, work / "overlay.bin")
    print(len(warnings), fields, record, len(rows), measured.entropy, carved.offset, overlay.output)
    members: List[tesmor.Member] = list(tesmor.inside(fixtures / "zip.zip", 2, options, max_bytes=1 << 20))
    written: List[Optional[str]] = [m.written_to for m in tesmor.extract(fixtures / "zip.zip", work / "out", overwrite=True)]
    print(len(members), written)

    names: List[tesmor.dask.Name] = tesmor.dask.expand([fixtures], onerror=print)
    bag: db.Bag = db.from_sequence(names, partition_size=tesmor.dask.FILES_PER_TASK)
    records: List[tesmor.dask.Record] = bag.map_partitions(tesmor.dask.records, options).compute()
    text = "".join(tesmor.dask.partitions(names, 7).map_partitions(tesmor.dask.ndjson, options, None, True).compute())
    assert len(text.splitlines()) == len(records)
    assert tesmor.dask.identify(fixtures, options).compute() == records
    assert tesmor.dask.identify_names(tesmor.dask.expand(fixtures), options).compute() == records
    tesmor.dask.identify_ndjson(str(fixtures), options, explain=True).to_textfiles(str(work / "*.ndjson"))
    frame = tesmor.dask.identify_dataframe([fixtures], options, files_per_task=5).compute()
    assert list(frame.columns) == list(tesmor.dask.COLUMNS)


if __name__ == "__main__":
    with dask.config.set(scheduler="synchronous"):
        main(Path(sys.argv[1]), Path(sys.argv[2]))
