"""Shared helpers for the end-to-end tests: run a built program in a fresh
temporary working folder and capture what a user would see."""

import os
import resource
import subprocess
import tempfile
import unittest
from dataclasses import dataclass

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
EXAMPLES = os.path.join(os.path.dirname(HERE), "examples")


def program(name):
    """Path of a built program, from the variable of its name in capitals
    ($QUORBEL) or build/bin. A program that is missing fails the test."""
    path = os.environ.get(name.upper())
    if not path:
        path = os.path.join(os.path.dirname(HERE), "build", "bin", name)
    if not os.access(path, os.X_OK):
        raise FileNotFoundError(f"{name} is not built at {path}")
    return os.path.abspath(path)


def fixture(*parts):
    return os.path.join(FIXTURES, *parts)


def limit_file_size(size):
    resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))


@dataclass
class Result:
    stdout: str
    stderr: str
    status: int
    cwd: str

    def files(self):
        return sorted(os.listdir(self.cwd))

    def read(self, name):
        with open(os.path.join(self.cwd, name), encoding="utf-8") as handle:
            return handle.read()


class ProgramTest(unittest.TestCase):
    """Base class: every run gets a working folder of its own."""

    PROGRAM = None
    TIMEOUT = 300

    @classmethod
    def setUpClass(cls):
        cls.exe = program(cls.PROGRAM)

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix=f"{self.PROGRAM}-")
        self.addCleanup(self._tmp.cleanup)
        self.cwd = self._tmp.name

    def new_cwd(self):
        tmp = tempfile.TemporaryDirectory(prefix=f"{self.PROGRAM}-")
        self.addCleanup(tmp.cleanup)
        return tmp.name

    def write(self, name, text):
        path = os.path.join(self.cwd, name)
        with open(path, "w") as handle:
            handle.write(text)
        return path

    def run_program(self, *args, cwd=None, preexec_fn=None, argv0=None):
        cwd = cwd or self.cwd
        proc = subprocess.run(
            [argv0 or self.exe, *args],
            executable=self.exe,
            cwd=cwd,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=self.TIMEOUT,
            preexec_fn=preexec_fn,
        )
        result = Result(
            proc.stdout.decode("utf-8", "replace"),
            proc.stderr.decode("utf-8", "replace"),
            proc.returncode,
            cwd,
        )
        self.assertGreaterEqual(
            result.status, 0, f"killed by signal {-result.status}: {result}"
        )
        self.assertNotIn("Sanitizer", result.stderr)
        self.assertNotIn("runtime error", result.stderr)
        return result


def main():
    unittest.main()
