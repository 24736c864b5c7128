"""The whole-array conversion, as the command line's `audproc convert` makes it.

The route is the command line's: the library's own way where it has one (one
conversion, or two through the highest rate between, never one below both
ends: 44100 Hz reaches 16000 Hz through 48000 Hz), else an input rate the
library has none of is first brought by libsoxr to the nearest of its output
rates at or above it (48000 Hz above them all) where the library goes on from
there, else libsoxr converts all the way and one processor at the output rate
does the layout and the gains.  Each block hands on an endless stream, the
signal and then silence, so the filters' tails come out; the delay of the
library's filters is taken out at the end (unless raw) and the output cut to
the input's duration at the new rate.  Output sample n is therefore input
time n, to within one sample.
"""
from __future__ import annotations

import ctypes
from typing import List, NamedTuple, Optional, Tuple

import numpy as np

from . import _lib
from ._errors import ConverterError, ProcessorError, error_for
from ._samples import INT16, INT32, Clips, address, as_samples, output_dtype, to_dtype
from ._soxr import Soxr
from ._stream import IN_RATES, OUT_RATES, RATE_PAIRS, _int32, _Processor, conversion_delay, lround

__all__ = ["convert", "library_route", "max_frame_ms"]

_AudProcess = _lib.lib.AudProcess


def _out_rate_at_or_above(rate: int) -> int:
    """The smallest of the library's output rates at or above rate (the highest above them all)."""
    for r in OUT_RATES:
        if r >= rate:
            return r
    return OUT_RATES[-1]


def _converts(in_rate: int, out_rate: int) -> bool:
    return in_rate == out_rate or (in_rate, out_rate) in RATE_PAIRS


def library_route(in_rate: int, out_rate: int) -> List[int]:
    """The rates of the library's way from in_rate to out_rate ([44100, 48000, 16000]), or [] when it has none."""
    if _converts(in_rate, out_rate):
        return [in_rate] if in_rate == out_rate else [in_rate, out_rate]
    mids = [o for i, o in RATE_PAIRS if i == in_rate and o >= min(in_rate, out_rate) and _converts(o, out_rate)]
    return [in_rate, max(mids), out_rate] if mids else []


class _Stage(NamedTuple):
    rate: int
    soxr: bool  # libsoxr (very high quality) rather than the library


def _plan(in_rate: int, out_rate: int) -> Tuple[List[_Stage], str]:
    """The stages from in_rate to out_rate, each from the rate before it to its own (at least one of the
    library), and what libsoxr is there for ("" when the library does it all)."""
    way = library_route(in_rate, out_rate)
    if way:
        return [_Stage(r, False) for r in way[1:]] or [_Stage(in_rate, False)], ""
    lib_rate = _out_rate_at_or_above(in_rate)
    way = library_route(lib_rate, out_rate)
    if in_rate not in IN_RATES and way:
        return ([_Stage(lib_rate, True)] + ([_Stage(r, False) for r in way[1:]] or [_Stage(lib_rate, False)]),
                "%d Hz is none of the library's rates" % in_rate)
    return ([_Stage(out_rate, True), _Stage(out_rate, False)],
            "the library has no conversion from %d Hz to %d Hz" % (in_rate, out_rate))


def _opens(params: _lib.Params) -> bool:
    handle = ctypes.c_void_p()
    if _lib.lib.AudProcOpen(ctypes.byref(handle), ctypes.byref(params)) != 0:
        return False
    _lib.lib.AudProcClose(handle)
    return True


def max_frame_ms(params: _lib.Params) -> int:
    """The longest frame, in whole milliseconds up to 1000, that a mode-0 processor of these parameters takes."""
    instant = params.inChannels * params.inBits // 8

    def opens(ms: int) -> bool:
        p = _lib.Params.from_buffer_copy(params)
        p.frameBytes = lround(float(p.inRate) * ms / 1000.0) * instant
        return _opens(p)

    lo, hi = 0, 1000
    if opens(hi):
        return hi
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if opens(mid):
            lo = mid
        else:
            hi = mid
    return lo


class _Fifo:
    """What a block made and its reader has not taken yet."""

    def __init__(self, channels: int, width: np.dtype) -> None:
        self._parts: List[np.ndarray] = []
        self.size = 0
        self._channels, self._width = channels, width

    def append(self, a: np.ndarray) -> None:
        if len(a):
            self._parts.append(a)
            self.size += len(a)

    def take(self, count: int) -> np.ndarray:
        out = np.empty((count, self._channels), self._width)
        at = 0
        while at < count:
            part = self._parts[0]
            k = min(len(part), count - at)
            out[at:at + k] = part[:k]
            at += k
            if k == len(part):
                self._parts.pop(0)
            else:
                self._parts[0] = part[k:]
        self.size -= count
        return out


class _Source:
    """The input, then silence."""

    def __init__(self, x: np.ndarray, rate: int) -> None:
        self.x, self.rate, self.channels, self.bits = x, rate, x.shape[1], 16
        self._at = 0

    def pull(self, count: int) -> np.ndarray:
        n, at = len(self.x), self._at
        self._at += count
        if at + count <= n:
            return self.x[at:at + count]
        out = np.zeros((count, self.channels), INT16)
        if at < n:
            out[:n - at] = self.x[at:]
        return out


class _SoxrBlock:
    """libsoxr, its output aligned with its input."""

    def __init__(self, up, rate: int, why: str) -> None:
        self.up, self.rate, self.channels, self.bits = up, rate, up.channels, 16
        self._soxr = Soxr(up.rate, rate, up.channels, why)
        self._chunk = max(64, up.rate // 100)
        self._room = int(float(self._chunk) * rate / up.rate) + 64
        self._fifo = _Fifo(self.channels, INT16)

    def pull(self, count: int) -> np.ndarray:
        while self._fifo.size < count:
            chunk = np.ascontiguousarray(self.up.pull(self._chunk))
            self._fifo.append(self._soxr.process(chunk, self._room))
        return self._fifo.take(count)


class _LibraryBlock:
    """One processor in mode 0: layout, gains and, between different rates,
    one of the library's conversions, a frame at a time."""

    _BATCH = 1024  # frames per pull from the block above

    def __init__(self, up, rate: int, channels: int, bits: int, in_gain: int, out_gain: int, frame_ms: int,
                 frame_given: bool) -> None:
        self.up, self.rate, self.channels, self.bits = up, rate, channels, bits
        p = _lib.Params(0, 0, 0, up.rate, up.bits, up.channels, rate, bits, channels)
        # Frames of a length nobody asked for are the longest that fit, up to
        # the default (a very high rate takes only short ones).
        if not frame_given:
            frame_ms = max(1, min(frame_ms, max_frame_ms(p)))
        # A whole number of milliseconds fits every rate of the library but
        # 44100 Hz, whose converter carries its phase and takes any length.
        self._instants = max(1, lround(float(up.rate) * frame_ms / 1000.0))
        self._in_bytes = self._instants * up.channels * up.bits // 8
        p.frameBytes = self._in_bytes
        try:
            self._proc = _Processor(p)
        except (ProcessorError, ConverterError) as e:
            if e.name in ("AUDPROC_ERR_FRAME_SIZE", "AUDPROC_RESAMPLE_ERR_FRAME"):
                layout = "%s to %s" % ("stereo" if up.channels == 2 else "mono", "stereo" if channels == 2 else "mono")
                what = ("processor at %d Hz" % rate if rate == up.rate else
                        "%d->%d conversion" % (up.rate, rate))
                raise ValueError("frame_ms: %d ms is too long for the %s (%s): it takes at most %d ms" %
                                 (frame_ms, what, layout, max_frame_ms(p))) from None
            raise
        self._proc.input.inGain, self._proc.input.outGain = in_gain, out_gain
        self._copy = in_gain != 16 and up.bits == 16  # the input gain scales its input in place
        self._width = INT32 if bits == 32 else INT16
        self._out_instant = channels * bits // 8
        self._fewest = max(1, self._instants * rate // up.rate - 1)  # output instants per frame, at least
        self._most = -(-self._instants * rate // up.rate) + 1
        self._fifo = _Fifo(channels, self._width)

    def pull(self, count: int) -> np.ndarray:
        proc, inp = self._proc, self._proc.input
        while self._fifo.size < count:
            frames = min(self._BATCH, -(-(count - self._fifo.size) // self._fewest))
            src = self.up.pull(frames * self._instants)
            if self._copy or not src.flags.c_contiguous:
                src = np.array(src, order="C")
            out = np.empty((frames * self._most, self.channels), self._width)
            src_at, out_at, made = address(src), address(out), 0
            for k in range(frames):
                inp.inBuffer = src_at + k * self._in_bytes
                inp.outBuffer = out_at + made
                code = _AudProcess(proc.handle, proc.pin, proc.pout)
                if code:
                    raise error_for(code, "AudProcess")
                made += proc.output.producedBytes
            self._fifo.append(out[:made // self._out_instant])
        return self._fifo.take(count)


def _channels_of(a: np.ndarray, what: str) -> int:
    if a.ndim == 1 or (a.ndim == 2 and a.shape[1] == 1):
        return 1
    if a.ndim == 2 and a.shape[1] == 2:
        return 2
    raise ValueError("%s: expected mono samples of shape (n,) or stereo samples of shape (n, 2); got shape %s" %
                     (what, a.shape))


def convert(x, in_rate: int, out_rate: Optional[int] = None, channels: Optional[int] = None, *, bits: int = 16,
            in_gain: int = 16, out_gain: int = 16, frame_ms: Optional[int] = None, raw: bool = False,
            dtype=None) -> np.ndarray:
    """Converts a whole signal to another rate, channel count or width, as
    `audproc convert` does.

    x is int16 (or float, see the package's dtype rule), of shape (n,) for
    mono or (n, 2) for stereo, at in_rate Hz.  Any rate in and out: the
    library's conversions where it has them (RATE_PAIRS, and two in a row
    from 44100 Hz through 48000 Hz), libsoxr (very high quality, the
    system's libsoxr) for the rest, on the command line's route.  channels
    1 or 2 (default the input's); bits 16, or 32 for int32 stereo slots
    (default channels 2 then).  Gains are steps 0..31 (16 unity), the input
    gain applied by the first of the library's stages.
    The filters' delay is taken out and their tail flushed, so the result has
    round(n * out_rate / in_rate) sampling instants aligned with the input;
    raw=True keeps the delay, as a host of the library sees the stream.
    frame_ms is the library's frame (default 20, shorter where a conversion
    needs it).

    >>> import numpy as np, audproc
    >>> y = audproc.convert(np.zeros((48000, 2), np.int16), 48000, 16000, channels=1)
    >>> y.shape
    (16000,)
    """
    in_rate = _int32("in_rate", in_rate)
    if in_rate <= 0:
        raise ValueError("in_rate: expected a rate in Hz; got %d" % in_rate)
    out_rate = in_rate if out_rate is None else _int32("out_rate", out_rate)
    if out_rate <= 0:
        raise ValueError("out_rate: expected a rate in Hz; got %d" % out_rate)
    clips = Clips("convert")
    a = np.asarray(x)
    in_channels = _channels_of(a, "convert")
    a = as_samples(a, INT16, None, clips, "convert", channels=in_channels)
    if in_channels == 1:
        a = a.reshape(len(a), 1)
    out_channels = (2 if bits == 32 else in_channels) if channels is None else _int32("channels", channels)
    if out_channels not in (1, 2):
        raise ValueError("channels: expected 1 or 2; got %d" % out_channels)
    if bits not in (16, 32):
        raise ValueError("bits: expected 16 or 32; got %r" % (bits,))
    if bits == 32 and out_channels != 2:
        raise ValueError("bits: 32-bit output is stereo only (channels=2)")
    frame_given = frame_ms is not None
    frame_ms = 20 if frame_ms is None else _int32("frame_ms", frame_ms)
    if not 1 <= frame_ms <= 1000:
        raise ValueError("frame_ms: expected 1 to 1000; got %d" % frame_ms)

    stages, why = _plan(in_rate, out_rate)
    block = _Source(a, in_rate)
    last = max(k for k, stage in enumerate(stages) if not stage.soxr)
    delay, gain_applied = 0.0, False
    for k, stage in enumerate(stages):
        if stage.soxr:
            block = _SoxrBlock(block, stage.rate, "convert: " + why)
            continue
        # Mono as early as it can be; the output's layout at the end.
        ch = out_channels if k == last else min(block.channels, out_channels)
        delay += conversion_delay(block.rate, stage.rate)
        block = _LibraryBlock(block, stage.rate, ch, bits if k == last else 16, 16 if gain_applied else in_gain,
                              out_gain if k == last else 16, frame_ms, frame_given)
        gain_applied = True
    skip = 0 if raw else lround(delay * out_rate)
    length = (len(a) * out_rate + in_rate // 2) // in_rate
    y = block.pull(skip + length)[skip:]
    if out_channels == 1:
        y = y.reshape(length)
    return to_dtype(y, output_dtype(x, dtype))
