"""tesmor serve under load, on loopback and bounded in count and time: wrk with keep-alive on
small files, 1000 connections at once, clients that send their headers a byte at a time; no
record lost, and the descriptors and memory of the process the same before and after."""

import json
import os
import re
import selectors
import socket
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from serving import FIXTURES, Server

SMALL = ["zip.zip", "numbers.txt.gz", "gnu.tar", "archive.7z", "lib.a"]


def settle(server: Server, baseline: int, seconds: float = 10) -> int:
    """The descriptor count once closed connections are gone (or what it is after seconds)."""
    end = time.monotonic() + seconds
    while True:
        n = server.descriptors()
        if n <= baseline or time.monotonic() > end:
            return n
        time.sleep(0.1)


class Load(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()
        cls.files = [(n, (FIXTURES / n).read_bytes()) for n in SMALL if (FIXTURES / n).is_file()]
        # The first answers load what stays loaded (libarchive, the zone file): then measure.
        for name, data in cls.files:
            cls.server.request("POST", f"/identify?filename={name}&inside=1", data)
        cls.fds = cls.server.descriptors()
        cls.rss = cls.server.rss_kib()

    @classmethod
    def tearDownClass(cls):
        code, err = cls.server.stop()
        assert code == 0, err
        assert "stopped" in err

    def tearDown(self):
        # Nothing leaks from any test: descriptors back to where they were, memory within 64 MiB.
        self.assertLessEqual(settle(self.server, self.fds), self.fds)
        self.assertLess(self.server.rss_kib() - self.rss, 64 * 1024)

    def test_wrk_with_keep_alive(self):
        name, data = self.files[0]
        with tempfile.TemporaryDirectory() as d:
            script = Path(d) / "post.lua"
            body = "".join(f"\\{b:03d}" for b in data)
            script.write_text(f'wrk.method = "POST"\nwrk.body = "{body}"\n'
                              'wrk.headers["Content-Type"] = "application/octet-stream"\n'
                              'local threads = {}\n'
                              'function setup(thread) table.insert(threads, thread) end\n'
                              'function init(args) bad = 0 end\n'
                              'function response(status, headers, body)\n'
                              '  if status ~= 200 or not body:find(\'"type": "ZIP"\', 1, true) then bad = bad + 1 end\n'
                              'end\n'
                              'function done(summary, latency, requests)\n'
                              '  local n = 0\n'
                              '  for _, t in ipairs(threads) do n = n + t:get("bad") end\n'
                              '  io.write("bad responses: " .. n .. "\\n")\n'
                              'end\n')
            r = subprocess.run(["wrk", "-t2", "-c32", "-d3s", "-s", str(script),
                                f"{self.server.url}/identify?filename={name}"],
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        done = int(re.search(r"(\d+) requests in", r.stdout).group(1))
        self.assertGreater(done, 100, r.stdout)
        self.assertNotIn("Non-2xx", r.stdout)
        self.assertNotIn("Socket errors", r.stdout)
        # Each thread's script counts the answers that are not the record; done() adds them up.
        self.assertIn("bad responses: 0\n", r.stdout)

    def test_a_thousand_connections_at_once_lose_no_record(self):
        # Each connection sends one whole request, all before any answer is read.
        sel = selectors.DefaultSelector()
        conns = []
        try:
            for i in range(1000):
                name, data = self.files[i % len(self.files)]
                c = socket.create_connection(("127.0.0.1", self.server.port), timeout=30)
                c.sendall(f"POST /identify?filename={i}-{name} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                          f"Content-Length: {len(data)}\r\n\r\n".encode() + data)
                c.setblocking(False)
                conns.append(c)
                sel.register(c, selectors.EVENT_READ, [i, b""])
            answers = {}
            deadline = time.monotonic() + 60
            while len(answers) < 1000 and time.monotonic() < deadline:
                for key, _ in sel.select(timeout=1):
                    chunk = key.fileobj.recv(65536)
                    key.data[1] += chunk
                    if not chunk:
                        answers[key.data[0]] = key.data[1]
                        sel.unregister(key.fileobj)
            self.assertEqual(len(answers), 1000)
            expected = {name: None for name, _ in self.files}
            for name, data in self.files:
                expected[name] = json.loads(self.server.request("POST", f"/identify?filename={name}", data)[2])
            for i, raw in answers.items():
                head, _, body = raw.partition(b"\r\n\r\n")
                self.assertTrue(head.startswith(b"HTTP/1.1 200 "), head)
                record = json.loads(body)
                name = self.files[i % len(self.files)][0]
                self.assertEqual(record, {**expected[name], "path": f"{i}-{name}"})
        finally:
            for c in conns:
                c.close()

    def test_headers_a_byte_a_second_end_at_the_request_timeout(self):
        # The idle timeout never ends a client that sends a byte a second: the whole time its
        # headers take is bounded by the request's, 2 s here, while the others are answered.
        server = Server("--request-timeout", "2")
        try:
            slow = [socket.create_connection(("127.0.0.1", server.port), timeout=30) for _ in range(20)]
            head = b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"
            name, data = self.files[0]
            closed = 0
            for i in range(len(head) - 1):
                for c in slow:
                    try:
                        c.send(head[i:i + 1])
                    except OSError:
                        pass
                self.assertEqual(server.request("POST", f"/identify?filename={name}", data, timeout=10)[0], 200)
                time.sleep(1)
                closed = sum(1 for c in slow if self._closed(c))
                if closed == len(slow):
                    break
            self.assertEqual(closed, len(slow), "every slow client is cut before its headers are whole")
        finally:
            for c in slow:
                c.close()
            code, err = server.stop()
            self.assertEqual(code, 0, err)

    @staticmethod
    def _closed(c: socket.socket) -> bool:
        c.setblocking(False)
        try:
            return c.recv(1) == b""
        except BlockingIOError:
            return False
        except OSError:
            return True
        finally:
            c.setblocking(True)

    def test_slow_clients_hold_no_one_up(self):
        # 50 clients send their headers a byte every 0.1 s (2 s in all) while others are answered.
        slow = [socket.create_connection(("127.0.0.1", self.server.port), timeout=30) for _ in range(50)]
        head = b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"
        try:
            name, data = self.files[0]
            for i in range(len(head) - 1):
                for c in slow:
                    c.send(head[i:i + 1])
                # Held up by the slow ones, the request would outlast its timeout and fail.
                status, _, body = self.server.request("POST", f"/identify?filename={name}", data, timeout=10)
                self.assertEqual(status, 200)
                time.sleep(0.05)
            for c in slow:
                c.send(head[-1:])
            for c in slow:
                self.assertTrue(c.recv(4096).startswith(b"HTTP/1.1 200 "))
        finally:
            for c in slow:
                c.close()


if __name__ == "__main__":
    unittest.main()
