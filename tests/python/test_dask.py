"""tesmor.dask for real: a LocalCluster of two worker processes, a scheduler and two workers
started as processes of their own on 127.0.0.1, storage read through fsspec file systems that
count or hold the reads, and a worker killed in the middle of a run."""

import dataclasses
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import dask.bag as db
import pandas
from distributed import Client, LocalCluster

import recording_fs
import support
import tesmor
import tesmor.dask

TREE_FILES = 3000
FILES_PER_TASK = 500
DASK = shutil.which("dask", path=os.path.dirname(sys.executable)) or shutil.which("dask")

recording_fs.register()


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(f"no {what} after {seconds} s")
        time.sleep(0.05)


def run_module(*args, timeout=300):
    return subprocess.run([sys.executable, "-m", "tesmor.dask", *args], capture_output=True, timeout=timeout)


class Tree(unittest.TestCase):
    """A tree of a few thousand real archives and what tesmor --json --recursive says of it."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = pathlib.Path(cls.tmp.name)
        cls.tree = cls.dir / "tree"
        support.build_tree(cls.tree, TREE_FILES)
        cls.expected = support.cli_records("--explain", "--recursive", str(cls.tree))
        assert len(cls.expected) == TREE_FILES
        # Names that are no regular file, for the error records.
        cls.fifo = cls.dir / "fifo"
        os.mkfifo(cls.fifo)
        cls.odd = [str(cls.fifo), str(cls.dir / "missing")]
        # Names the JSON writers must spell alike: a byte that is not UTF-8, DEL, quotes, a tab.
        cls.names = cls.dir / "names"
        cls.names.mkdir()
        zip_bytes = (support.FIXTURES / "zip.zip").read_bytes()
        for name in (b"caf\xe9.zip", "caf\u00e9.zip".encode(), b"del\x7f.zip", b'quote"tab\t.zip'):
            (cls.names / os.fsdecode(name)).write_bytes(zip_bytes)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def assert_same_files(self, records, protocol=None):
        if protocol is not None:
            prefix = f"{protocol}://"
            for r in records:
                self.assertTrue(r["path"].startswith(prefix), r["path"])
            records = [dict(r, path=r["path"][len(prefix) :]) for r in records]
        self.assertEqual(len(records), len(self.expected))
        self.assertEqual(records, self.expected)


class OnLocalCluster(Tree):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.cluster = LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address=None
        )
        cls.client = Client(cls.cluster, timeout="30s")
        cls.client.register_worker_plugin(recording_fs.Protocols())

    @classmethod
    def tearDownClass(cls):
        cls.client.close(timeout=30)
        cls.cluster.close(timeout=30)
        super().tearDownClass()

    def compute(self, collection):
        return self.client.compute(collection).result(timeout=300)

    def test_tree_as_the_command_line_sees_it(self):
        bag = tesmor.dask.identify(str(self.tree), files_per_task=FILES_PER_TASK)
        self.assertEqual(bag.npartitions, TREE_FILES // FILES_PER_TASK)
        self.assert_same_files(self.compute(bag))
        lazy = tesmor.dask.identify([self.tree / "d0", str(self.tree / "d[1-6]")], files_per_task=FILES_PER_TASK)
        self.assert_same_files(self.compute(lazy))

    def test_results_saved_where_they_are_computed(self):
        want = support.run_cli("--json", "--recursive", str(self.tree), str(self.names)).stdout
        lines = tesmor.dask.identify_ndjson([self.tree, self.names], files_per_task=FILES_PER_TASK)
        # One text per task, not a record per file.
        blocks = self.compute(lines)
        self.assertEqual(len(blocks), lines.npartitions)
        self.assertEqual("".join(blocks).encode(), want)
        with tempfile.TemporaryDirectory() as out:
            lines.to_textfiles(os.path.join(out, "*.ndjson"))
            parts = sorted(pathlib.Path(out).iterdir(), key=lambda p: int(p.stem))
            self.assertEqual(len(parts), lines.npartitions)
            self.assertEqual(b"".join(p.read_bytes() for p in parts), want)

        frame = self.compute(tesmor.dask.identify_dataframe([self.tree, *self.odd], files_per_task=FILES_PER_TASK))
        self.assertEqual(list(frame.columns), list(tesmor.dask.COLUMNS))
        want = support.cli_records("--explain", "--recursive", str(self.tree), *self.odd)
        self.assertEqual(len(frame), len(want))
        for row, record in zip(frame.to_dict("records"), want):
            got = {k: (None if pandas.isna(v) else v) for k, v in row.items()}
            self.assertEqual(got, dict(dict.fromkeys(tesmor.dask.COLUMNS), **record))

    def test_frame_of_the_bag_holds_unknown_unreadable_and_detail_records(self):
        # As a Dask user writes it, the columns not given: a known file's record first, then in
        # the same task an unknown one, whose row and offset are empty.
        names = [support.FIXTURES / "installer.exe", self.dir / "text.txt", *self.odd, support.FIXTURES / "zip.zip"]
        for options, inside in ((tesmor.Options(), None), (tesmor.Options(detail=True), None),
                                (tesmor.Options(detail=True), tesmor.Inside())):
            with self.subTest(detail=options.detail, inside=inside is not None):
                bag = tesmor.dask.identify(names, options, files_per_task=2, inside=inside)
                columns = list(tesmor.dask.columns_of(options, inside))
                frame = self.compute(bag.to_dataframe())
                self.assertEqual(list(frame.columns), columns)
                rows = [{k: (None if pandas.isna(v) else v) for k, v in row.items()} for row in frame.to_dict("records")]
                self.assertEqual(rows, [dict(dict.fromkeys(columns), **r) for r in self.compute(bag)])
                self.assertEqual(str(frame["row"].dtype), "Int64")

    def test_options_of_the_command_line_pass_through(self):
        files = self.dir / "options"
        files.mkdir()
        # A compiled terminal entry: a false lead that only its signature names, so that
        # --min-confidence medium drops an answer here.
        lead = support.FIXTURES / "terminfo-entry"
        for p in support.modern_fixtures()[:12] + [self.dir / "deep.exe", self.dir / "text.txt", support.FIXTURES / "installer.exe", lead]:
            shutil.copyfile(p, files / p.name)
        sig = self.dir / "mine.sig"
        sig.write_text("header\t0\t70 6C 61 69 6E\tPlain text\tTXT\tme\ttext/plain\n")
        plain = support.cli_records("--explain", "--recursive", str(files))
        cases = [
            (["--deep", "--modern", "--signatures", str(sig)],
             tesmor.Options(deep=True, modern=True, signatures=tesmor.Signatures(sig))),
            (["--force-sfx"], tesmor.Options(force_sfx=True)),
            (["--min-confidence", "medium"], tesmor.Options(min_confidence="medium")),
            (["--detail"], tesmor.Options(detail=True)),
        ]
        for args, options in cases:
            with self.subTest(args=args):
                want = support.run_cli("--json", "--explain", "--recursive", *args, str(files)).stdout
                records = [json.loads(line) for line in want.splitlines()]
                self.assertNotEqual(records, plain)
                self.assertEqual(self.compute(tesmor.dask.identify(files, options, files_per_task=5)), records)
                lines = tesmor.dask.identify_ndjson(files, options, explain=True, files_per_task=5)
                self.assertEqual("".join(self.compute(lines)).encode(), want)
                # As a Dask user writes it, over names of one's own.
                names = db.from_sequence(tesmor.dask.expand(files), partition_size=3)
                self.assertEqual(self.compute(names.map_partitions(tesmor.dask.records, options)), records)
                # The options as keywords, over names taken as they are.
                keywords = dataclasses.asdict(options) | {"signatures": options.signatures}
                bag = tesmor.dask.identify_names(tesmor.dask.expand(files), files_per_task=4, **keywords)
                self.assertEqual(self.compute(bag), records)
                got = run_module("--workers", "1", "--explain", *args, str(files))
                self.assertEqual(got.stdout, want, got.stderr.decode())
        self.assertTrue({"7-ZIP SFX", "Plain text"} <= {r["type"] for r in support.cli_records("--recursive", *cases[0][0], str(files))})

    def test_files_that_cannot_be_read_are_results(self):
        names = self.odd + [str(self.tree)]
        want = support.cli_records(*names)
        records = db.from_sequence(names, partition_size=2).map_partitions(tesmor.dask.records)
        self.assertEqual(self.compute(records), want)
        # The same names in other storage: what fsspec says of them.
        urls = [f"counting://{n}" for n in names]
        with tempfile.TemporaryDirectory() as log:
            options = {"log_dir": log}
            for partition in (tesmor.dask.records, tesmor.dask.ndjson):
                got = self.compute(db.from_sequence(urls, partition_size=2).map_partitions(partition, None, options))
                if partition is tesmor.dask.ndjson:
                    got = [json.loads(line) for line in "".join(got).splitlines()]
                self.assertEqual(got, [dict(r, path=u) for r, u in zip(want, urls)])
            self.assertEqual(os.listdir(log), [], "nothing is read of them")
        failing = f"failing://{self.expected[0]['path']}"
        self.assertEqual(self.compute(tesmor.dask.identify(failing)), [{"path": failing, "error": "cannot read"}])
        self.assertEqual(self.compute(tesmor.dask.identify_ndjson(failing)), [f'{{"path": "{failing}", "error": "cannot read"}}\n'])

    def test_storage_is_read_by_ranges_only(self):
        with tempfile.TemporaryDirectory() as log:
            bag = tesmor.dask.identify(
                f"counting://{self.tree}", storage_options={"log_dir": log}, files_per_task=FILES_PER_TASK
            )
            self.assert_same_files(self.compute(bag), protocol="counting")
            read = {}
            for name in os.listdir(log):
                with open(os.path.join(log, name)) as f:
                    for line in f:
                        path, n = line.rstrip("\n").split("\t")
                        read[path] = read.get(path, 0) + int(n)
        self.assertTrue(set(read) <= {r["path"] for r in self.expected})
        for r in self.expected:
            path = r["path"]
            with open(path, "rb") as f:
                executable = f.read(2) == b"MZ"
            size = os.path.getsize(path)
            if executable and size > 512:
                want = min(size, 204800)
            else:
                header = tesmor.identify(path).table == "header"
                want = min(size, 265) + (6 if not header and size >= 6 else 0)
            with self.subTest(path=os.path.basename(path)):
                # Identification's ranges, and at most 67267 bytes more that confirm its answer.
                self.assertGreaterEqual(read.get(path, 0), want)
                self.assertLessEqual(read.get(path, 0), want + 67267)

    def test_what_is_inside_as_the_command_line_gives_it(self):
        files = [str(support.FIXTURES / n) for n in ("zip.zip", "gnu.tar", "numbers.txt.gz", "archive.7z")]
        files += self.odd
        want = support.run_cli("--json", "--inside=2", *files, check=False).stdout
        inside = tesmor.Inside(2)
        self.assertEqual("".join(self.compute(tesmor.dask.identify_ndjson(files, inside=inside))).encode(), want)
        self.assertEqual(self.compute(tesmor.dask.identify(files, inside=inside)),
                         support.cli_records("--explain", "--inside=2", *files))
        # Storage read by ranges walks the same.
        with tempfile.TemporaryDirectory() as log:
            remote = [f"counting://{f}" for f in files[:4]]
            got = self.compute(tesmor.dask.identify_ndjson(remote, storage_options={"log_dir": log}, inside=inside))
        self.assertEqual("".join(got).replace("counting://", "").encode(),
                         support.run_cli("--json", "--inside=2", *files[:4]).stdout)
        module = run_module("--workers", "1", "--inside=2", *files)
        self.assertEqual(module.stdout, want)
        # The least confidence asked for holds for members too, on every route.
        strict = tesmor.Options(min_confidence="high")
        want = support.run_cli("--json", "--inside=2", "--min-confidence=high", *files, check=False).stdout
        self.assertEqual("".join(self.compute(tesmor.dask.identify_ndjson(files, strict, inside=inside))).encode(), want)
        self.assertEqual(self.compute(tesmor.dask.identify(files, strict, inside=inside)),
                         support.cli_records("--explain", "--inside=2", "--min-confidence=high", *files))
        self.assertEqual(run_module("--workers", "1", "--inside=2", "--min-confidence", "high", *files).stdout, want)

    def test_command_line_prints_the_lines_of_tesmor_json(self):
        args = [str(self.tree), str(self.names), *self.odd]
        want = support.run_cli("--json", "--recursive", *args, check=False)
        got = run_module("--workers", "2", *args)
        self.assertEqual(got.stdout.splitlines(), want.stdout.splitlines())
        self.assertEqual((got.returncode, want.returncode), (1, 1))


class ExaminedOnce(unittest.TestCase):
    """The routes that give a file's record and its members' read the file once for both: as
    much as one walk does that also gives the file's answer, never one identification more."""

    def test_each_route_reads_what_one_walk_reads(self):
        path = support.FIXTURES / "zip.zip"
        if not path.exists():
            self.skipTest("zip is not installed")
        data = path.read_bytes()
        reads = []

        def read_at(offset, n):
            reads.append(n)
            return data[offset : offset + n]

        walk = tesmor.Walk(str(path), (len(data), read_at, path.name), tesmor.Options()._native(), tesmor.Inside(2))
        walk.answer
        members = list(walk)
        one_walk = len(reads)
        reads.clear()
        tesmor.identify_reader(len(data), read_at)
        self.assertGreater(len(reads), 0)
        inside = tesmor.Inside(2)
        for route in (tesmor.dask.records, tesmor.dask.ndjson):
            with self.subTest(route=route.__name__), tempfile.TemporaryDirectory() as log:
                got = route([f"counting://{path}"], None, {"log_dir": log}, inside=inside)
                lines = [line for name in os.listdir(log) for line in open(os.path.join(log, name))]
                self.assertEqual(len(lines), one_walk)
                if route is tesmor.dask.records:
                    self.assertEqual(len(got), 1 + len(members))


class OnSeparateProcesses(Tree):
    """A scheduler and two workers started as `dask scheduler` and `dask worker`."""

    def setUp(self):
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        self.work = pathlib.Path(work.name)
        scheduler_file = self.work / "scheduler.json"
        self.scheduler = self.start(
            DASK, "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
            "--scheduler-file", str(scheduler_file),
        )
        wait_for(scheduler_file.exists, 60, "scheduler file")
        logs = [self.work / f"worker-{i}.log" for i in range(2)]
        self.workers = [
            self.start(
                DASK, "worker", "--scheduler-file", str(scheduler_file), "--host", "127.0.0.1", "--no-nanny",
                "--nthreads", "1", "--no-dashboard", "--death-timeout", "60",
                log=log,
            )
            for log in logs
        ]
        self.client = Client(scheduler_file=str(scheduler_file), timeout="30s")
        self.addCleanup(self.client.close, timeout=30)
        # A loaded machine may take long to start a worker; one that fails says why in its log.
        try:
            self.client.wait_for_workers(2, timeout=180)
        except TimeoutError:
            self.fail("the workers did not all arrive: " + " | ".join(log.read_text()[-2000:] for log in logs))
        self.client.register_worker_plugin(recording_fs.Protocols())
        self.address = self.client.scheduler.address

    def start(self, *args, log=None):
        out = open(log, "wb") if log else subprocess.DEVNULL
        p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=out)
        if log:
            out.close()
        self.addCleanup(self.stop, p)
        return p

    @staticmethod
    def stop(p):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait(timeout=20)

    def test_command_line_on_the_cluster(self):
        want = support.run_cli("--json", "--recursive", str(self.tree), check=False)
        got = run_module("--scheduler", self.address, "--files-per-task", str(FILES_PER_TASK), str(self.tree))
        self.assertEqual(got.returncode, 0, got.stderr.decode())
        self.assertEqual(got.stdout, want.stdout)

        names = self.work / "names"
        listed = [r["path"] for r in self.expected[:200]] + self.odd + [str(self.tree)]
        names.write_text("".join(n + "\n" for n in listed))
        want = support.run_cli("--json", "--files-from", str(names), check=False)
        got = run_module("--scheduler", self.address, "--files-from", str(names))
        self.assertEqual(got.stdout, want.stdout)
        self.assertEqual((got.returncode, want.returncode), (1, 1))

    def test_worker_killed_in_the_middle_of_a_run(self):
        gate = self.work / "gate"
        gate.mkdir()
        bag = tesmor.dask.identify(f"gated://{self.tree}", storage_options={"gate_dir": str(gate)}, files_per_task=300)
        running = self.client.compute(bag)
        # Each worker holds one task, stopped at its first read.
        waiting = lambda: sorted(int(p.name.split("-")[1]) for p in gate.glob("waiting-*"))
        wait_for(lambda: len(waiting()) == 2, 60, "two workers waiting at the gate")
        self.assertEqual(waiting(), sorted(p.pid for p in self.workers))
        victim = self.workers[0]
        victim.send_signal(signal.SIGKILL)
        victim.wait(timeout=20)
        (gate / "open").touch()

        records = running.result(timeout=300)
        self.assert_same_files(records, protocol="gated")
        self.assertEqual(len(self.client.scheduler_info()["workers"]), 1)


if __name__ == "__main__":
    unittest.main()
