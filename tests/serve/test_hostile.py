"""tesmor serve against the command line and hostile clients: the same records byte for byte,
names that try to leave --root, each limit's status and JSON error, malformed HTTP, the token,
CORS and CSP, a zip bomb beside other clients, and a clean stop on SIGTERM. Loopback only."""

import io
import json
import os
import socket
import tempfile
import threading
import time
import unittest
import zipfile
from pathlib import Path

from serving import FIXTURES, Server, cli, multipart

# Real files made by real tools (tests/fixtures/make-fixtures): makensis, zip, gzip, rpm, tar, 7z, msibuild.
NAMES = ["installer.exe", "zip.zip", "numbers.txt.gz", "package.rpm", "gnu.tar", "archive.7z", "package.msi"]


def present(names):
    found = [n for n in names if (FIXTURES / n).is_file()]
    if len(found) < 3:
        raise RuntimeError(f"fixtures missing in {FIXTURES}")
    return found


class Records(unittest.TestCase):
    """Every answer is the record `tesmor --json` prints for the same name and options."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server("--root", str(FIXTURES))
        cls.names = present(NAMES)

    @classmethod
    def tearDownClass(cls):
        code, err = cls.server.stop()
        assert code == 0, err

    CASES = [  # query, the command line's options
        ("", []),
        ("?detail=1&explain=1", ["-D", "-e"]),
        ("?detail=1&inside=16", ["-D", "--inside=16"]),
        ("?inside=1&min_confidence=high", ["--inside=1", "--min-confidence", "high"]),
        ("?deep=1&modern=1&sfx=1", ["-d", "-m", "-s"]),
    ]

    def test_uploads_and_names_give_the_command_lines_records(self):
        for query, options in self.CASES:
            with self.subTest(query=query):
                expected = cli("--json", *options, *self.names, cwd=FIXTURES).stdout
                files = [(n, (FIXTURES / n).read_bytes()) for n in self.names]
                status, headers, body = self.server.post_files("/identify" + query, files)
                self.assertEqual(status, 200)
                self.assertEqual(headers["content-type"], "application/x-ndjson")
                self.assertEqual(body, expected)
                # One file as the raw body, and the same file by name under --root.
                one = cli("--json", *options, self.names[0], cwd=FIXTURES).stdout
                sep = "&" if query else "?"
                raw = self.server.request("POST", f"/identify{query}{sep}filename={self.names[0]}",
                                          (FIXTURES / self.names[0]).read_bytes())
                self.assertEqual(raw[2], one)
                named = self.server.request("GET", f"/identify{query}{sep}name={self.names[0]}")
                self.assertEqual((named[0], named[2]), (200, one))

    def test_files_spooled_past_memory_give_the_same_records(self):
        # 3 MiB of random bytes after an NSIS installer, twice, around a small file: the request's
        # bytes pass from memory to the temporary file, and each file is read from its own range.
        data = (FIXTURES / "installer.exe").read_bytes() + os.urandom(3 << 20)
        zipped = (FIXTURES / "zip.zip").read_bytes()
        with tempfile.TemporaryDirectory() as d:
            (Path(d) / "big.exe").write_bytes(data)
            (Path(d) / "zip.zip").write_bytes(zipped)
            (Path(d) / "empty").write_bytes(b"")
            expected = cli("--json", "-D", "-d", "--inside=2", "empty", "empty", "zip.zip", "big.exe", "zip.zip",
                           "big.exe", cwd=Path(d)).stdout
        # Two empty files of one name in a row are two files, not one.
        files = [("empty", b""), ("empty", b""), ("zip.zip", zipped), ("big.exe", data), ("zip.zip", zipped),
                 ("big.exe", data)]
        status, _, body = self.server.post_files("/identify?detail=1&deep=1&inside=2", files)
        self.assertEqual((status, body), (200, expected))

    def test_entropy_and_carve_answer_as_their_subcommands(self):
        name = "installer.exe"
        data = (FIXTURES / name).read_bytes()
        self.assertEqual(self.server.post_files("/entropy", [(name, data)])[2],
                         cli("entropy", "--json", name, cwd=FIXTURES).stdout)
        with tempfile.TemporaryDirectory() as d:
            svg = Path(d) / "plot.svg"
            cli("entropy", "--svg", str(svg), str(FIXTURES / name), cwd=FIXTURES)
            status, headers, body = self.server.post_files("/entropy?svg=1", [(name, data)])
            self.assertEqual((status, headers["content-type"]), (200, "image/svg+xml"))
            self.assertEqual(body.replace(str(FIXTURES / name).encode(), name.encode()), svg.read_bytes())
            out = Path(d) / "overlay"
            self.assertEqual(cli("carve", "--overlay", "-o", str(out), str(FIXTURES / name)).returncode, 0)
            status, headers, body = self.server.post_files("/carve?overlay=1", [(name, data)])
            self.assertEqual(status, 200)
            self.assertEqual(body, out.read_bytes())
            self.assertIn('filename="installer.exe.', headers["content-disposition"])
        status, _, body = self.server.post_files("/carve", [("plain.txt", b"no archive here" * 100)])
        self.assertEqual(status, 422)
        self.assertIn("error", json.loads(body))


class Names(unittest.TestCase):
    """GET /identify?name= stays under --root whatever the name."""

    def test_no_name_leads_out_of_the_root(self):
        with tempfile.TemporaryDirectory() as top:
            root = Path(top) / "root"
            (root / "sub").mkdir(parents=True)
            (root / "sub" / "a.zip").write_bytes((FIXTURES / "zip.zip").read_bytes())
            (Path(top) / "secret.zip").write_bytes((FIXTURES / "zip.zip").read_bytes())
            os.symlink("../secret.zip", root / "out.zip")
            os.symlink("/etc", root / "etc")
            os.symlink("sub/a.zip", root / "in.zip")
            os.mkfifo(root / "fifo")
            with Server("--root", str(root)) as s:
                for name, status in [("../secret.zip", 403), ("sub/../../secret.zip", 403), ("/etc/passwd", 403),
                                     ("%2Fetc%2Fpasswd", 403), ("..%2Fsecret.zip", 403), ("out.zip", 403),
                                     ("etc/passwd", 403), ("sub/a.zip", 200), ("in.zip", 200), ("missing", 404),
                                     ("sub", 422), ("fifo", 422), ("a%00b", 404)]:
                    with self.subTest(name=name):
                        got, headers, body = s.request("GET", "/identify?name=" + name, timeout=10)
                        self.assertEqual(got, status, body)
                        record = json.loads(body.splitlines()[0])
                        if status == 403:
                            self.assertEqual(record["error"], "the name leads outside the served folder")
                        elif status == 200:
                            self.assertEqual(record["type"], "ZIP")
                        else:
                            self.assertIn("error", record)
        with Server() as s:
            self.assertEqual(s.request("GET", "/identify?name=x")[0], 404)


class Limits(unittest.TestCase):
    """Each limit and each malformed request gets its status and a JSON error; the server goes on."""

    def test_statuses(self):
        with Server("--max-upload", "64K", "--max-requests", "1", "--request-timeout", "3") as s:
            small = (FIXTURES / "zip.zip").read_bytes()
            cases = [
                ("POST", "/identify", multipart([("big", b"x" * (65 << 10))]), 413),
                ("POST", "/identify?inside=x", multipart([("a", small)]), 400),
                ("POST", "/identify?detail=2", multipart([("a", small)]), 400),
                ("POST", "/identify?min_confidence=top", multipart([("a", small)]), 400),
                ("POST", "/carve?from=0x10", multipart([("a", small)]), 400),
                ("POST", "/identify", multipart([]), 400),
                ("GET", "/entropy", (b"", ""), 405),
                ("DELETE", "/identify", (b"", ""), 405),
                ("GET", "/nothing", (b"", ""), 404),
                ("POST", "/entropy", multipart([("empty", b"")]), 422),
            ]
            for method, path, (body, content_type), status in cases:
                with self.subTest(method=method, path=path):
                    headers = {"Content-Type": content_type} if content_type else {}
                    got, h, answer = s.request(method, path, body, headers)
                    self.assertEqual(got, status, answer)
                    self.assertEqual(json.loads(answer)["status"], status)
                    self.assertEqual(h["content-type"], "application/json")

            # A chunked upload carries no length: it is counted as it comes.
            c = socket.create_connection(("127.0.0.1", s.port), timeout=10)
            chunk = b"y" * 8192
            c.sendall(b"POST /identify HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                      (b"2000\r\n" + chunk + b"\r\n") * 10 + b"0\r\n\r\n")
            self.assertIn(b" 413 ", read_head(c))
            c.close()

            # One request in progress (its body half sent) is the most: the next is refused.
            c = socket.create_connection(("127.0.0.1", s.port), timeout=10)
            c.sendall(b"POST /identify?filename=a HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n" + b"z" * 10)
            time.sleep(0.3)
            got, _, answer = s.request("POST", "/identify", small)
            self.assertEqual((got, json.loads(answer)["error"]), (503, "too many requests in progress"))
            # Past the request time the half-sent upload is dropped and its place freed.
            time.sleep(3.5)
            c.sendall(b"z" * 10)
            time.sleep(0.5)
            self.assertEqual(s.request("POST", "/identify?filename=a", small)[0], 200)
            c.close()

    def test_malformed_http_is_refused_and_the_server_goes_on(self):
        garbage = [
            b"\x00\xff\xfe garbage\r\n\r\n",
            b"GET / HTTP/9.9\r\n\r\n",
            b"GET /healthz HTTP/1.1\r\nHost: x\r\n" + b"X-Long: " + b"a" * 100000 + b"\r\n\r\n",
            b"POST /identify HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
            b"POST /identify HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data\r\nContent-Length: 4\r\n\r\nabcd",
            b"POST /identify HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
            b"Content-Length: 30\r\n\r\n--b\r\nno headers at all\r\n--b--",
            b"POST /identify HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        ]
        with Server() as s:
            for raw in garbage:
                with self.subTest(raw=raw[:40]):
                    c = socket.create_connection(("127.0.0.1", s.port), timeout=10)
                    c.sendall(raw)
                    head = read_head(c)
                    c.close()
                    self.assertRegex(head, rb"^(HTTP/1\.[01] [45]\d\d |$)")
                    self.assertEqual(s.request("GET", "/healthz")[0], 200)


def read_head(c: socket.socket) -> bytes:
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            more = c.recv(65536)
            if not more:
                break
            data += more
    except (ConnectionResetError, socket.timeout):
        pass
    return data


class Security(unittest.TestCase):
    def test_only_loopback_without_a_token(self):
        r = cli("serve", "--listen", "0.0.0.0:0")
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"needs --token FILE", r.stderr)
        r = cli("serve", "--listen", "[::]:0")
        self.assertEqual(r.returncode, 2)

    def test_token_cors_and_headers(self):
        with tempfile.TemporaryDirectory() as d:
            token = Path(d) / "token"
            token.write_text("s3cret-token\n")
            with Server("--token", str(token)) as s:
                small = (FIXTURES / "zip.zip").read_bytes()
                for headers, status in [({}, 401), ({"Authorization": "Bearer wrong"}, 401),
                                        ({"Authorization": "Bearer s3cret-token-"}, 401),
                                        ({"Authorization": "s3cret-token"}, 401),
                                        ({"Authorization": "Bearer s3cret-token"}, 200)]:
                    with self.subTest(headers=headers):
                        got, h, _ = s.request("POST", "/identify", small, headers)
                        self.assertEqual(got, status)
                        if status == 401:
                            self.assertEqual(h["www-authenticate"], "Bearer")
                # The page and the health check hold nothing to protect.
                self.assertEqual(s.request("GET", "/")[0], 200)
                self.assertEqual(s.request("GET", "/healthz")[0], 200)
                self.assertEqual(s.request("GET", "/version")[0], 401)
        with Server() as s:
            status, h, page = s.request("GET", "/", headers={"Origin": "http://evil.example"})
            self.assertEqual(status, 200)
            self.assertIn("script-src 'self'", h["content-security-policy"])
            self.assertNotIn("unsafe-inline", h["content-security-policy"])
            self.assertEqual(h["x-content-type-options"], "nosniff")
            self.assertNotIn("access-control-allow-origin", h)
            self.assertNotIn(b"<script>", page)   # no inline script for the policy to allow
            self.assertEqual(s.request("OPTIONS", "/identify", headers={"Origin": "http://evil.example"})[0], 405)
        with Server("--cors", "https://intranet.example") as s:
            status, h, _ = s.request("OPTIONS", "/identify", headers={"Origin": "https://intranet.example"})
            self.assertEqual((status, h["access-control-allow-origin"]), (204, "https://intranet.example"))

    def test_lists_and_version(self):
        with Server() as s:
            formats = json.loads(s.request("GET", "/formats")[2])
            lines = cli("--list-formats").stdout.decode().splitlines()
            self.assertEqual({(f["table"], f["type"]) for f in formats},
                             {tuple(line.split("\t")[:2]) for line in lines})
            families = json.loads(s.request("GET", "/families")[2])
            self.assertEqual([f["family"] for f in families],
                             [line.split("\t")[0] for line in cli("--list-families").stdout.decode().splitlines()])
            version = json.loads(s.request("GET", "/version")[2])["version"]
            self.assertEqual(cli("--version").stdout.decode(), f"tesmor {version}\n")


def zip_bomb() -> bytes:
    """Three levels of zips, each member a zip of the level below; 1 GiB of zeros at the bottom."""
    inner = io.BytesIO()
    with zipfile.ZipFile(inner, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        with z.open("zeros.bin", "w", force_zip64=True) as f:
            block = bytes(1 << 20)
            for _ in range(64):
                f.write(block)
    data = inner.getvalue()
    for level in range(2):
        outer = io.BytesIO()
        with zipfile.ZipFile(outer, "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(16):
                z.writestr(f"level{level}-{i}.zip", data)
        data = outer.getvalue()
    return data


class Bomb(unittest.TestCase):
    def test_a_zip_bomb_ends_at_the_walks_limit_while_others_are_answered(self):
        bomb = zip_bomb()
        with Server("--max-bytes", "256M") as s:
            result = {}

            def walk():
                result["answer"] = s.post_files("/identify?inside=16", [("bomb.zip", bomb)], timeout=120)

            t = threading.Thread(target=walk)
            t.start()
            small = (FIXTURES / "zip.zip").read_bytes()
            answered = 0
            while t.is_alive() and answered < 200:
                # Held up by the walk, the request would outlast its timeout and fail.
                status, _, body = s.request("POST", "/identify?filename=zip.zip", small, timeout=10)
                self.assertEqual(status, 200)
                self.assertEqual(json.loads(body)["type"], "ZIP")
                answered += 1
            t.join(120)
            status, _, body = result["answer"]
            self.assertEqual(status, 200)
            records = [json.loads(line) for line in body.splitlines()]
            self.assertEqual(records[-1]["limit"], "bytes")
            self.assertGreater(answered, 0)


class Stop(unittest.TestCase):
    def test_sigterm_with_open_connections_stops_cleanly(self):
        s = Server()
        idle = [socket.create_connection(("127.0.0.1", s.port)) for _ in range(20)]
        half = socket.create_connection(("127.0.0.1", s.port))
        half.sendall(b"POST /identify HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nabc")
        time.sleep(0.2)
        code, err = s.stop(timeout=10)
        self.assertEqual(code, 0, err)
        self.assertIn("tesmor: stopped", err)
        for c in idle + [half]:
            c.close()


if __name__ == "__main__":
    unittest.main()
