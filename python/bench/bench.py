#!/usr/bin/env python3
"""Speed of the Python package against the C library and the command line.

    python3 python/bench/bench.py [--cli PATH] [--rounds N]

1. A 10-minute 48 kHz stereo recording (noise shaped like speech) converted
   to 16 kHz mono: audproc.convert on the array, and `audproc convert` on the
   same WAV file (reading and writing it included), each run in turn.
2. The cost of one Converter.process call on a 20 ms frame (48 kHz stereo to
   16 kHz mono) against AudProcess called from C on the same frames: a C
   loop (python/bench/frame_loop.c, built here against the package's library)
   and the Python loop run in turn, rounds times; the difference of the
   medians is the package's overhead per frame.  Once with the frames back to
   back, once with 512 KiB of other memory written between them (a host's
   other work), where only the calls are timed.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
import wave

import numpy as np

import audproc

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def recording(seconds: int) -> np.ndarray:
    rng = np.random.default_rng(1)
    n = 48000 * seconds
    envelope = np.repeat(rng.choice([200.0, 6000.0], n // 4800 + 1), 4800)[:n]
    return (rng.standard_normal((n, 2)) * envelope[:, None]).clip(-32768, 32767).astype(np.int16)


def build_frame_loop(tmp: str) -> str:
    real = os.path.realpath(audproc._lib.path)
    for link in ("libaudproc.so", "libaudproc.so.2"):
        os.symlink(real, os.path.join(tmp, link))
    exe = os.path.join(tmp, "frame_loop")
    subprocess.run([os.environ.get("CC", "cc"), "-O2", "-I", os.path.join(ROOT, "include"),
                    os.path.join(HERE, "frame_loop.c"), "-o", exe, "-L", tmp, "-laudproc", "-Wl,-rpath," + tmp],
                   check=True)
    return exe


def python_loop(frames: int, out: bool, junk_kb: int = 0) -> float:
    seed = 1
    values = []
    for _ in range(1920):
        seed = (seed * 1664525 + 1013904223) & 0xFFFFFFFF
        values.append(seed >> 20)
    x = np.array(values, np.uint32).astype(np.int16).reshape(960, 2)
    y = np.empty(320, np.int16)
    with audproc.Converter(48000, 16000, in_channels=2, out_channels=1) as conv:
        process = conv.process
        if junk_kb:
            junk, clock, spent = np.empty(junk_kb * 1024, np.uint8), time.perf_counter_ns, 0
            for k in range(frames):
                junk.fill(k & 0xFF)
                start = clock()
                process(x, y) if out else process(x)
                spent += clock() - start
            return spent / frames
        start = time.perf_counter()
        if out:
            for _ in range(frames):
                process(x, y)
        else:
            for _ in range(frames):
                process(x)
        return (time.perf_counter() - start) / frames * 1e9


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=os.path.join(ROOT, "build", "pydev", "tools", "audproc", "audproc"))
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--frames", type=int, default=20000)
    args = ap.parse_args()
    print("library %s" % audproc._lib.path)
    with tempfile.TemporaryDirectory() as tmp:
        x = recording(600)
        path = os.path.join(tmp, "call.wav")
        with wave.open(path, "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(48000)
            w.writeframes(x.tobytes())
        py, cli = [], []
        for _ in range(3):
            start = time.perf_counter()
            y = audproc.convert(x, 48000, 16000, channels=1)
            py.append(time.perf_counter() - start)
            if os.access(args.cli, os.X_OK):
                start = time.perf_counter()
                subprocess.run([args.cli, "convert", path, os.path.join(tmp, "out.wav"), "--rate", "16000",
                                "--channels", "1"], check=True, stdout=subprocess.DEVNULL)
                cli.append(time.perf_counter() - start)
        print("10 min 48 kHz stereo -> 16 kHz mono (%d samples out): audproc.convert %.3f s (best of 3)%s" %
              (len(y), min(py), ", audproc convert %.3f s (file to file)" % min(cli) if cli else ""))

        exe = build_frame_loop(tmp)
        for junk_kb, what in ((0, "back to back"), (512, "512 KiB of other work between frames")):
            c, p, po = [], [], []
            for _ in range(args.rounds):
                c.append(float(subprocess.run([exe, str(args.frames), str(junk_kb)], capture_output=True, text=True,
                                              check=True).stdout))
                p.append(python_loop(args.frames, False, junk_kb))
                po.append(python_loop(args.frames, True, junk_kb))
            mc, mp, mpo = statistics.median(c), statistics.median(p), statistics.median(po)
            print("20 ms frame, 48 kHz stereo -> 16 kHz mono, %s, median of %d rounds of %d frames:" %
                  (what, args.rounds, args.frames))
            print("  AudProcess from C                 %7.0f ns" % mc)
            print("  Converter.process(x)              %7.0f ns  (+%.0f ns, %.4f %% of 20 ms)" %
                  (mp, mp - mc, (mp - mc) / 200000.0))
            print("  Converter.process(x, out)         %7.0f ns  (+%.0f ns, %.4f %% of 20 ms)" %
                  (mpo, mpo - mc, (mpo - mc) / 200000.0))

if __name__ == "__main__":
    sys.exit(main())
