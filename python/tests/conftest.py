"""Shared fixtures: the C harness built against the very library the package
loaded, the command line, and file helpers.

Environment:
  AUDPROC_CLI          the `audproc` command line, for the tests that compare
                       the one-liners with it (skipped without it, unless
                       AUDPROC_TEST_STRICT=1, which fails them instead)
  AUDPROC_LIBRARY      another copy of the library to load (development)
  CC                   the C compiler (default cc)
"""
import os
import shutil
import struct
import subprocess
import wave

import numpy as np
import pytest

import audproc

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HERE = os.path.dirname(os.path.abspath(__file__))
STRICT = os.environ.get("AUDPROC_TEST_STRICT") == "1"


def compile_c(source: str, out_dir: str, name: str, link_library: bool = True) -> str:
    """Compiles one C file of tests/c against include/ (and the package's library)."""
    cc = os.environ.get("CC", "cc")
    exe = os.path.join(out_dir, name)
    cmd = [cc, "-std=c99", "-O1", "-Wall", "-Wextra", "-Werror", "-I", os.path.join(ROOT, "include"),
           os.path.join(HERE, "c", source), "-o", exe]
    if link_library:
        # The library's SONAME is libaudproc.so.2; both names lead to the package's copy.
        real = os.path.realpath(audproc._lib.path)
        for link in ("libaudproc.so", "libaudproc.so.2"):
            os.symlink(real, os.path.join(out_dir, link))
        cmd += ["-L", out_dir, "-laudproc", "-Wl,-rpath," + out_dir]
    subprocess.run(cmd, check=True)
    return exe


@pytest.fixture(scope="session")
def harness(tmp_path_factory):
    return compile_c("harness.c", str(tmp_path_factory.mktemp("harness")), "harness")


@pytest.fixture(scope="session")
def cli():
    path = os.environ.get("AUDPROC_CLI") or shutil.which("audproc")
    if not path or not os.access(path, os.X_OK):
        if STRICT:
            pytest.fail("AUDPROC_CLI does not name the audproc command line")
        pytest.skip("no audproc command line (set AUDPROC_CLI)")
    return path


def write_wav(path: str, x: np.ndarray, rate: int) -> None:
    """16-bit PCM WAV of x ((n,) or (n, channels) int16)."""
    x = np.asarray(x, np.int16)
    x = x.reshape(len(x), -1)
    with wave.open(path, "wb") as w:
        w.setnchannels(x.shape[1])
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(x.astype("<i2").tobytes())


def write_float_wav(path: str, x: np.ndarray, rate: int, bits: int = 32) -> None:
    """32-bit (or 64-bit) float WAV (format 3) of x ((n,) or (n, channels))."""
    x = np.asarray(x, "<f4" if bits == 32 else "<f8")
    x = x.reshape(len(x), -1)
    data = x.tobytes()
    ch, size = x.shape[1], bits // 8
    fmt = struct.pack("<HHIIHHH", 3, ch, rate, rate * ch * size, ch * size, bits, 0)
    fact = struct.pack("<4sII", b"fact", 4, len(x))
    body = b"WAVE" + struct.pack("<4sI", b"fmt ", len(fmt)) + fmt + fact + struct.pack("<4sI", b"data", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def read_wav(path: str):
    """(samples, rate): int16 of shape (n,) for mono, (n, channels) otherwise; int32 for 32-bit files."""
    with open(path, "rb") as f:
        raw = f.read()
    assert raw[:4] == b"RIFF" and raw[8:12] == b"WAVE", path
    at, fmt, data = 12, None, None
    while at + 8 <= len(raw):
        tag, size = struct.unpack("<4sI", raw[at:at + 8])
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", raw[at + 8:at + 24])
        elif tag == b"data":
            data = raw[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    channels, rate, bits = fmt[1], fmt[2], fmt[5]
    x = np.frombuffer(data, "<i2" if bits == 16 else "<i4").astype(np.int16 if bits == 16 else np.int32)
    return (x if channels == 1 else x.reshape(-1, channels)), rate


def run_cli(cli: str, *args: str, cwd: str) -> subprocess.CompletedProcess:
    r = subprocess.run([cli, *args], cwd=cwd, capture_output=True, text=True)
    assert r.returncode == 0, "audproc %s: %s" % (" ".join(args), r.stderr)
    return r
