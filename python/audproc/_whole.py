"""Whole-array measurements, split and mix, as the command line's `level`,
`vad`, `split` and `mix` make them."""
from __future__ import annotations

import ctypes
import operator
from typing import NamedTuple, Optional, Sequence, Union

import numpy as np

from . import _lib
from ._chain import _out_rate_at_or_above, convert
from ._errors import error_for
from ._samples import INT16, INT32, Clips, address, as_samples, output_dtype, to_dtype
from ._stream import OUT_RATES, Mixer, _int32, _Processor, lround

__all__ = ["level", "vad", "split", "mix", "dbfs", "Levels", "Speech", "Mixed"]

_AudProcess = _lib.lib.AudProcess


def dbfs(power: Union[int, float, np.ndarray]) -> Union[float, np.ndarray]:
    """Mean power as dBFS, relative to a full-scale square wave (2**30): 10 log10(power / 2**30), -inf for 0.

    >>> audproc.dbfs(2 ** 29)
    -3.010299956639812
    """
    p = np.asarray(power, dtype=np.float64)
    with np.errstate(divide="ignore"):
        db = np.where(p > 0, 10.0 * np.log10(np.maximum(p, 1e-300) / 1073741824.0), -np.inf)
    return float(db) if db.ndim == 0 else db


def _frame_instants(rate: int, frame_ms: int) -> int:
    """About frame_ms at rate: the nearest whole number of sampling instants (at least 1)."""
    return max(1, (rate * frame_ms + 500) // 1000)


def _measure_args(x, rate, frame_ms, what):
    rate = _int32("rate", rate)
    if rate <= 0:
        raise ValueError("rate: expected a rate in Hz; got %d" % rate)
    frame_ms = _int32("frame_ms", frame_ms)
    if not 1 <= frame_ms <= 1000:
        raise ValueError("frame_ms: expected 1 to 1000; got %d" % frame_ms)
    a = np.asarray(x)
    if a.ndim not in (1, 2):
        raise ValueError("%s: expected samples of shape (n,) or (n, channels); got shape %s" % (what, a.shape))
    channels = 1 if a.ndim == 1 else a.shape[1]
    clips = Clips(what)
    a = as_samples(a, INT16, None, clips, what, channels=channels)
    if channels < 1:
        raise ValueError("%s: expected at least one channel; got shape %s" % (what, a.shape))
    return a, rate, _frame_instants(rate, frame_ms), channels


class Levels(NamedTuple):
    """Per-frame mean power (uint32) and its dBFS; frame_size instants a frame, the last one what is left."""
    power: np.ndarray
    dbfs: np.ndarray
    frame_size: int


def _frames(proc: _Processor, a: np.ndarray, frames: int, frame_bytes: int, result, fields) -> np.ndarray:
    out = np.empty((frames, len(fields)), np.uint32)
    inp = proc.input
    base = address(a)
    for k in range(frames):
        inp.inBuffer = base + k * frame_bytes
        code = _AudProcess(proc.handle, proc.pin, proc.pout)
        if code:
            raise error_for(code, "AudProcess")
        out[k] = [getattr(result, f) for f in fields]
    return out


def _measurer(mode: int, frame_bytes: int, result) -> _Processor:
    proc = _Processor(_lib.Params(0, mode, frame_bytes, 0, 16, 1, 0, 16, 1))
    proc.output.result = ctypes.addressof(result)
    proc.input.outBuffer = ctypes.addressof(result)  # must not be null; never written
    return proc


def level(x, rate: int, *, frame_ms: int = 20) -> Levels:
    """The mean power and dBFS of every frame, as `audproc level` gives them.

    x is int16 (or float) of shape (n,) or (n, channels), every channel's
    samples counted; frames are the whole number of sampling instants nearest
    to frame_ms at rate, and the last frame is what is left of the signal.

    >>> import numpy as np, audproc
    >>> lv = audproc.level(np.full(16000, 1000, np.int16), 16000)
    >>> len(lv.power), int(lv.power[0]), round(float(lv.dbfs[0]), 1)
    (50, 1000000, -30.3)
    """
    a, rate, instants, channels = _measure_args(x, rate, frame_ms, "level")
    n = len(a)
    full, rest = divmod(n, instants)
    result = _lib.LevelResult(type=1)
    parts = []
    if full:
        proc = _measurer(1, instants * channels * 2, result)
        parts.append(_frames(proc, a, full, instants * channels * 2, result, ("power",))[:, 0])
        proc.close()
    if rest:  # the last, shorter frame: measure only what is there
        proc = _measurer(1, rest * channels * 2, result)
        tail = np.ascontiguousarray(a[full * instants:])
        parts.append(_frames(proc, tail, 1, 0, result, ("power",))[:, 0])
        proc.close()
    power = np.concatenate(parts) if parts else np.zeros(0, np.uint32)
    return Levels(power, dbfs(power) if len(power) else np.zeros(0), instants)


class Speech(NamedTuple):
    """Per-frame decisions and powers, and the speech segments.

    segments: int64 array of shape (k, 2), the first and one past the last
    sampling instant of each; times: the same in seconds."""
    speech: np.ndarray
    power: np.ndarray
    segments: np.ndarray
    times: np.ndarray
    frame_size: int


def vad(x, rate: int, *, min_speech_ms: float = 0, min_silence_ms: float = 0, frame_ms: int = 20) -> Speech:
    """Speech decisions of every frame and the merged segments, as `audproc vad` gives them.

    Runs of speech frames become segments (the last one ending with the
    signal); gaps shorter than min_silence_ms are closed, then segments
    shorter than min_speech_ms dropped.  The last frame is filled with zeros.

    >>> import numpy as np, audproc
    >>> x = np.zeros(16000, np.int16); x[4800:8000] = 20000 * np.sign(np.sin(np.arange(3200) / 3))
    >>> v = audproc.vad(x, 16000)
    >>> v.segments, v.times
    (array([[4800, 8000]]), array([[0.3, 0.5]]))
    """
    a, rate, instants, channels = _measure_args(x, rate, frame_ms, "vad")
    n = len(a)
    frames = -(-n // instants)
    padded = a
    if frames * instants != n:
        padded = np.zeros((frames * instants,) + a.shape[1:], INT16)
        padded[:n] = a
    result = _lib.SpeechResult(type=2)
    proc = _measurer(2, instants * channels * 2, result)
    got = _frames(proc, padded, frames, instants * channels * 2, result, ("speech", "power"))
    proc.close()
    speech = got[:, 0] != 0
    power = got[:, 1].copy()

    runs = []
    i = 0
    s = speech.tolist()
    while i < len(s):
        if not s[i]:
            i += 1
            continue
        j = i
        while j < len(s) and s[j]:
            j += 1
        runs.append([i * instants, min(j * instants, n)])
        i = j
    merged = []
    for r in runs:
        if merged and (r[0] - merged[-1][1]) * 1000.0 < min_silence_ms * rate:
            merged[-1][1] = r[1]
        else:
            merged.append(r)
    kept = [r for r in merged if (r[1] - r[0]) * 1000.0 >= min_speech_ms * rate]
    segments = np.array(kept, np.int64).reshape(len(kept), 2)
    return Speech(speech, power, segments, segments / float(rate), instants)


def split(x, *, dtype=None) -> np.ndarray:
    """The four channels of x (int16 of shape (n, 4)) as four planes, shape (4, n).

    >>> import numpy as np, audproc
    >>> audproc.split(np.arange(8, dtype=np.int16).reshape(2, 4))[2]
    array([2, 6], dtype=int16)
    """
    clips = Clips("split")
    a = as_samples(x, INT16, None, clips, "split", channels=4)
    n = len(a)
    out = np.empty((4, n), INT16)
    step = 1 << 18  # instants per frame: any size splits alike
    for at in range(0, n, step):
        k = min(step, n - at)
        proc = _Processor(_lib.Params(0, 3, k * 8, 0, 16, 4, 0, 16, 4))
        proc.input.inBufferBytes = proc.input.outBufferBytes = k * 8
        planes = np.empty((4, k), INT16)
        proc.input.inBuffer = address(a[at:at + k])
        proc.input.outBuffer = address(planes)
        proc.run()
        proc.close()
        out[:, at:at + k] = planes
    return to_dtype(out, output_dtype(x, dtype))


class Mixed(NamedTuple):
    """A whole mix: the total, each input's mix-minus (shape (inputs, n)) and the rate they run at."""
    total: np.ndarray
    minus: np.ndarray
    rate: Optional[int]


def common_rate(rates: Sequence[int]) -> int:
    """The rate a conference of inputs at these rates runs at: the highest of
    the library's output rates they are brought to (the nearest at or above
    each, 48000 Hz above them all)."""
    return max(_out_rate_at_or_above(r) for r in rates)


def mix(inputs: Sequence, weights: Optional[Sequence[float]] = None, *,
        rates: Union[None, int, Sequence[int]] = None, rate: Optional[int] = None, bits: int = 16,
        frame_ms: Optional[int] = None, dtype=None) -> Mixed:
    """Mixes whole signals into a total and one mix-minus each, as `audproc mix` does.

    inputs: 1 to 32 signals, each int16 (or float).  With rates (one rate,
    or one per input) each input, mono or stereo, is first converted as
    `audproc mix` converts it: to mono at rate (default: the highest library
    rate among them, 44100 Hz counting as 48000).  Without rates the inputs
    are mono signals at one rate and are mixed as they are.  The mix lasts
    as long as the longest input; shorter ones fall silent.  bits 16 mixes
    with weights (gains, default 1.0 each); bits 32 widens every sample to 32
    bits with the headroom the number of inputs needs and mixes without
    weights, giving int32 results.

    >>> import numpy as np, audproc
    >>> m = audproc.mix([np.full(4, 100, np.int16), np.full(2, 10, np.int16)], weights=[1.0, 0.5])
    >>> m.total, m.minus[1]
    (array([105, 105, 100, 100], dtype=int16), array([100, 100, 100, 100], dtype=int16))
    """
    inputs = list(inputs)
    n = len(inputs)
    if not 1 <= n <= 32:
        raise ValueError("mix: expected 1 to 32 inputs; got %d" % n)
    if bits not in (16, 32):
        raise ValueError("bits: expected 16 or 32; got %r" % (bits,))
    if bits == 32 and weights is not None:
        raise ValueError("weights: the 32-bit mix has no weights")
    frame_given = frame_ms is not None
    frame_ms = 20 if frame_ms is None else _int32("frame_ms", frame_ms)
    want = output_dtype(inputs[0], dtype)
    if rates is not None:
        rates = [operator.index(rates)] * n if not isinstance(rates, (list, tuple)) else [operator.index(r)
                                                                                          for r in rates]
        if len(rates) != n:
            raise ValueError("rates: expected %d rates, one per input; got %d" % (n, len(rates)))
        rate = common_rate(rates) if rate is None else _int32("rate", rate)
        if rate not in OUT_RATES:
            raise ValueError("rate: %d Hz is none of the rates the mix runs at (%s)" %
                             (rate, ", ".join(str(r) for r in OUT_RATES)))
        signals = [convert(x, r, rate, channels=1, frame_ms=frame_ms if frame_given else None)
                   for x, r in zip(inputs, rates)]
    else:
        signals = inputs
    clips = Clips("mix")
    signals = [as_samples(s, INT16, None, clips, "mix: input %d" % k, channels=1) for k, s in enumerate(signals)]
    if rate is not None:
        count = rate * frame_ms // 1000  # whole: every rate the mix runs at has whole milliseconds
        if count > 2304:
            raise ValueError("frame_ms: %d ms is %d samples at %d Hz; the mixer takes at most 2304 per frame" %
                             (frame_ms, count, rate))
    else:
        count = 960  # the mixer keeps nothing from frame to frame: any frame mixes alike
    length = max(len(s) for s in signals)
    frames = -(-length // count)
    width = INT32 if bits == 32 else INT16
    block = np.zeros((frames, n, count), width)
    headroom = 0
    while (1 << headroom) < n:
        headroom += 1
    for k, s in enumerate(signals):
        flat = np.zeros(frames * count, width)
        # The 32-bit mix: each sample raised by 16 bits less the headroom n inputs need.
        flat[:len(s)] = s if bits == 16 else s.astype(INT32) * (1 << (16 - headroom))
        block[:, k, :] = flat.reshape(frames, count)
    out = np.empty((frames, n + 1, count), width)
    if weights is not None:
        weights = [float(w) for w in weights]
        if len(weights) != n:
            raise ValueError("weights: expected %d weights, one per input; got %d" % (n, len(weights)))
        # Q8 weights, rounded half away from zero.
        weights = [lround(w * 256.0) / 256.0 if np.isfinite(w) else w for w in weights]
    with Mixer(n, count, bits=bits, weights=weights) as mixer:
        for f in range(frames):
            mixer.process(block[f], out=out[f])
    flat = out.transpose(1, 0, 2).reshape(n + 1, frames * count)[:, :length]
    flat = to_dtype(np.ascontiguousarray(flat), want)
    return Mixed(flat[0], flat[1:], rate)
