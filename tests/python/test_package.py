"""The tesmor package against the command line, on the real archives the fixture step makes."""

import array
import errno
import io
import json
import os
import pathlib
import pickle
import re
import resource
import subprocess
import sys
import tempfile
import textwrap
import threading
import unittest

import support
import tesmor


class Files(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = pathlib.Path(cls.tmp.name)
        cls.files = support.fixtures() + support.make_extras(cls.dir)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()


class OwnSignatures(Files):
    """Rows of one's own, the shipped modern table and the deep search: the same answers as the
    command line's --signatures, --modern and --deep, through every entry point."""

    def test_signature_files_answer_as_the_command_line_does(self):
        sig = self.dir / "mine.sig"
        # One row for text files of the extras, one more that an earlier row hides.
        sig.write_text("header\t0\t70 6C 61 69 6E\tPlain text\tTXT\tme\ttext/plain\n"
                       "header\t0\t70 6C 61 69 6E 20\tHidden\tTXT\tme\ttext/plain\n")
        mine = tesmor.Signatures(sig)
        self.assertEqual(len(mine), 2)
        self.assertEqual(mine.warnings, [f"{sig}:2: an earlier row (built in, or of these files) matches wherever this one does, so it never answers"])
        # Sent to another process (as Dask sends it) the set carries its rows, not its file's name.
        copy = pickle.loads(pickle.dumps(mine))
        self.assertEqual((len(copy), copy.warnings), (2, mine.warnings))
        want = support.cli_records("--explain", "--signatures", str(sig), *map(str, self.files))
        for path, record in zip(self.files, want):
            data = path.read_bytes()
            with self.subTest(path=path.name):
                for options in (tesmor.Options(signatures=mine), tesmor.Options(signatures=copy)):
                    self.assertEqual(tesmor.identify(path, options).as_dict(), record)
                    content = dict(record, path=None)
                    self.assertEqual(tesmor.identify_buffer(data, options).as_dict(), content)
                    reader = tesmor.identify_reader(len(data), lambda o, n: data[o : o + n], options)
                    self.assertEqual(reader.as_dict(), content)
        self.assertIn("Plain text", [r["type"] for r in want])

    def test_the_modern_table_answers_as_the_command_line_does(self):
        files = support.modern_fixtures() + self.files
        sig = self.dir / "after.sig"
        sig.write_text("header\t0\t70 6C 61 69 6E\tPlain text\tTXT\tme\ttext/plain\n")
        mine = tesmor.Signatures(sig)
        for args, options in (
            (["--modern"], tesmor.Options(modern=True)),
            (["--modern", "--signatures", str(sig)], tesmor.Options(modern=True, signatures=mine)),
        ):
            want = support.cli_records("--explain", *args, *map(str, files))
            got = [tesmor.identify(p, options).as_dict() for p in files]
            self.assertEqual(got, want, args)
        self.assertIn("Plain text", [r["type"] for r in want])
        self.assertGreater(len([r for r in want if r["row"] and r["row"] > 244]), 10, "the modern rows answer")
        # The set alone is unchanged: the modern table goes before it only where asked for.
        self.assertEqual(len(mine), 1)

    def test_a_bad_signature_file_names_its_line(self):
        sig = self.dir / "bad.sig"
        sig.write_text("# mine\nheader\t0\tZZ\tT\tX\tme\ttext/plain\n")
        with self.assertRaisesRegex(ValueError, r"bad\.sig:2: the bytes are not hexadecimal pairs"):
            tesmor.Signatures(sig)
        with self.assertRaises(FileNotFoundError):
            tesmor.Signatures(self.dir / "missing.sig")
        with self.assertRaises(TypeError):
            tesmor.Options(signatures=str(sig))

    def test_deep_looks_past_the_window(self):
        carrier = self.dir / "deep.exe"
        want = support.cli_records("--explain", "--deep", str(carrier))[0]
        self.assertEqual(want["type"], "7-ZIP SFX")
        self.assertEqual(want["offset"], 2 + 300 * 1024)
        deep = tesmor.Options(deep=True)
        self.assertEqual(tesmor.identify(carrier, deep).as_dict(), want)
        # Keywords are the same fields: they add to the record given, or stand alone.
        self.assertEqual(tesmor.identify(carrier, deep=True).as_dict(), want)
        self.assertEqual(tesmor.identify(carrier, tesmor.Options(modern=True), deep=True).as_dict(), want)
        self.assertFalse(tesmor.identify(carrier, deep, deep=False).known)
        with self.assertRaisesRegex(TypeError, "deeper"):
            tesmor.identify(carrier, deeper=True)
        self.assertFalse(tesmor.identify(carrier).known)
        with open(carrier, "rb", buffering=0) as raw:
            self.assertEqual(tesmor.identify(Unseekable(raw), deep).as_dict(), dict(want, path=None))


class Identify(Files):
    def expected(self, *args):
        records = support.cli_records("--explain", *args, *map(str, self.files))
        self.assertEqual(len(records), len(self.files))
        return records

    def test_every_source_gives_the_command_lines_answer(self):
        cases = (
            (None, []),
            (tesmor.Options(force_sfx=True), ["--force-sfx"]),
            (tesmor.Options(min_confidence="high"), ["--min-confidence", "high"]),
            (tesmor.Options(detail=True), ["--detail"]),
        )
        for options, args in cases:
            for path, want in zip(self.files, self.expected(*args)):
                data = path.read_bytes()
                with self.subTest(path=path.name, args=args):
                    m = tesmor.identify(str(path), options)
                    self.assertEqual(m.as_dict(), want)
                    self.assertEqual(list(m.as_dict()), list(want))
                    self.assertEqual(m.known, want["table"] is not None)
                    self.assertEqual(tesmor.identify(path, options), m)
                    self.assertEqual(tesmor.identify(os.fsencode(path), options), m)
                    content = dict(want, path=None)
                    for buffer in (data, bytearray(data), memoryview(data), array.array("B", data)):
                        self.assertEqual(tesmor.identify_buffer(buffer, options).as_dict(), content)
                    self.assertEqual(tesmor.identify(io.BytesIO(data), options).as_dict(), content)
                    with open(path, "rb") as f:
                        f.seek(3)
                        self.assertEqual(tesmor.identify(f, options), m)
                        self.assertEqual(f.tell(), 3, "the file's position is given back")
                    with open(path, "rb", buffering=0) as raw:
                        self.assertEqual(tesmor.identify(Unseekable(raw), options).as_dict(), content)
                    with open(path, "rb", buffering=0) as raw:
                        self.assertEqual(tesmor.identify(ReadOnly(raw), options).as_dict(), content)
                    reader = tesmor.identify_reader(len(data), lambda o, n: data[o : o + n], options)
                    self.assertEqual(reader.as_dict(), content)

    def test_the_extensions_door_answers_as_the_package_does(self):
        # A str path with the options at their defaults is answered by the extension itself;
        # every other form of the call, and its errors, by the package's own function.
        defaults = dict(force_sfx=False, deep=False, modern=False, signatures=None, min_confidence="low", detail=False)
        for path in self.files:
            with self.subTest(path=path.name):
                want = tesmor.identify(path)
                self.assertEqual(tesmor.identify(str(path)), want)
                self.assertEqual(tesmor.identify(str(path), None, **defaults), want)
                self.assertEqual(tesmor.identify(str(path), options=None, deep=False), want)
                self.assertEqual(tesmor.identify(str(path), min_confidence="high"),
                                 tesmor.identify(path, tesmor.Options(min_confidence="high")))
        missing = str(self.dir / "missing.zip")
        with self.assertRaises(FileNotFoundError) as caught:
            tesmor.identify(missing, deep=False)
        self.assertEqual(caught.exception.filename, missing)
        with self.assertRaises(TypeError):
            tesmor.identify(str(self.files[0]), depp=False)
        with self.assertRaises(ValueError):
            tesmor.identify(str(self.files[0]), min_confidence="lowest")
        self.assertIs(pickle.loads(pickle.dumps(tesmor.identify)), tesmor.identify)
        self.assertIn("Identifies a file", tesmor.identify.__doc__)

    def test_detail_of_an_installer(self):
        path = support.FIXTURES / "installer.exe"
        m = tesmor.identify(path, detail=True)
        d = m.detail
        self.assertEqual((d.family, d.version, d.unpack, d.silent), ("nsis", "3.08", "7z x FILE -oDIR", "/S"))
        self.assertEqual(d.facts["compressor"], "zlib")
        self.assertEqual(d.payload.offset + d.payload.size, path.stat().st_size)
        self.assertIsNone(tesmor.identify(path).detail, "no detail unless asked for")
        none = tesmor.identify(self.dir / "text.txt", detail=True).detail
        self.assertEqual(none, tesmor.Detail(None))
        self.assertEqual(none.as_dict(), dict.fromkeys(("family", "version", "detail", "payload", "unpack", "silent")))

    def test_content_goes_to_identify_buffer(self):
        zip_bytes = (support.FIXTURES / "zip.zip").read_bytes()
        for content in (zip_bytes, bytearray(zip_bytes), memoryview(zip_bytes), array.array("B", zip_bytes)):
            with self.subTest(kind=type(content).__name__):
                with self.assertRaisesRegex(TypeError, r"identify_buffer\(\)"):
                    tesmor.identify(content)
                self.assertEqual(tesmor.identify_buffer(content).type, "ZIP")
        # Short bytes are a path all the same, as str is: one that does not exist says so.
        with self.assertRaises(FileNotFoundError) as caught:
            tesmor.identify(b"BZh91AY&SY")
        self.assertIn("identify_buffer()", "".join(caught.exception.__notes__))
        for path in ("zip.zip", support.FIXTURES / "zip.zip"):
            with self.subTest(path=path), self.assertRaisesRegex(TypeError, r"identify\(\)"):
                tesmor.identify_buffer(path)

    def test_unknown_file(self):
        m = tesmor.identify(self.dir / "text.txt")
        self.assertFalse(m.known)
        self.assertEqual((m.type, m.extension, m.credit), ("-- unknown --", "", ""))
        self.assertEqual((m.table, m.row, m.offset), (None, None, None))
        self.assertIn("-- unknown --", repr(m))

    def test_confidence_and_the_least_asked_for(self):
        zip_path, terminfo = support.FIXTURES / "zip.zip", support.FIXTURES / "terminfo-entry"
        self.assertEqual(tesmor.identify(zip_path).confidence, "high")
        self.assertEqual(tesmor.identify(self.dir / "text.txt").confidence, None)
        if terminfo.exists():
            self.assertEqual((tesmor.identify(terminfo).type, tesmor.identify(terminfo).confidence), ("ARC", "low"))
            unknown = tesmor.identify(terminfo, min_confidence="medium")
            self.assertEqual(unknown.as_dict(), tesmor.identify(self.dir / "text.txt").as_dict() | {"path": str(terminfo)})
        self.assertEqual(tesmor.identify(zip_path, min_confidence="high").type, "ZIP")
        for bad in ("none", "HIGH", 2, None):
            with self.subTest(bad=bad), self.assertRaisesRegex(ValueError, "min_confidence"):
                tesmor.identify(zip_path, min_confidence=bad)

    def test_match_is_frozen(self):
        m = tesmor.identify(support.FIXTURES / "zip.zip")
        with self.assertRaises(AttributeError):
            m.type = "RAR"


class Unseekable(io.RawIOBase):
    """A pipe-like stream over a file: it can only be read from start to end."""

    def __init__(self, f):
        self.f = f

    def readable(self):
        return True

    def readinto(self, b):
        return self.f.readinto(b)


class ReadOnly:
    """A stream with nothing but read(), as a decompressing or network stream may be."""

    def __init__(self, f):
        self.f = f

    def read(self, n):
        return self.f.read(min(n, 1000))


class Streams(Files):
    """A stream is read as tesmor reads standard input: once, keeping what the answer needs."""

    def test_a_gibibyte_from_a_pipe_in_bounded_memory(self):
        # A child under an address-space limit of 256 MiB identifies 1 GiB of zeros ending in a
        # tail signature from its standard input, a pipe; with the detail too, and then under a
        # file-size limit as well: the analysis reads the bytes kept, nothing goes to a file.
        child = textwrap.dedent("""
            import resource, sys
            import tesmor
            m = tesmor.identify(sys.stdin.buffer, detail=sys.argv[1] == "detail")
            print(m.type, m.table, m.offset, m.detail and m.detail.family, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
        """)
        gib = 1 << 30
        limit = 256 << 20

        def limits(detail):
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            if detail:
                resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))

        for detail in (False, True):
            with self.subTest(detail=detail):
                feed = subprocess.Popen(["sh", "-c", f"head -c {gib} /dev/zero; printf '\\0\\0\\0\\0RK'"],
                                        stdout=subprocess.PIPE)
                try:
                    done = subprocess.run(
                        [sys.executable, "-c", child, "detail" if detail else "plain"], stdin=feed.stdout,
                        capture_output=True, timeout=240, preexec_fn=lambda: limits(detail),
                    )
                finally:
                    feed.stdout.close()
                    feed.kill()
                    feed.wait()
                self.assertEqual(done.returncode, 0, done.stderr.decode())
                type_, table, offset, family, peak_kib = done.stdout.decode().split()
                self.assertEqual((type_, table, int(offset), family), ("RK", "tail", gib + 4, "None"))
                self.assertLess(int(peak_kib), 64 * 1024)

    def test_rows_of_ones_own_far_back_and_the_deep_search(self):
        # A tail row 60 KiB back from the end of a stream larger than the head window.
        sig = self.dir / "far.sig"
        sig.write_text("tail\t61440\t41 42 43\tABC\tABC\tme\tx/y\n")
        data = bytearray(300 * 1024)
        data[-61440 : -61440 + 3] = b"ABC"
        stream_file = self.dir / "far.bin"
        stream_file.write_bytes(data)
        # An installer whose data ends inside the head, padded past the head and the tail kept.
        padded = self.dir / "padded.exe"
        padded.write_bytes((support.FIXTURES / "installer.exe").read_bytes() + bytes(400 * 1024))
        cases = [
            (padded, ["--detail"], tesmor.Options(detail=True)),
            (stream_file, ["--signatures", str(sig)], tesmor.Options(signatures=tesmor.Signatures(sig))),
            (self.dir / "deep.exe", ["--deep"], tesmor.Options(deep=True)),
            (self.dir / "deep.exe", ["--deep", "--modern"], tesmor.Options(deep=True, modern=True)),
        ]
        for path, args, options in cases:
            with self.subTest(args=args), open(path, "rb") as f:
                want = support.cli_records("--explain", *args, "-", stdin=f)
                self.assertEqual(want, [dict(r, path="-") for r in support.cli_records("--explain", *args, str(path))])
                with open(path, "rb", buffering=0) as raw:
                    got = tesmor.identify(Unseekable(raw), options).as_dict()
                self.assertEqual(got, dict(want[0], path=None))
                self.assertIsNotNone(got["table"])

    def test_a_stream_that_has_no_bytes_yet(self):
        class NonBlocking(io.RawIOBase):
            def readable(self):
                return True

            def readinto(self, b):
                return None

        with self.assertRaises(BlockingIOError):
            tesmor.identify(NonBlocking())


class Ranges(Files):
    """identify_reader asks for the bytes the answer needs and no others: identification's
    ranges, then those that confirm the answer, no more than the library's header allows."""

    def reads(self, name, options=None):
        path = self.dir / name if (self.dir / name).exists() else support.FIXTURES / name
        data = path.read_bytes()
        asked = []

        def read_at(offset, length):
            asked.append((offset, length))
            return data[offset : offset + length]

        m = tesmor.identify_reader(len(data), read_at, options)
        return m, asked

    def test_ranges(self):
        installer_size = (support.FIXTURES / "installer.exe").stat().st_size
        zip_size = (support.FIXTURES / "zip.zip").stat().st_size
        force_sfx = tesmor.Options(force_sfx=True)
        cases = [
            # name, options, the reads, the table that answered
            ("installer.exe", None, [(0, 265), (265, installer_size - 265)], "sfx"),
            ("big-mz.exe", None, [(0, 265), (265, 204800 - 265)], None),
            ("zip.zip", None, [(0, 265)], "header"),
            ("zip.zip", force_sfx, [(0, 265), (265, zip_size - 265)], "sfx"),
            ("small-mz.exe", None, [(0, 265), (396, 6)], None),
            ("tail.rk", None, [(0, 265), (300, 6)], "tail"),
            ("text.txt", None, [(0, 265), (634, 6)], None),
            ("five", None, [(0, 5)], None),
            ("empty", None, [], None),
        ]
        for name, options, want, table in cases:
            with self.subTest(name=name, options=options):
                m, asked = self.reads(name, options)
                size = os.path.getsize(self.dir / name if (self.dir / name).exists() else support.FIXTURES / name)
                self.assertEqual(asked[: len(want)], want)
                confirming = asked[len(want) :]
                self.assertLessEqual(len(confirming), 10)
                self.assertLessEqual(sum(n for _, n in confirming), 67267)
                self.assertTrue(all(offset + n <= size for offset, n in confirming), confirming)
                self.assertEqual(m.table, table)
        _, asked = self.reads("zip.zip")
        self.assertGreater(len(asked), 1, "the end of the archive and its directory confirm it")


class Errors(Files):
    def test_files_that_cannot_be_read(self):
        fifo = self.dir / "fifo"
        os.mkfifo(fifo)
        cases = [
            (self.dir / "missing", FileNotFoundError, errno.ENOENT, "cannot open"),
            (self.dir, IsADirectoryError, errno.EISDIR, "is a directory"),
            (fifo, OSError, errno.EINVAL, "not a regular file"),
        ]
        for path, kind, code, reason in cases:
            self.assertEqual(support.cli_records(str(path)), [{"path": str(path), "error": reason}])
            for name in (str(path), path):
                with self.subTest(path=name):
                    with self.assertRaises(kind) as caught:
                        tesmor.identify(name)
                    e = caught.exception
                    self.assertIsInstance(e, tesmor.FileError)
                    self.assertEqual((e.errno, e.filename, e.reason), (code, str(path), reason))
                    # As Dask carries it from a worker.
                    back = pickle.loads(pickle.dumps(e))
                    self.assertIsInstance(back, kind)
                    self.assertEqual((back.errno, back.filename, back.reason), (code, str(path), reason))
        for call in (tesmor.entropy, tesmor.carve, tesmor.overlay):
            with self.subTest(call=call.__name__), self.assertRaises(FileNotFoundError) as caught:
                call(self.dir / "missing")
            self.assertEqual(caught.exception.filename, str(self.dir / "missing"))

    def test_bad_arguments(self):
        zip_path = support.FIXTURES / "zip.zip"
        cases = [
            (ValueError, lambda: tesmor.identify("a\0b")),
            (TypeError, lambda: tesmor.identify(12)),
            (TypeError, lambda: tesmor.identify(io.StringIO("text"))),
            (TypeError, lambda: tesmor.identify(zip_path, {"deep": True})),
            (TypeError, lambda: tesmor.identify_buffer(12)),
            (ValueError, lambda: tesmor.identify_reader(-1, lambda o, n: b"")),
            (TypeError, lambda: tesmor.identify_reader(1.5, lambda o, n: b"")),
            (ValueError, lambda: tesmor.entropy(zip_path, blocks=0)),
            (ValueError, lambda: tesmor.carve(zip_path, start="xyz")),
            (ValueError, lambda: tesmor.carve(zip_path, start=-1)),
            (ValueError, lambda: tesmor.carve(zip_path, zip_path)),
        ]
        for kind, call in cases:
            with self.subTest(kind=kind), self.assertRaises(kind):
                call()

    def test_reader_failures_come_back_as_raised(self):
        class Gone(Exception):
            pass

        def gone(offset, length):
            raise Gone(offset)

        with self.assertRaises(Gone):
            tesmor.identify_reader(1000, gone)
        with self.assertRaisesRegex(ValueError, "returned 300 bytes"):
            tesmor.identify_reader(1000, lambda o, n: b"x" * 300)
        with self.assertRaises(TypeError):
            tesmor.identify_reader(1000, lambda o, n: "text")


class Threads(Files):
    def test_many_threads_agree_with_one(self):
        want = [tesmor.identify(p) for p in self.files]
        got = {}
        failures = []

        def work(k):
            try:
                for _ in range(30):
                    for i, p in enumerate(self.files):
                        data = p.read_bytes()
                        # Paths, buffers and Python readers interleaved: each takes and gives back the GIL.
                        if (i + k) % 3 == 0:
                            got[k, i] = tesmor.identify(p)
                        elif (i + k) % 3 == 1:
                            got[k, i] = tesmor.identify_buffer(data)
                        else:
                            got[k, i] = tesmor.identify(io.BytesIO(data))
            except Exception as e:
                failures.append(e)

        threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=120)
        self.assertEqual(failures, [])
        for (k, i), m in got.items():
            self.assertEqual((m.type, m.table, m.row, m.offset), (want[i].type, want[i].table, want[i].row, want[i].offset))

    def test_a_load_waits_for_the_identifications_using_the_set(self):
        first, second = self.dir / "first.sig", self.dir / "second.sig"
        first.write_text("header\t0\t70 6C 61 69 6E\tPlain text\tTXT\tme\ttext/plain\n")
        second.write_text("tail\t6\t41 42 43\tABC\tABC\tme\tx/y\n")
        mine = tesmor.Signatures(first)
        options = tesmor.Options(signatures=mine)
        data = b"\1" * 1000 + b"ABC\0\0\0"
        reading, go_on = threading.Event(), threading.Event()

        def read_at(offset, length):
            reading.set()
            go_on.wait(30)
            return data[offset : offset + length]

        answers = []
        identifying = threading.Thread(target=lambda: answers.append(tesmor.identify_reader(len(data), read_at, options)))
        identifying.start()
        self.assertTrue(reading.wait(30))
        loading = threading.Thread(target=mine.load, args=(second,))
        loading.start()
        loading.join(0.5)
        self.assertTrue(loading.is_alive(), "the load waits while the set is read")
        self.assertEqual(len(mine), 1)
        go_on.set()
        identifying.join(30)
        loading.join(30)
        self.assertFalse(loading.is_alive())
        self.assertEqual(len(mine), 2)
        # The identification in flight saw the set as it was; the next one sees the new row.
        self.assertFalse(answers[0].known)
        self.assertEqual(tesmor.identify_buffer(data, options).type, "ABC")


class Entropy(Files):
    def test_entropy_as_the_command_line_measures_it(self):
        for name, blocks in (("installer.exe", None), ("installer.exe", 4096), ("numbers.txt.gz", 100)):
            path = support.FIXTURES / name
            with self.subTest(name=name, blocks=blocks):
                args = ["entropy", "--json"] + (["--blocks", str(blocks)] if blocks else []) + [str(path)]
                want = json.loads(support.run_cli(*args).stdout)
                got = tesmor.entropy(path, blocks=blocks)
                self.assertEqual((got.length, got.packed, got.percent), (want["length"], want["packed"], want["percent"]))
                self.assertAlmostEqual(got.entropy, want["entropy"], places=4)
                if blocks is None:
                    self.assertIsNone(got.blocks)
                else:
                    self.assertEqual([o for o, _ in got.blocks], [b["offset"] for b in want["blocks"]])
                    for (_, e), b in zip(got.blocks, want["blocks"]):
                        self.assertAlmostEqual(e, b["entropy"], places=4)

    def test_empty_file(self):
        with self.assertRaises(tesmor.Error) as caught:
            tesmor.entropy(self.dir / "empty")
        self.assertEqual(caught.exception.filename, str(self.dir / "empty"))


class Converter(Files):
    def cli_carve(self, *args):
        r = support.run_cli("carve", *args, check=False)
        found = re.search(rb"at offset 0x([0-9A-F]+)", r.stdout)
        return r.returncode, int(found.group(1), 16) if found else None

    def test_carve_and_overlay_write_what_the_command_line_writes(self):
        sfx = self.dir / "sfx.exe"
        zip_offset = (support.FIXTURES / "installer.exe").stat().st_size
        for method, cli_args in ((tesmor.carve, []), (tesmor.overlay, ["--overlay"])):
            with self.subTest(method=method.__name__):
                cli_out, py_out = self.dir / f"cli-{method.__name__}", self.dir / f"py-{method.__name__}"
                rc, offset = self.cli_carve(*cli_args, "-o", str(cli_out), str(sfx))
                self.assertEqual(rc, 0)
                got = method(sfx, py_out)
                self.assertEqual((got.offset, got.output), (offset, str(py_out)))
                self.assertEqual(py_out.read_bytes(), cli_out.read_bytes())
        self.assertEqual(tesmor.carve(sfx, self.dir / "z").offset, zip_offset)

    def test_default_output_name_and_start(self):
        sfx = self.dir / "sfx.exe"
        got = tesmor.carve(str(sfx))
        self.assertEqual((got.name, got.extension, got.output), ("ZIP archive", ".zip", str(sfx) + ".zip"))
        self.assertEqual(tesmor.carve(sfx, self.dir / "hex", start=f"{got.offset:X}").offset, got.offset)
        with self.assertRaises(tesmor.Error) as caught:
            tesmor.carve(sfx, self.dir / "none", start=sfx.stat().st_size)
        self.assertEqual(caught.exception.code, tesmor._tesmor.E_NO_ARCHIVE)
        self.assertFalse((self.dir / "none").exists())

    def test_nothing_to_save(self):
        cases = [
            (tesmor.carve, self.dir / "text.txt"),
            (tesmor.overlay, support.FIXTURES / "zip.zip"),
        ]
        for method, path in cases:
            with self.subTest(method=method.__name__), self.assertRaises(tesmor.Error) as caught:
                method(path, self.dir / "out")
            self.assertEqual(caught.exception.filename, str(path))
            self.assertIn(str(path), str(caught.exception))


def make_nested(directory):
    """A ZIP holding a ZIP, a .tar.gz and a 7-Zip archive of the fixtures, in a .tar."""
    inner = directory / "inner"
    inner.mkdir()
    for name in ("zip.zip", "numbers.txt.gz", "archive.7z", "gnu.tar"):
        (inner / name).write_bytes((support.FIXTURES / name).read_bytes())
    subprocess.run(["zip", "-q", "-r", str(directory / "nested.zip"), "."], cwd=inner, check=True)
    subprocess.run(["tar", "-cf", str(directory / "nested.tar"), "nested.zip"], cwd=directory, check=True)
    return directory / "nested.tar"


class Inside(Files):
    """tesmor.inside() against tesmor --inside --json: the same records, in the same order, for
    every fixture and for archives nested in archives; the limits; a walk left early."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.nested = make_nested(cls.dir)

    def walk(self, path, depth, *args, **limits):
        return [m.as_dict() for m in tesmor.inside(path, depth, **limits)]

    def test_records_are_the_command_lines(self):
        for path in [*support.fixtures(), self.nested]:
            with self.subTest(path=path.name):
                want = support.cli_records("--inside=4", "--explain", str(path))[1:]
                self.assertEqual(self.walk(str(path), 4), want)
        members = list(tesmor.inside(self.nested, 4))
        self.assertEqual(members[0].member, ("nested.zip",))
        self.assertEqual(members[0].type, "ZIP")
        self.assertEqual(members[0].match.path, str(self.nested))
        self.assertIn(("nested.zip", "zip.zip", "hello.txt"), [m.member for m in members])
        self.assertIn(("nested.zip", "numbers.txt.gz", "numbers.txt"), [m.member for m in members])

    def test_options_pass_through(self):
        xz = support.MODERN_FIXTURES / "numbers.xz"
        if not xz.exists():
            self.skipTest("xz is not installed")
        zipped = self.dir / "xz.zip"
        subprocess.run(["zip", "-q", "-j", str(zipped), str(xz)], check=True)
        self.assertEqual([m.type for m in tesmor.inside(zipped)], ["-- unknown --"])
        self.assertEqual([m.type for m in tesmor.inside(zipped, modern=True)], ["XZ"])
        self.assertEqual(self.walk(zipped, 2, modern=True), support.cli_records("--inside=2", "-e", "-m", str(zipped))[1:])
        # The least confidence asked for holds for members: the gzip stream (medium) goes, the tar stays.
        self.assertEqual(self.walk(self.nested, 4, min_confidence="high"),
                         support.cli_records("--inside=4", "-e", "--min-confidence=high", str(self.nested))[1:])
        # With detail, each member's, from its bytes as the walk keeps them.
        self.assertEqual(self.walk(self.nested, 4, detail=True),
                         support.cli_records("--inside=4", "-e", "--detail", str(self.nested))[1:])
        self.assertTrue(all(m.match.detail is not None for m in tesmor.inside(self.nested, 2, detail=True) if m.match))
        members = {m.member: m for m in tesmor.inside(self.nested, 4, min_confidence="high")}
        self.assertEqual(members[("nested.zip", "gnu.tar")].match.confidence, "high")
        self.assertFalse(members[("nested.zip", "numbers.txt.gz")].match.known)

    def test_the_walk_answers_for_the_file_from_its_one_examination(self):
        for path in [*support.fixtures(), self.nested]:
            for options in ({}, {"detail": True, "min_confidence": "high"}):
                with self.subTest(path=path.name, options=options):
                    walk = tesmor.inside(path, 2, **options)
                    self.assertEqual(walk.answer, tesmor.identify(path, **options))
                    walk.close()
        with self.assertRaises(FileNotFoundError):
            tesmor.inside(self.dir / "missing.zip").answer

    def test_limits_and_leaving_early(self):
        records = list(tesmor.inside(self.nested, 4, max_members=3))
        self.assertEqual(records[-1].limit, "members")
        self.assertEqual(len(records), 4)
        self.assertEqual(list(tesmor.inside(self.nested, 4, max_depth=2))[-1].limit, "depth")
        walk = tesmor.inside(self.nested, 4)
        self.assertEqual(next(walk).member, ("nested.zip",))
        walk.close()   # ends the walk's thread; nothing is left running
        self.assertEqual(threading.active_count(), 1)

    def test_errors(self):
        with self.assertRaises(FileNotFoundError):
            list(tesmor.inside(self.dir / "missing.zip"))
        with self.assertRaises(IsADirectoryError):
            list(tesmor.inside(self.dir))
        for bad in ({"depth": 0}, {"max_bytes": -1}):
            with self.subTest(bad=bad), self.assertRaises(ValueError):
                tesmor.inside(self.nested, **{"depth": 1, **bad})
        with self.assertRaises(TypeError):
            tesmor.inside(self.nested, "2")


class Extract(Files):
    """tesmor.extract() against tesmor extract --json: the same records and the same files."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.nested = make_nested(cls.dir)

    def test_records_and_files_are_the_command_lines(self):
        ours, theirs = self.dir / "ours", self.dir / "theirs"
        records = [m.as_dict() for m in tesmor.extract(self.nested, ours, 2)]
        out = support.run_cli("extract", "--inside=2", "--json", str(self.nested), "-o", str(theirs)).stdout
        want = [r for r in map(json.loads, out.splitlines()) if "summary" not in r]
        for r in want:
            if r.get("written_to"):
                r["written_to"] = r["written_to"].replace(str(theirs), str(ours), 1)
        self.assertEqual([(r["member"], r.get("type"), r.get("written"), r.get("written_to")) for r in records],
                         [(r["member"], r.get("type"), r.get("written"), r.get("written_to")) for r in want])
        tree = lambda d: {p.relative_to(d): p.read_bytes() for p in d.rglob("*") if p.is_file()}
        self.assertEqual(tree(ours), tree(theirs))
        self.assertEqual(records[0]["written"], "folder")
        again = list(tesmor.extract(self.nested, ours, 2))
        self.assertTrue(all(m.written in ("kept", "folder") for m in again if m.match))
        self.assertTrue(all(m.written in ("written", "folder") for m in tesmor.extract(self.nested, ours, 2, overwrite=True)
                            if m.match))

    def test_a_folder_that_cannot_be_made(self):
        blocker = self.dir / "file"
        blocker.write_bytes(b"x")
        with self.assertRaises(OSError) as caught:
            list(tesmor.extract(self.nested, blocker / "below"))
        self.assertEqual(caught.exception.filename, str(blocker / "below"))


class Database(unittest.TestCase):
    def test_formats_are_the_list_the_command_line_prints(self):
        rows = tesmor.formats()
        self.assertEqual(len(rows), 284)
        # The command line shows rows that differ only in their bytes once.
        lines = support.run_cli("--list-formats", "--mime").stdout.decode().splitlines()
        shown = ["\t".join((f.table, f.type, f.extension, f.credit, f.mime)) for f in rows]
        self.assertEqual(list(dict.fromkeys(shown)), lines)
        self.assertEqual([(f.table, f.row) for f in rows[:2]], [("sfx", 1), ("sfx", 2)])
        self.assertEqual(rows[0].table, "sfx")
        self.assertTrue(all(1 <= len(f.signature) <= 40 for f in rows))

    def test_families_are_the_list_the_command_line_prints(self):
        lines = support.run_cli("--list-families").stdout.decode().splitlines()
        shown = ["\t".join((f.name, f.description, f.unpack or "", f.silent or "")) for f in tesmor.families()]
        self.assertEqual(shown, lines)
        self.assertEqual(len(lines), 49)

    def test_version(self):
        out = support.run_cli("--version").stdout.decode()
        self.assertEqual(out.split()[1], tesmor.__version__)


if __name__ == "__main__":
    unittest.main()
