#!/usr/bin/env python3
"""Draws a report of a call recording: its waveform, the level of every
20 ms frame and the speech segments the detector finds.

    python3 call_report.py RECORDING.wav [REPORT.png] [--min-speech MS] [--min-silence MS]

RECORDING is a 16-bit PCM WAV file, mono or stereo, at any rate.  Needs the
audproc package, numpy and matplotlib (Debian: python3-matplotlib).
"""
import argparse
import sys
import wave

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import audproc  # noqa: E402


def read_wav(path):
    with wave.open(path) as w:
        if w.getsampwidth() != 2:
            sys.exit("%s: %d-bit samples; call_report reads 16-bit PCM WAV files" % (path, 8 * w.getsampwidth()))
        x = np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(np.int16)
        return x.reshape(-1, w.getnchannels()) if w.getnchannels() > 1 else x, w.getframerate()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("recording")
    ap.add_argument("report", nargs="?", default="call-report.png")
    ap.add_argument("--min-speech", type=float, default=100, help="drop shorter segments (ms, default 100)")
    ap.add_argument("--min-silence", type=float, default=200, help="close shorter gaps (ms, default 200)")
    args = ap.parse_args()

    x, rate = read_wav(args.recording)
    levels = audproc.level(x, rate)
    speech = audproc.vad(x, rate, min_speech_ms=args.min_speech, min_silence_ms=args.min_silence)
    t = np.arange(len(x)) / rate
    frame_t = np.arange(len(levels.power)) * levels.frame_size / rate

    fig, (wave_ax, level_ax, speech_ax) = plt.subplots(3, 1, figsize=(10, 6.5), sharex=True,
                                                       gridspec_kw={"height_ratios": [3, 2, 1]})
    mono = x if x.ndim == 1 else x.mean(axis=1)
    wave_ax.plot(t, mono / 32768.0, lw=0.4, color="#1f4e79")
    wave_ax.set_ylim(-1, 1)
    wave_ax.set_ylabel("sample / full scale")
    for a, b in speech.times:
        for ax in (wave_ax, level_ax):
            ax.axvspan(a, b, color="#f4b942", alpha=0.25, lw=0)
    wave_ax.set_title("%s: %d Hz, %s, %.1f s; %d speech segments, %.0f %% of the frames speech" % (
        args.recording.rsplit("/", 1)[-1], rate, "mono" if x.ndim == 1 else "%d channels" % x.shape[1],
        len(x) / rate, len(speech.segments), 100.0 * speech.speech.mean() if len(speech.speech) else 0))

    db = np.maximum(levels.dbfs, -100.0)
    level_ax.step(frame_t, db, where="post", lw=0.8, color="#2e7d32")
    level_ax.set_ylabel("frame level (dBFS)")
    level_ax.set_ylim(-100, 5)
    level_ax.axhline(-45, color="grey", lw=0.6, ls=":")
    level_ax.text(0, -44, " -45 dBFS: never speech", fontsize=7, color="grey", va="bottom")

    speech_ax.step(np.arange(len(speech.speech)) * speech.frame_size / rate, speech.speech.astype(int),
                   where="post", lw=0.6, color="#999999", label="frame decisions")
    for k, (a, b) in enumerate(speech.times):
        speech_ax.axvspan(a, b, ymin=0.15, ymax=0.85, color="#f4b942", lw=0,
                          label="segments (min speech %g ms, min silence %g ms)" % (args.min_speech,
                                                                                     args.min_silence)
                          if k == 0 else None)
    speech_ax.set_yticks([0, 1], ["no", "speech"])
    speech_ax.set_xlabel("time (s)")
    speech_ax.legend(loc="upper left", fontsize=7, framealpha=0.9)
    speech_ax.set_xlim(0, len(x) / rate)
    fig.tight_layout()
    fig.savefig(args.report, dpi=110)
    print("%s: %d segments -> %s" % (args.recording, len(speech.segments), args.report))


if __name__ == "__main__":
    main()
