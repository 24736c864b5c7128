"""How numpy arrays become the library's samples and back.

The library works on 16-bit samples (and 32-bit slots, whose upper half
holds the sample).  An int16 array (int32 for slots) goes in as it is, with no
copy when it is C-contiguous and of the expected shape.  A float32 or float64
array is taken as full scale -1.0 to 1.0: multiplied by 32768 (2**31 for
slots) in double precision, rounded to the nearest integer (halves up, as
the command line rounds every wider sample), saturated to the integer range
and NaN taken as 0; the samples that saturate are counted and
a ClippingWarning is issued the first time.  Outputs are int16 (int32 for
slots) unless a float dtype is asked for, which divides by the same scale.
"""
from __future__ import annotations

import ctypes
import warnings
from typing import Optional, Tuple

import numpy as np

__all__ = ["ClippingWarning", "INT16", "INT32", "Clips", "as_samples", "address", "to_dtype", "output_dtype"]

INT16 = np.dtype(np.int16)
INT32 = np.dtype(np.int32)
_SCALE = {INT16: 32768.0, INT32: 2147483648.0}


class ClippingWarning(UserWarning):
    """Float samples beyond -1.0 .. 1.0 were saturated to the integer range."""


class Clips:
    """Counts saturated float samples and warns the first time."""

    __slots__ = ("count", "warned", "what")

    def __init__(self, what: str) -> None:
        self.count = 0
        self.warned = False
        self.what = what

    def add(self, n: int) -> None:
        if n <= 0:
            return
        self.count += n
        if not self.warned:
            self.warned = True
            warnings.warn("%s: %d float sample(s) beyond -1.0..1.0 saturated to full scale (warned once per call "
                          "or stream)" % (self.what, n), ClippingWarning, stacklevel=5)


def _describe(shape: Tuple[int, ...]) -> str:
    if len(shape) == 1:
        return "shape (%d,) (mono)" % shape
    return "shape (%d, %d) (%d channels, interleaved rows)" % (shape[0], shape[1], shape[1])


def as_samples(x, width: np.dtype, shape: Optional[Tuple[int, ...]], clips: Optional[Clips], what: str,
               channels: Optional[int] = None) -> np.ndarray:
    """x as a C-contiguous array of dtype width.

    shape is the exact shape expected (mono may also come as (n, 1)), or
    None for any length with the given channels (1: (n,) or (n, 1); c: (n, c)).
    """
    a = np.asarray(x)
    if a.dtype != width:
        if a.dtype.kind == "f":
            a = _from_float(a, width, clips)
        else:
            raise ValueError("%s: expected %s samples (or float32/float64 samples in -1.0..1.0); got %s" %
                             (what, width.name, a.dtype.name))
    if shape is not None:
        if a.shape != shape:
            if len(shape) == 1 and a.shape == shape + (1,):
                a = a.reshape(shape)
            else:
                raise ValueError("%s: expected %s; got shape %s" % (what, _describe(shape), a.shape))
    else:
        c = channels or 1
        if c == 1 and a.ndim == 2 and a.shape[1] == 1:
            a = a.reshape(a.shape[0])
        if (c == 1 and a.ndim != 1) or (c > 1 and (a.ndim != 2 or a.shape[1] != c)):
            want = "shape (n,) (mono)" if c == 1 else "shape (n, %d) (%d channels, interleaved rows)" % (c, c)
            raise ValueError("%s: expected %s; got shape %s" % (what, want, a.shape))
    if not a.flags.c_contiguous:
        a = np.ascontiguousarray(a)
    return a


def _from_float(a: np.ndarray, width: np.dtype, clips: Optional[Clips]) -> np.ndarray:
    scale = _SCALE[width]
    v = np.floor(a.astype(np.float64) * scale + 0.5)
    v[np.isnan(v)] = 0.0
    over = int(np.count_nonzero(v < -scale)) + int(np.count_nonzero(v > scale - 1))
    np.clip(v, -scale, scale - 1, out=v)
    if clips is not None:
        clips.add(over)
    return v.astype(width)


_c_char = ctypes.c_char
_addressof = ctypes.addressof


def address(a: np.ndarray) -> int:
    """The address of a C-contiguous array's first byte."""
    try:
        return _addressof(_c_char.from_buffer(a))  # the quickest way, for writable arrays
    except (TypeError, ValueError):  # read-only, or empty
        return a.ctypes.data


def output_dtype(x, dtype) -> Optional[np.dtype]:
    """The float dtype an output is given: dtype if given, else the input's when it is a float array."""
    if dtype is not None:
        d = np.dtype(dtype)
        if d.kind not in "fi":
            raise ValueError("dtype: expected int16/int32 or a float dtype; got %s" % d.name)
        return d if d.kind == "f" else None
    d = getattr(x, "dtype", None)
    if d is None and isinstance(x, (list, tuple)):
        d = np.asarray(x).dtype
    return d if d is not None and d.kind == "f" else None


def to_dtype(y: np.ndarray, dtype: Optional[np.dtype]) -> np.ndarray:
    """y (int16 or int32) as dtype: a float dtype divides by full scale."""
    if dtype is None:
        return y
    return y.astype(dtype) * dtype.type(1.0 / _SCALE[y.dtype])
