#!/usr/bin/env python3
"""Draws the pictures of docs/ from measurements of the built library.

    python3 docs/make_plots.py LIBAUDPROC.so [OUTDIR]

(docs/make-plots.sh builds the library and runs this.)  Everything goes through
the public functions, loaded with ctypes:

- converter-response.png: the magnitude response of every conversion between
  different rates, measured with sine waves through a mode-0 processor (16-bit
  mono): the level of the tone in the output, and of everything else in it
  (images of up-conversions, aliases of down-conversions, rounding).
- detector.png: the detector (mode 2) over a shipped speech recording: the
  frame power, the noise floor and the decisions.  The floor is internal to the
  detector, so it is recomputed here by a model of its update, which must give
  the library's decision in every frame.
"""
import ctypes
import os
import sys
import wave

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

PAIRS = [(8000, 16000), (8000, 32000), (8000, 48000), (16000, 8000), (16000, 32000), (16000, 48000),
         (32000, 8000), (32000, 16000), (32000, 48000), (48000, 8000), (48000, 16000), (48000, 32000),
         (44100, 48000)]


class Params(ctypes.Structure):
    _fields_ = [(n, ctypes.c_int32) for n in
                ("reserved", "mode", "frameBytes", "inRate", "inBits", "inChannels", "outRate", "outBits",
                 "outChannels")]


class Input(ctypes.Structure):
    _fields_ = [("reserved", ctypes.c_uint32), ("inBuffer", ctypes.c_void_p), ("outBuffer", ctypes.c_void_p),
                ("inBufferBytes", ctypes.c_int32), ("outBufferBytes", ctypes.c_int32),
                ("inGain", ctypes.c_int32), ("outGain", ctypes.c_int32)]


class Output(ctypes.Structure):
    _fields_ = [("reserved", ctypes.c_uint32), ("producedBytes", ctypes.c_int32), ("reserved2", ctypes.c_uint32),
                ("result", ctypes.c_void_p)]


class SpeechResult(ctypes.Structure):
    _fields_ = [("reserved", ctypes.c_uint32), ("type", ctypes.c_int32), ("speech", ctypes.c_int32),
                ("power", ctypes.c_uint32)]


class Processor:
    def __init__(self, lib, **fields):
        self.lib = lib
        self.handle = ctypes.c_void_p()
        rc = lib.AudProcOpen(ctypes.byref(self.handle), ctypes.byref(Params(**fields)))
        if rc != 0:
            raise RuntimeError("AudProcOpen refused %s: 0x%08X" % (fields, rc & 0xFFFFFFFF))

    def process(self, frame, out, result=None):
        inp = Input(inBuffer=frame.ctypes.data, outBuffer=out.ctypes.data, inGain=16, outGain=16)
        outp = Output(result=ctypes.cast(ctypes.pointer(result), ctypes.c_void_p) if result else None)
        rc = self.lib.AudProcess(self.handle, ctypes.byref(inp), ctypes.byref(outp))
        if rc != 0:
            raise RuntimeError("AudProcess refused: 0x%08X" % (rc & 0xFFFFFFFF))
        return outp.producedBytes

    def close(self):
        self.lib.AudProcClose(self.handle)


def convert(lib, signal, in_rate, out_rate, frame_ms=20):
    n = in_rate * frame_ms // 1000
    proc = Processor(lib, mode=0, frameBytes=2 * n, inRate=in_rate, inBits=16, inChannels=1, outRate=out_rate,
                     outBits=16, outChannels=1)
    out = np.zeros(n * out_rate // in_rate + 64, dtype=np.int16)
    pieces = []
    for at in range(0, len(signal) - n + 1, n):
        frame = np.ascontiguousarray(signal[at:at + n], dtype=np.int16)
        pieces.append(out[:proc.process(frame, out) // 2].copy())
    proc.close()
    return np.concatenate(pieces)


def response(lib, in_rate, out_rate, points=160):
    """For sine inputs across the input band: the level of the tone in the
    output, and of everything else (images, aliases, rounding), in dB
    against the input tone."""
    freqs = np.linspace(20, in_rate / 2 - 20, points)
    t = np.arange(in_rate * 3 // 10) / in_rate  # 0.3 s
    x_rms = 8000 / np.sqrt(2)
    tone, rest = [], []
    for f in freqs:
        x = np.round(8000 * np.sin(2 * np.pi * f * t)).astype(np.int16)
        y = convert(lib, x, in_rate, out_rate).astype(np.float64)
        y = y[len(y) // 3:]  # past the filter's start
        fit = np.zeros_like(y)
        if f < out_rate / 2:
            k = np.arange(len(y)) / out_rate
            basis = np.stack([np.sin(2 * np.pi * f * k), np.cos(2 * np.pi * f * k)], axis=1)
            fit = basis @ np.linalg.lstsq(basis, y, rcond=None)[0]
        level = lambda v: 20 * np.log10(max(np.sqrt(np.mean(v * v)), 1e-3) / x_rms)  # noqa: E731
        tone.append(level(fit))
        rest.append(level(y - fit))
    return freqs, np.array(tone), np.array(rest)


def plot_converters(lib, outdir):
    fig, axes = plt.subplots(5, 3, figsize=(12, 15), sharey=True)
    for ax, (a, b) in zip(axes.flat, PAIRS):
        f, tone, rest = response(lib, a, b)
        ax.plot(f / 1000, tone, lw=1.2, label="tone passed")
        ax.plot(f / 1000, rest, lw=0.9, label="images, aliases, rounding")
        ax.axvline(min(a, b) / 2000, color="grey", ls="--", lw=0.8)
        ax.set_title("%g kHz to %g kHz" % (a / 1000, b / 1000))
        ax.set_ylim(-100, 5)
        ax.grid(alpha=0.3)
        ax.set_xlabel("input frequency, kHz")
        print("  %5d -> %5d Hz, a 1 kHz tone: %+.2f dB, everything else %.1f dB" %
              (a, b, np.interp(1000, f, tone), np.interp(1000, f, rest)))
    axes.flat[0].legend(loc="lower left", fontsize=8)
    for ax in axes.flat[len(PAIRS):]:
        ax.axis("off")
    for ax in axes[:, 0]:
        ax.set_ylabel("dB against the input tone")
    fig.suptitle("Measured response of every conversion to sine inputs (dashed: the lower rate's Nyquist frequency)")
    fig.tight_layout(rect=(0, 0, 1, 0.98))
    fig.savefig(os.path.join(outdir, "converter-response.png"), dpi=80)
    plt.close(fig)


class FloorModel:
    """The detector's floor update, frame by frame, to draw what it does not export."""

    CAP, FIXED, NEVER = 1073741, 33554, 33954

    def __init__(self):
        self.startup = self.onset = self.floor = self.last = self.quiet = 0
        self.history = [0] * 10

    def step(self, p):
        f = self.floor
        if self.startup < 50:
            self.startup += 1
            f = min(((f * 31) >> 5) + (p >> 5 if p < self.CAP else self.FIXED), self.CAP)
            self.floor = f
        if p > 10 * f:
            d = 1
        elif p > 5 * f:
            if self.last:
                d = 1
            elif self.onset >= 3:
                self.onset, d = 0, 1
            else:
                self.onset, d = self.onset + 1, 0
        elif p > 2 * f:
            d = self.last
        else:
            d = 0
        speech = p > self.NEVER and d == 1 and (self.quiet != 10 or p - min(self.history) >= self.CAP)
        if speech:
            self.quiet, g = 0, f
        else:
            d = 0
            self.quiet, g = min(self.quiet + 1, 10), (p >> 9) + ((f * 511) >> 9)
        self.floor = min(g, self.CAP)
        self.history = self.history[1:] + [self.floor]
        self.last = d
        return d


def plot_detector(lib, path, outdir, frame_ms=20):
    with wave.open(path) as w:
        rate, channels = w.getframerate(), w.getnchannels()
        x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    n = rate * frame_ms // 1000 * channels
    proc = Processor(lib, mode=2, frameBytes=2 * n, inBits=16, inChannels=1)
    model = FloorModel()
    power, floor, decision = [], [], []
    dummy = np.zeros(1, dtype=np.int16)
    for at in range(0, len(x) - n + 1, n):
        r = SpeechResult(type=2)
        proc.process(np.ascontiguousarray(x[at:at + n]), dummy, r)
        if model.step(r.power) != r.speech:
            raise SystemExit("the floor model disagrees with the library at frame %d" % len(power))
        power.append(r.power)
        floor.append(model.floor)
        decision.append(r.speech)
    proc.close()

    db = lambda v: 10 * np.log10(np.maximum(np.array(v, dtype=np.float64), 1) / 2.0 ** 30)  # noqa: E731
    t = np.arange(len(power)) * frame_ms / 1000
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(11, 6), sharex=True, gridspec_kw={"height_ratios": [1, 2]})
    top.plot(np.arange(len(x)) / rate / channels, x / 32768, lw=0.4, color="black")
    top.set_ylabel("signal")
    top.set_title("Speech detector over %s (%d ms frames)" % (os.path.basename(path), frame_ms))
    bottom.step(t, db(power), where="post", label="frame power", lw=1)
    bottom.step(t, db(floor), where="post", label="noise floor", lw=1)
    bottom.step(t, db(np.array(floor) * 10), where="post", label="10 x floor (loud)", lw=0.8, ls=":")
    bottom.axhline(db([FloorModel.NEVER])[0], color="grey", ls="--", lw=0.8, label="never speech below")
    for ax in (top, bottom):
        for i, s in enumerate(decision):
            if s:
                ax.axvspan(t[i], t[i] + frame_ms / 1000, color="tab:green", alpha=0.15, lw=0)
    bottom.set_ylabel("dBFS (full-scale square = 0)")
    bottom.set_xlabel("time, s (green: frames decided as speech)")
    bottom.legend(loc="lower right", fontsize=8)
    bottom.grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(os.path.join(outdir, "detector.png"), dpi=80)
    plt.close(fig)
    print("  detector: speech in %d of %d frames" % (sum(decision), len(decision)))


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    lib = ctypes.CDLL(sys.argv[1])
    outdir = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    print("measuring the conversions")
    plot_converters(lib, outdir)
    plot_detector(lib, os.path.join(root, "data", "alice-16000hz-mono.wav"), outdir)
    print("wrote converter-response.png and detector.png to %s" % outdir)


if __name__ == "__main__":
    main()
