"""What the tests of tesmor serve share: a server started on a free loopback port and stopped
by SIGTERM, plain HTTP requests, multipart bodies, and the process's descriptors and memory."""

import http.client
import os
import signal
import subprocess
import uuid
from pathlib import Path
from typing import Dict, List, Optional, Tuple

CLI = os.environ["TESMOR_CLI"]
FIXTURES = Path(os.environ["TESMOR_FIXTURES"])


class Server:
    """tesmor serve on 127.0.0.1, port picked by the system; stop() asserts a clean exit."""

    def __init__(self, *args: str, cwd: Optional[Path] = None):
        self.proc = subprocess.Popen([CLI, "serve", "--listen", "127.0.0.1:0", *args], cwd=cwd,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        line = self.proc.stderr.readline()
        if not line.startswith("tesmor: serving on http://127.0.0.1:"):
            self.proc.kill()
            raise RuntimeError("the server did not start: " + line + self.proc.stderr.read())
        self.port = int(line.rstrip().rstrip("/").rsplit(":", 1)[1])
        self.url = f"http://127.0.0.1:{self.port}"

    def stop(self, timeout: float = 20) -> Tuple[int, str]:
        """SIGTERM, then the exit status and the rest of standard error."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            _, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.communicate()
            raise AssertionError("the server did not stop on SIGTERM")
        return self.proc.returncode, err

    def __enter__(self) -> "Server":
        return self

    def __exit__(self, *exc) -> None:
        if self.proc.poll() is None:
            self.stop()

    def request(self, method: str, path: str, body: bytes = b"", headers: Optional[Dict[str, str]] = None,
                timeout: float = 60) -> Tuple[int, Dict[str, str], bytes]:
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            c.request(method, path, body=body if method == "POST" else None, headers=headers or {})
            r = c.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            c.close()

    def post_files(self, path: str, files: List[Tuple[str, bytes]], headers: Optional[Dict[str, str]] = None,
                   timeout: float = 60) -> Tuple[int, Dict[str, str], bytes]:
        body, content_type = multipart(files)
        return self.request("POST", path, body, {"Content-Type": content_type, **(headers or {})}, timeout)

    def descriptors(self) -> int:
        return len(os.listdir(f"/proc/{self.proc.pid}/fd"))

    def rss_kib(self) -> int:
        for line in Path(f"/proc/{self.proc.pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
        raise RuntimeError("no VmRSS")


def multipart(files: List[Tuple[str, bytes]]) -> Tuple[bytes, str]:
    """A multipart/form-data body as browsers send it: one "file" field per file."""
    boundary = "----tesmor" + uuid.uuid4().hex
    parts = []
    for name, data in files:
        quoted = name.replace("\\", "\\\\").replace('"', '\\"')
        parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="file"; filename="{quoted}"\r\n'
                     f"Content-Type: application/octet-stream\r\n\r\n".encode() + data + b"\r\n")
    parts.append(f"--{boundary}--\r\n".encode())
    return b"".join(parts), f"multipart/form-data; boundary={boundary}"


def cli(*args: str, cwd: Optional[Path] = None) -> subprocess.CompletedProcess:
    return subprocess.run([CLI, *args], capture_output=True, timeout=120, cwd=cwd)
