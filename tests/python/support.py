"""What the Python tests share: the command line they compare with, the real archives the
fixture step made, and trees of files built from them."""

import json
import os
import shutil
import subprocess
from pathlib import Path
from typing import Dict, List

CLI = os.environ["TESMOR_CLI"]
FIXTURES = Path(os.environ["TESMOR_FIXTURES"])
MODERN_FIXTURES = Path(os.environ["TESMOR_MODERN_FIXTURES"])


def fixtures() -> List[Path]:
    found = sorted(p for p in FIXTURES.iterdir() if p.is_file())
    if not found:
        raise RuntimeError(f"no fixtures in {FIXTURES}")
    return found


def modern_fixtures() -> List[Path]:
    return sorted(p for p in MODERN_FIXTURES.rglob("*") if p.is_file())


def run_cli(*args: str, check: bool = True, stdin=None) -> subprocess.CompletedProcess:
    # The package answers from the tables unless its detail is asked for, as the command line
    # does with --no-detail.
    if args[:1] not in (("carve",), ("entropy",), ("extract",)) and not {"--detail", "-D"} & set(args):
        args = ("--no-detail", *args)
    return subprocess.run([CLI, *args], capture_output=True, timeout=120, check=check, stdin=stdin)


def cli_records(*args: str, stdin=None) -> List[Dict]:
    out = run_cli("--json", *args, check=False, stdin=stdin).stdout
    return [json.loads(line) for line in out.splitlines()]


def make_extras(directory: Path) -> List[Path]:
    """Files the fixtures lack: the smallest cases, a tail signature, an executable whose SFX
    window is cut at 204800 bytes, a self-extractor made by appending a zip to an NSIS
    installer, and a 7-Zip archive past the window that only the deep search finds."""
    installer = (FIXTURES / "installer.exe").read_bytes()
    files = {
        "empty": b"",
        "five": b"abcde",
        "text.txt": b"plain text, no signature at all\n" * 20,
        # "RK" at the fifth of the last six bytes: the tail table's first row.
        "tail.rk": b"\x01" * 300 + b"\0\0\0\0RK",
        "small-mz.exe": b"MZ" + b"\0" * 400,
        "big-mz.exe": installer[:512] + b"\0" * (300 * 1024 - 512),
        "sfx.exe": installer + (FIXTURES / "zip.zip").read_bytes(),
        "deep.exe": b"MZ" + bytes(300 * 1024) + (FIXTURES / "archive.7z").read_bytes(),
    }
    out = []
    for name, data in files.items():
        p = directory / name
        p.write_bytes(data)
        out.append(p)
    return out


def build_tree(root: Path, count: int) -> List[Path]:
    """count regular files of real formats under root, in nested folders; returns them."""
    sources = fixtures() + make_extras(root.parent)
    made = []
    for i in range(count):
        src = sources[i % len(sources)]
        folder = root / f"d{i % 7}" / f"e{i % 3}"
        folder.mkdir(parents=True, exist_ok=True)
        dest = folder / f"f{i:05d}-{src.name}"
        shutil.copyfile(src, dest)
        made.append(dest)
    return made
