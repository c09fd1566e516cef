"""fsspec file systems over local files for the Dask tests, importable by worker processes:
one writes down every ranged read, one holds every read until it is let through, one fails
every read. Workers name them by protocol once the Protocols plugin is registered."""

import os
import time

import fsspec
from distributed import WorkerPlugin
from fsspec.implementations.local import LocalFileSystem
from fsspec.utils import stringify_path


class _Named(LocalFileSystem):
    """Local files under a protocol name of their own: NAME:///path."""

    @classmethod
    def _strip_protocol(cls, path):
        path = stringify_path(path)
        if path.startswith(f"{cls.protocol}://"):
            path = path[len(cls.protocol) + 3 :]
        return super()._strip_protocol(path)


class CountingFileSystem(_Named):
    """Appends "path<TAB>bytes" to log_dir/reads-<pid> for each read; one write per line, so
    threads and processes never mix lines."""

    protocol = "counting"

    def __init__(self, log_dir, **kwargs):
        super().__init__(**kwargs)
        self.log_dir = log_dir

    def cat_file(self, path, start=None, end=None, **kwargs):
        data = super().cat_file(path, start=start, end=end, **kwargs)
        line = f"{self._strip_protocol(path)}\t{len(data)}\n".encode()
        fd = os.open(os.path.join(self.log_dir, f"reads-{os.getpid()}"), os.O_WRONLY | os.O_CREAT | os.O_APPEND)
        try:
            os.write(fd, line)
        finally:
            os.close(fd)
        return data


class GatedFileSystem(_Named):
    """Every read first leaves gate_dir/waiting-<pid> and then waits until gate_dir/open
    exists, so a test knows which process is in the middle of a task."""

    protocol = "gated"

    def __init__(self, gate_dir, **kwargs):
        super().__init__(**kwargs)
        self.gate_dir = gate_dir

    def cat_file(self, path, start=None, end=None, **kwargs):
        open(os.path.join(self.gate_dir, f"waiting-{os.getpid()}"), "a").close()
        deadline = time.monotonic() + 120
        while not os.path.exists(os.path.join(self.gate_dir, "open")):
            if time.monotonic() > deadline:
                raise TimeoutError("the gate was never opened")
            time.sleep(0.02)
        return super().cat_file(path, start=start, end=end, **kwargs)


class FailingFileSystem(_Named):
    """Lists and describes files but fails every read, as storage that drops the connection."""

    protocol = "failing"

    def cat_file(self, path, start=None, end=None, **kwargs):
        raise ConnectionResetError(f"{path}: connection reset")


def register():
    for kind in (CountingFileSystem, GatedFileSystem, FailingFileSystem):
        fsspec.register_implementation(kind.protocol, kind, clobber=True)


class Protocols(WorkerPlugin):
    """Registers the file systems above in each worker, those that join later included."""

    def setup(self, worker):
        register()
