"""The package's types as a user meets them: typed_program.py, which makes every call, passes
mypy in strict mode (mypy.ini) with the package's own sources checked too, and then runs."""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import support
import tesmor

HERE = Path(__file__).resolve().parent


class TypedProgram(unittest.TestCase):
    def test_a_program_using_every_call_passes_mypy_strict_and_runs(self):
        package_dir = Path(tesmor.__file__).parent.parent
        env = dict(os.environ, MYPYPATH=str(package_dir))
        checked = subprocess.run(
            [sys.executable, "-m", "mypy", "--config-file", str(HERE / "mypy.ini"),
             "--cache-dir", os.environ["TESMOR_MYPY_CACHE"], str(HERE / "typed_program.py")],
            capture_output=True, env=env, timeout=600,
        )
        self.assertEqual(checked.returncode, 0, checked.stdout.decode() + checked.stderr.decode())
        with tempfile.TemporaryDirectory() as work:
            ran = subprocess.run(
                [sys.executable, str(HERE / "typed_program.py"), str(support.FIXTURES), work],
                capture_output=True, timeout=300,
            )
            self.assertEqual(ran.returncode, 0, ran.stderr.decode())


if __name__ == "__main__":
    unittest.main()
