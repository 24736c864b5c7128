#!/usr/bin/env python3
"""How much of quiet speech `audproc vad` finds, with and without --auto-level.

    python3 bench/cli_vad_levels.py build/x86_64/tools/audproc/audproc

Speech from espeak-ng in four languages, at 16 kHz with a second of silence
before each utterance, is scaled to active speech levels (ITU-T P.56, as
`audproc vad` measures them) from -20 to -42 dBFS.  A frame of 20 ms is
speech when it lies within 40 dB of the loudest frame of the clean signal;
the hit rate is the share of those the detector marks, the false alarms the
share of the others it marks.  Needs espeak-ng and numpy.
"""
import json
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

TEXT = ("The quick brown fox jumps over the lazy dog. Voice processing for a conference bridge. "
        "One, two, three, four, five, six. Speech detection should find every word, even when the talker is quiet.")


def read(path):
    with wave.open(path) as w:
        return np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).astype(np.float64), w.getframerate()


def write(path, x, rate):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.clip(np.round(x), -32768, 32767).astype(np.int16).tobytes())


def main():
    audproc = os.path.abspath(sys.argv[1])
    run = lambda *args: subprocess.run([audproc, *args], capture_output=True, text=True, check=True).stdout
    with tempfile.TemporaryDirectory() as tmp:
        pieces = []
        for voice in ["en", "en-us", "de", "fr"]:
            raw, rate = os.path.join(tmp, voice + ".wav"), 16000
            subprocess.run(["espeak-ng", "-v", voice, "-s", "150", "-w", raw, TEXT], check=True)
            run("convert", raw, raw + ".16k.wav", "--rate", str(rate), "--quiet")
            x, rate = read(raw + ".16k.wav")
            pieces += [np.zeros(rate), x]
        x = np.concatenate(pieces + [np.zeros(rate)])
        clean = os.path.join(tmp, "clean.wav")
        write(clean, x, rate)
        level = lambda path: json.loads(run("vad", path, "--format", "json"))["active_speech_dbfs"]
        start = level(clean)
        n = rate // 50
        power = np.array([np.mean(x[k * n:(k + 1) * n] ** 2) for k in range(len(x) // n)])
        truth = power > power.max() * 1e-4
        print("%d frames of 20 ms, %d of them speech" % (len(truth), truth.sum()))
        print("level dBFS  hits  false alarms  | --auto-level: hits  false alarms")
        for target in [-20, -26, -29, -32, -34, -36, -39, -42]:
            path = os.path.join(tmp, "at%d.wav" % -target)
            write(path, x * 10 ** ((target - start) / 20), rate)
            row = [level(path)]
            for extra in [[], ["--auto-level"]]:
                lines = run("vad", path, "--csv", *extra).strip().split("\n")[1:]
                found = np.array([int(line.split(",")[3]) for line in lines])[:len(truth)] == 1
                row += [100.0 * (found & truth).sum() / truth.sum(), 100.0 * (found & ~truth).sum() / (~truth).sum()]
            print("%10.1f  %4.0f %%  %4.1f %%        |               %4.0f %%  %4.1f %%" % tuple(row))


if __name__ == "__main__":
    main()
