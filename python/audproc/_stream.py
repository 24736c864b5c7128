"""Streaming classes: one library instance each, one frame per call."""
from __future__ import annotations

import ctypes
import math
import operator
import threading
import weakref
from fractions import Fraction
from typing import NamedTuple, Optional, Sequence, Union

import numpy as np

from . import _lib
from ._errors import check, error_for
from ._samples import INT16, INT32, Clips, address, as_samples, output_dtype, to_dtype

__all__ = ["Converter", "Detector", "Meter", "Splitter", "Mixer", "Decision", "MixFrame", "frame_size",
           "conversion_delay", "RATE_PAIRS", "IN_RATES", "OUT_RATES"]

_lib_ = _lib.lib
_AudProcess = _lib_.AudProcess
_AudMixProcess = _lib_.AudMixProcess
_byref = ctypes.byref
_addressof = ctypes.addressof
_c_char = ctypes.c_char
_ndarray = np.ndarray

# The library's conversions between different rates, in the order of its own
# list: input and output rate, and the group delay in output samples as a
# fraction (numerator, denominator), as the helper header's table
# (include/audproc_util.h) gives them.  The tests hold this list to the
# header's, which the library's tests hold to its generated list.
_CONVERSIONS = ((8000, 16000, 113, 2), (8000, 32000, 113, 2), (8000, 48000, 113, 2), (16000, 8000, 113, 4),
                (16000, 32000, 113, 2), (16000, 48000, 113, 2), (32000, 8000, 113, 8), (32000, 16000, 113, 4),
                (32000, 48000, 15, 1), (48000, 8000, 113, 12), (48000, 16000, 113, 6), (48000, 32000, 10, 1),
                (44100, 48000, 1599, 147))
# The conversions between different rates that the library has.
RATE_PAIRS = tuple((i, o) for i, o, _, _ in _CONVERSIONS)
# The rates the converter takes in and gives out, ascending.
IN_RATES = tuple(sorted({i for i, _ in RATE_PAIRS}))
OUT_RATES = tuple(sorted({o for _, o in RATE_PAIRS}))
_DELAYS = {(i, o): (num, den) for i, o, num, den in _CONVERSIONS}


def _int32(name: str, value) -> int:
    v = operator.index(value)
    if not -2 ** 31 <= v < 2 ** 31:
        raise ValueError("%s: expected a 32-bit integer; got %d" % (name, v))
    return v


def lround(v: float) -> int:
    """Rounds half away from zero, as C's lround."""
    return int(math.floor(v + 0.5)) if v >= 0 else -int(math.floor(-v + 0.5))


def frame_size(rate: int, ms: float = 20) -> int:
    """The sampling instants in a frame of ms milliseconds at rate.

    Raises ValueError when that is no whole number.

    >>> audproc.frame_size(44100, 20)
    882
    """
    n = Fraction(operator.index(rate)) * Fraction(ms) / 1000
    if n.denominator != 1 or n < 0:
        raise ValueError("frame_size: %s ms at %d Hz is %s sampling instants, expected a whole number" %
                         (ms, rate, float(n)))
    return int(n)


_frame_size = frame_size  # for the classes whose parameter of that name hides it


def conversion_delay(in_rate: int, out_rate: int) -> float:
    """Seconds by which the library's conversion from in_rate to out_rate
    delays its output: the centre of its filter (0 at equal rates).

    Raises ValueError for two rates the library has no conversion between.

    >>> round(audproc.conversion_delay(8000, 16000) * 1000, 3)
    3.531
    """
    if in_rate == out_rate:
        return 0.0
    try:
        num, den = _DELAYS[(in_rate, out_rate)]
    except KeyError:
        raise ValueError("conversion_delay: the library has no conversion from %d Hz to %d Hz" %
                         (in_rate, out_rate)) from None
    # One division of whole numbers: the double nearest the exact delay, as the library's list has it.
    return num / (den * out_rate)


def _close_processor(handle: int) -> int:
    return _lib_.AudProcClose(handle)


def _close_mixer(handle: int) -> int:
    return _lib_.AudMixClose(handle)


class _Processor:
    """One processor instance and its per-frame records."""

    def __init__(self, params: _lib.Params) -> None:
        handle = ctypes.c_void_p()
        check(_lib_.AudProcOpen(_byref(handle), _byref(params)), "AudProcOpen")
        self.handle = handle.value
        self.params = params
        self.input = _lib.Input(inGain=16, outGain=16)
        self.output = _lib.Output()
        self.pin = _addressof(self.input)
        self.pout = _addressof(self.output)
        self._finalizer = weakref.finalize(self, _close_processor, self.handle)

    def run(self) -> int:
        code = _AudProcess(self.handle, self.pin, self.pout)
        if code:
            raise error_for(code, "AudProcess")
        return self.output.producedBytes

    def reset(self) -> None:
        check(_lib_.AudProcSetParams(self.handle, _byref(self.params)), "AudProcSetParams")

    def close(self) -> None:
        if self._finalizer.alive:
            check(self._finalizer(), "AudProcClose")


class _Stream:
    """What every streaming class shares: the instance's lifetime and its lock.

    An instance may be used from any thread; its calls are serialised by a
    lock, so one instance shared by threads is used by one at a time."""

    _what = "instance"

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._closed = False

    def __enter__(self):
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    @property
    def closed(self) -> bool:
        """Whether close() has been called."""
        return self._closed

    def _closed_error(self) -> ValueError:
        return ValueError("%s.process: the %s is closed" % (type(self).__name__, self._what))

    def close(self) -> None:
        """Releases the library's instance; later calls raise ValueError.  Closing twice is harmless."""
        with self._lock:
            if not self._closed:
                self._closed = True
                self._instance.close()

    def reset(self) -> None:
        """Starts afresh for a new stream: the next frames are exactly those of a new instance."""
        with self._lock:
            if self._closed:
                raise self._closed_error()
            self._instance.reset()

    @property
    def frame_size(self) -> int:
        """Sampling instants in every input frame."""
        return self._frame

    @property
    def output_size(self) -> int:
        """The most sampling instants one frame gives."""
        return self._frame

    @property
    def delay(self) -> float:
        """Seconds by which the output lags the input (0: none)."""
        return 0.0


class Converter(_Stream):
    """Converts a stream between rates, channel counts and sample widths,
    with an input and an output gain: a processor in mode 0.

    Rates in: 8000, 16000, 32000, 44100, 48000 Hz; out: 8000, 16000, 32000,
    48000 Hz, as the pairs of RATE_PAIRS or equal rates.  Channels 1 or 2;
    bits 16 (int16 samples) or 32 (int32 slots, stereo only, the sample in
    the upper half).  frame_size is the input's sampling instants per frame
    (default 20 ms).  Gains are steps 0..31, 16 unity, 31 +12 dB, 0 mute.
    A refused configuration raises the library's Error.

    Every process() call takes one frame, int16 of shape (frame_size,) for
    mono or (frame_size, 2) for stereo (or floats, see the package's dtype
    rule), and returns what the library made of it: output_size sampling
    instants, or one fewer in some frames from 44100 Hz.  The output lags
    by delay seconds; a frame of 10 ms of zeros brings the last samples out.

    >>> import numpy as np, audproc
    >>> with audproc.Converter(48000, 16000, in_channels=2, out_channels=1) as conv:
    ...     out = conv.process(np.zeros((960, 2), np.int16))
    >>> out.shape, out.dtype
    ((320,), dtype('int16'))
    """

    _what = "converter"

    def __init__(self, in_rate: int, out_rate: Optional[int] = None, *, in_channels: int = 1,
                 out_channels: Optional[int] = None, in_bits: int = 16, out_bits: int = 16,
                 frame_size: Optional[int] = None, in_gain: int = 16, out_gain: int = 16) -> None:
        super().__init__()
        in_rate = _int32("in_rate", in_rate)
        out_rate = in_rate if out_rate is None else _int32("out_rate", out_rate)
        in_channels = _int32("in_channels", in_channels)
        out_channels = in_channels if out_channels is None else _int32("out_channels", out_channels)
        in_bits, out_bits = _int32("in_bits", in_bits), _int32("out_bits", out_bits)
        n = _frame_size(in_rate) if frame_size is None else _int32("frame_size", frame_size)
        frame_bytes = _int32("frame_size", n * in_channels * (in_bits // 8))
        self._instance = _Processor(_lib.Params(0, 0, frame_bytes, in_rate, in_bits, in_channels, out_rate,
                                                out_bits, out_channels))
        self.in_rate, self.out_rate = in_rate, out_rate
        self.in_channels, self.out_channels = in_channels, out_channels
        self.in_bits, self.out_bits = in_bits, out_bits
        self._frame = n
        if in_rate == out_rate:
            self._out_size = n
        else:
            r = Fraction(out_rate, in_rate)
            self._out_size = -(-n * r.numerator // r.denominator)
        self._in_width = INT32 if in_bits == 32 else INT16
        self._out_width = INT32 if out_bits == 32 else INT16
        self._in_shape = (n,) if in_channels == 1 else (n, in_channels)
        self._out_shape = (self._out_size,) if out_channels == 1 else (self._out_size, out_channels)
        self._instant_bytes = out_channels * out_bits // 8
        self._scratch = np.empty(self._in_shape, self._in_width)
        self._clips = Clips("Converter.process")
        self.in_gain, self.out_gain = in_gain, out_gain

    @property
    def in_gain(self) -> int:
        """The input gain step (16-bit input only), 0..31; the library refuses others at process()."""
        return self._instance.input.inGain

    @in_gain.setter
    def in_gain(self, step: int) -> None:
        step = _int32("in_gain", step)
        self._instance.input.inGain = step
        # The library scales 16-bit input in place: any gain but unity works on a copy.
        self._copy_in = step != 16 and self.in_bits != 32

    @property
    def out_gain(self) -> int:
        """The output gain step, 0..31."""
        return self._instance.input.outGain

    @out_gain.setter
    def out_gain(self, step: int) -> None:
        self._instance.input.outGain = _int32("out_gain", step)

    @property
    def output_size(self) -> int:
        """The most output sampling instants one frame gives: ceil(frame_size * out_rate / in_rate)."""
        return self._out_size

    @property
    def delay(self) -> float:
        """Seconds by which the output lags the input (conversion_delay of the two rates)."""
        return conversion_delay(self.in_rate, self.out_rate)

    @property
    def clipped(self) -> int:
        """Float input samples saturated so far."""
        return self._clips.count

    def process(self, x, out: Optional[np.ndarray] = None, *, dtype=None) -> np.ndarray:
        """Converts one frame and returns the output samples.

        The result is int16 (int32 for 32-bit output) unless x is a float
        array or dtype names a float type.  out, if given, is an int16
        (int32) C-contiguous array of at least output_size instants that
        receives the output; the result is then a view of it, whatever x and
        dtype.  Your x is never changed.
        """
        with self._lock:
            if self._closed:
                raise self._closed_error()
            a = x
            if (type(a) is not _ndarray or a.dtype is not self._in_width or a.shape != self._in_shape
                    or not a.flags.c_contiguous):
                a = as_samples(x, self._in_width, self._in_shape, self._clips, "Converter.process")
            if self._copy_in:
                self._scratch[...] = a
                a = self._scratch
            y = out
            if y is None:
                y = np.empty(self._out_shape, self._out_width)
            elif (type(y) is not _ndarray or y.dtype != self._out_width or not y.flags.c_contiguous
                  or y.shape[1:] != self._out_shape[1:] or len(y) < self._out_size or not y.flags.writeable):
                raise ValueError("Converter.process: out: expected a writable C-contiguous %s array of shape %s or "
                                 "longer; got %s" % (self._out_width.name, self._out_shape, _shape_of(y)))
            inst = self._instance
            inp = inst.input
            try:  # address(), inline: this is the per-frame path
                inp.inBuffer = _addressof(_c_char.from_buffer(a))
            except (TypeError, ValueError):
                inp.inBuffer = a.ctypes.data
            try:
                inp.outBuffer = _addressof(_c_char.from_buffer(y))
            except ValueError:
                inp.outBuffer = y.ctypes.data
            code = _AudProcess(inst.handle, inst.pin, inst.pout)
            if code:
                raise error_for(code, "AudProcess")
            m = inst.output.producedBytes // self._instant_bytes
            if m != len(y):
                y = y[:m]
        if out is not None or (dtype is None and a is x):
            return y
        return to_dtype(y, output_dtype(x, dtype))

    def __repr__(self) -> str:
        return ("audproc.Converter(%d, %d, in_channels=%d, out_channels=%d, in_bits=%d, out_bits=%d, frame_size=%d)"
                % (self.in_rate, self.out_rate, self.in_channels, self.out_channels, self.in_bits, self.out_bits,
                   self._frame))


def _shape_of(y) -> str:
    return "%s of shape %s" % (y.dtype.name, y.shape) if isinstance(y, np.ndarray) else type(y).__name__


class Decision(NamedTuple):
    """The detector's decision for one frame and the frame's mean power."""
    speech: bool
    power: int


class _Measure(_Stream):
    """Modes 1 and 2: one result record, frames of any channel count."""

    def __init__(self, mode: int, frame_size: int, channels: int, result) -> None:
        super().__init__()
        n = _int32("frame_size", frame_size)
        channels = _int32("channels", channels)
        if channels < 1:
            raise ValueError("channels: expected 1 or more; got %d" % channels)
        # The library reads the frame as 16-bit values, every channel counted.
        self._instance = _Processor(_lib.Params(0, mode, _int32("frame_size", n * channels * 2), 0, 16, 1, 0, 16, 1))
        self._frame = n
        self.channels = channels
        self._shape = (n,) if channels == 1 else (n, channels)
        self._result = result
        self._instance.output.result = _addressof(result)
        self._instance.input.outBuffer = _addressof(result)  # must not be null; never written
        self._clips = Clips(type(self).__name__ + ".process")

    @property
    def clipped(self) -> int:
        """Float input samples saturated so far."""
        return self._clips.count

    def _run(self, x) -> None:
        if self._closed:
            raise self._closed_error()
        a = x
        if type(a) is not _ndarray or a.dtype is not INT16 or a.shape != self._shape or not a.flags.c_contiguous:
            a = as_samples(x, INT16, self._shape, self._clips, type(self).__name__ + ".process")
        self._instance.input.inBuffer = address(a)
        self._instance.run()


class Meter(_Measure):
    """Measures each frame's mean power (a processor in mode 1): the sum of
    the squared samples over their number, rounded down.

    Frames are int16 of shape (frame_size,) or (frame_size, channels), every
    channel's samples counted.  audproc.dbfs() gives the power in dBFS.

    >>> import numpy as np, audproc
    >>> with audproc.Meter(160) as meter:
    ...     meter.process(np.full(160, 1000, np.int16))
    1000000
    """

    _what = "meter"

    def __init__(self, frame_size: int, *, channels: int = 1) -> None:
        super().__init__(1, frame_size, channels, _lib.LevelResult(type=1))

    def process(self, x) -> int:
        """The mean power of one frame."""
        with self._lock:
            self._run(x)
            return self._result.power

    def __repr__(self) -> str:
        return "audproc.Meter(%d, channels=%d)" % (self._frame, self.channels)


class Detector(_Measure):
    """Decides for each frame whether it carries speech (a processor in mode 2).

    Frames are int16 of shape (frame_size,) or (frame_size, channels), every
    channel's samples counted.  The detector learns a noise floor over its
    first 50 frames; every time constant counts frames.  reset() starts it
    afresh.

    >>> import numpy as np, audproc
    >>> with audproc.Detector(320) as vad:
    ...     vad.process(np.zeros(320, np.int16))
    Decision(speech=False, power=0)
    """

    _what = "detector"

    def __init__(self, frame_size: int, *, channels: int = 1) -> None:
        super().__init__(2, frame_size, channels, _lib.SpeechResult(type=2))

    def process(self, x) -> Decision:
        """The decision for one frame, and its mean power."""
        with self._lock:
            self._run(x)
            return Decision(self._result.speech != 0, self._result.power)

    def __repr__(self) -> str:
        return "audproc.Detector(%d, channels=%d)" % (self._frame, self.channels)


class Splitter(_Stream):
    """Splits frames of four interleaved channels into four planes (a processor in mode 3).

    >>> import numpy as np, audproc
    >>> with audproc.Splitter(2) as split:
    ...     split.process(np.array([[1, 2, 3, 4], [5, 6, 7, 8]], np.int16))
    array([[1, 5],
           [2, 6],
           [3, 7],
           [4, 8]], dtype=int16)
    """

    _what = "splitter"

    def __init__(self, frame_size: int) -> None:
        super().__init__()
        n = _int32("frame_size", frame_size)
        nbytes = _int32("frame_size", n * 8)
        self._instance = _Processor(_lib.Params(0, 3, nbytes, 0, 16, 4, 0, 16, 4))
        self._instance.input.inBufferBytes = nbytes
        self._instance.input.outBufferBytes = nbytes
        self._frame = n
        self._clips = Clips("Splitter.process")

    @property
    def clipped(self) -> int:
        """Float input samples saturated so far."""
        return self._clips.count

    def process(self, x, out: Optional[np.ndarray] = None, *, dtype=None) -> np.ndarray:
        """The four planes of one frame of shape (frame_size, 4), as an array of shape (4, frame_size).

        out, if given, is a C-contiguous int16 array of shape (4, frame_size)
        that receives the planes and is returned."""
        with self._lock:
            if self._closed:
                raise self._closed_error()
            shape = (self._frame, 4)
            a = x
            if type(a) is not _ndarray or a.dtype is not INT16 or a.shape != shape or not a.flags.c_contiguous:
                a = as_samples(x, INT16, shape, self._clips, "Splitter.process")
            y = out
            if y is None:
                y = np.empty((4, self._frame), INT16)
            elif (type(y) is not _ndarray or y.dtype != INT16 or y.shape != (4, self._frame)
                  or not y.flags.c_contiguous or not y.flags.writeable):
                raise ValueError("Splitter.process: out: expected a writable C-contiguous int16 array of shape %s; "
                                 "got %s" % ((4, self._frame), _shape_of(y)))
            self._instance.input.inBuffer = address(a)
            self._instance.input.outBuffer = address(y)
            self._instance.run()
        if out is not None or (dtype is None and a is x):
            return y
        return to_dtype(y, output_dtype(x, dtype))

    def __repr__(self) -> str:
        return "audproc.Splitter(%d)" % self._frame


class MixFrame(NamedTuple):
    """One mixed frame: the total of every channel, and for each channel the mix without it."""
    total: np.ndarray
    minus: np.ndarray


class _MixerInstance:
    def __init__(self) -> None:
        handle = ctypes.c_void_p()
        anything = ctypes.c_int32(0)  # the mixer reads nothing of it, but wants it non-null
        check(_lib_.AudMixOpen(_byref(handle), _byref(anything)), "AudMixOpen")
        self.handle = handle.value
        self._finalizer = weakref.finalize(self, _close_mixer, self.handle)

    def reset(self) -> None:
        pass  # the mixer keeps nothing from one frame to the next

    def close(self) -> None:
        if self._finalizer.alive:
            check(self._finalizer(), "AudMixClose")


class Mixer(_Stream):
    """Mixes up to 32 channels into a total and one mix-minus per channel.

    bits 16: int16 samples, each channel weighted (weights as gains, 1.0
    unity, -128.0 to just under 128.0, taken in steps of 1/256), sums
    saturated to 16 bits.  bits 32: int32 samples, no weights, sums
    saturated to 32 bits.  Each process() call takes an array of shape
    (channels, frame_size), or a sequence of channels arrays of frame_size
    samples; frame_size is at most 2304.  The mixer keeps nothing from one
    frame to the next; reset() does nothing.

    >>> import numpy as np, audproc
    >>> with audproc.Mixer(2, 3) as mixer:
    ...     mixed = mixer.process(np.array([[100, 200, 300], [1, 2, 3]], np.int16))
    >>> mixed.total, mixed.minus[0]
    (array([101, 202, 303], dtype=int16), array([1, 2, 3], dtype=int16))
    """

    _what = "mixer"

    def __init__(self, channels: int, frame_size: int, *, bits: int = 16,
                 weights: Optional[Sequence[float]] = None) -> None:
        super().__init__()
        channels = _int32("channels", channels)
        if not 1 <= channels <= 32:
            raise ValueError("channels: expected 1 to 32; got %d" % channels)
        if bits not in (16, 32):
            raise ValueError("bits: expected 16 or 32; got %r" % (bits,))
        n = _int32("frame_size", frame_size)
        if n < 0:
            raise ValueError("frame_size: expected 0 or more; got %d" % n)
        self._instance = _MixerInstance()
        self.channels, self.bits, self._frame = channels, bits, n
        self._width = INT32 if bits == 32 else INT16
        self._inputs = (_lib.MixInput * 32)()
        self._outputs = (_lib.MixOutput * 33)()
        in_ptrs = (ctypes.POINTER(_lib.MixInput) * 32)()
        out_ptrs = (ctypes.POINTER(_lib.MixOutput) * 32)()
        for c in range(channels):
            in_ptrs[c] = ctypes.pointer(self._inputs[c])
            out_ptrs[c] = ctypes.pointer(self._outputs[c + 1])
        self._ptrs = (in_ptrs, out_ptrs)
        self._frame_record = _lib.MixFrame(1 if bits == 32 else 0, in_ptrs, (1 << channels) - 1, out_ptrs,
                                           ctypes.pointer(self._outputs[0]), n)
        self._pframe = _addressof(self._frame_record)
        self._row = n * self._width.itemsize
        self._clips = Clips("Mixer.process")
        self.weights = [1.0] * channels if weights is None else weights

    @property
    def weights(self) -> list:
        """Each channel's weight (bits 16), as a gain; set a sequence of channels numbers."""
        return [self._inputs[c].weight / 256.0 if self._inputs[c].weight < 32768 else
                (self._inputs[c].weight - 65536) / 256.0 for c in range(self.channels)]

    @weights.setter
    def weights(self, weights: Sequence[float]) -> None:
        w = [float(v) for v in weights]
        if len(w) != self.channels:
            raise ValueError("weights: expected %d weights, one per channel; got %d" % (self.channels, len(w)))
        q = [lround(v * 256.0) if math.isfinite(v) else 1 << 20 for v in w]
        for v, k in zip(w, q):
            if not -32768 <= k <= 32767:
                raise ValueError("weights: expected -128.0 to 127.996; got %r" % v)
        for c, k in enumerate(q):
            self._inputs[c].weight = k & 0xFFFF

    @property
    def clipped(self) -> int:
        """Float input samples saturated so far."""
        return self._clips.count

    def process(self, inputs: Union[np.ndarray, Sequence[np.ndarray]], out: Optional[np.ndarray] = None, *,
                dtype=None) -> MixFrame:
        """Mixes one frame; returns MixFrame(total, minus), minus of shape (channels, frame_size)."""
        with self._lock:
            if self._closed:
                raise self._closed_error()
            n, c, w = self._frame, self.channels, self._width
            keep = []
            if not isinstance(inputs, (list, tuple)):
                a = as_samples(inputs, w, (c, n), self._clips, "Mixer.process")
                keep.append(a)
                base = address(a)
                for k in range(c):
                    self._inputs[k].samples = base + k * self._row
            else:
                if len(inputs) != c:
                    raise ValueError("Mixer.process: expected %d channels; got %d" % (c, len(inputs)))
                for k, x in enumerate(inputs):
                    a = as_samples(x, w, (n,), self._clips, "Mixer.process: channel %d" % k)
                    keep.append(a)
                    self._inputs[k].samples = address(a)
            y = out
            if y is None:
                y = np.empty((c + 1, n), w)
            elif (type(y) is not _ndarray or y.dtype != w or y.shape != (c + 1, n) or not y.flags.c_contiguous
                  or not y.flags.writeable):
                raise ValueError("Mixer.process: out: expected a writable C-contiguous %s array of shape %s "
                                 "(the total, then each mix-minus); got %s" % (w.name, (c + 1, n), _shape_of(y)))
            base = address(y)
            for k in range(c + 1):
                self._outputs[k].samples = base + k * self._row
            code = _AudMixProcess(self._instance.handle, self._pframe, None)
            if code:
                raise error_for(code, "AudMixProcess")
        if out is None:
            probe = inputs[0] if isinstance(inputs, (list, tuple)) and inputs else inputs
            y = to_dtype(y, output_dtype(probe, dtype))
        return MixFrame(y[0], y[1:])

    def __repr__(self) -> str:
        return "audproc.Mixer(%d, %d, bits=%d)" % (self.channels, self._frame, self.bits)
