"""libsoxr through ctypes, for the rates the library has no conversion for.

The package does not carry libsoxr: it loads the system's copy when a
conversion needs it (Debian: libsoxr0; another file can be named in
AUDPROC_SOXR_LIBRARY).  Settings as the command line's: very high quality,
16-bit interleaved in and out, no dither, one thread.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import os
from typing import Optional

import numpy as np

__all__ = ["SoxrUnavailable", "Soxr"]


class SoxrUnavailable(RuntimeError):
    """libsoxr, needed for a rate the library has no conversion for, is not installed."""


class _IoSpec(ctypes.Structure):
    _fields_ = [("itype", ctypes.c_int), ("otype", ctypes.c_int), ("scale", ctypes.c_double),
                ("e", ctypes.c_void_p), ("flags", ctypes.c_ulong)]


class _QualitySpec(ctypes.Structure):
    _fields_ = [("precision", ctypes.c_double), ("phase_response", ctypes.c_double),
                ("passband_end", ctypes.c_double), ("stopband_begin", ctypes.c_double),
                ("e", ctypes.c_void_p), ("flags", ctypes.c_ulong)]


class _RuntimeSpec(ctypes.Structure):
    _fields_ = [("log2_min_dft_size", ctypes.c_uint), ("log2_large_dft_size", ctypes.c_uint),
                ("coef_size_kbytes", ctypes.c_uint), ("num_threads", ctypes.c_uint),
                ("e", ctypes.c_void_p), ("flags", ctypes.c_ulong)]


_SOXR_INT16_I = 3
_SOXR_NO_DITHER = 8
_SOXR_VHQ = 6

_soxr: Optional[ctypes.CDLL] = None


def _load(why: str) -> ctypes.CDLL:
    global _soxr
    if _soxr is not None:
        return _soxr
    names = [os.environ["AUDPROC_SOXR_LIBRARY"]] if os.environ.get("AUDPROC_SOXR_LIBRARY") else \
        [n for n in ("libsoxr.so.0", ctypes.util.find_library("soxr"), "libsoxr.dylib", "soxr.dll") if n]
    errors = []
    for name in names:
        try:
            lib = ctypes.CDLL(name)
            break
        except OSError as e:
            errors.append(str(e))
    else:
        raise SoxrUnavailable("%s, which takes libsoxr, and libsoxr is not installed (Debian: apt-get install "
                              "libsoxr0; tried %s: %s)" % (why, ", ".join(names), "; ".join(errors)))
    lib.soxr_io_spec.restype = _IoSpec
    lib.soxr_io_spec.argtypes = [ctypes.c_int, ctypes.c_int]
    lib.soxr_quality_spec.restype = _QualitySpec
    lib.soxr_quality_spec.argtypes = [ctypes.c_ulong, ctypes.c_ulong]
    lib.soxr_runtime_spec.restype = _RuntimeSpec
    lib.soxr_runtime_spec.argtypes = [ctypes.c_uint]
    lib.soxr_create.restype = ctypes.c_void_p
    lib.soxr_create.argtypes = [ctypes.c_double, ctypes.c_double, ctypes.c_uint, ctypes.POINTER(ctypes.c_char_p),
                                ctypes.POINTER(_IoSpec), ctypes.POINTER(_QualitySpec), ctypes.POINTER(_RuntimeSpec)]
    lib.soxr_process.restype = ctypes.c_char_p
    lib.soxr_process.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t),
                                 ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
    lib.soxr_delete.restype = None
    lib.soxr_delete.argtypes = [ctypes.c_void_p]
    _soxr = lib
    return lib


class Soxr:
    """One libsoxr resampler of int16 interleaved samples."""

    def __init__(self, in_rate: int, out_rate: int, channels: int, why: str) -> None:
        self._handle = None
        lib = _load(why)
        io = lib.soxr_io_spec(_SOXR_INT16_I, _SOXR_INT16_I)
        io.flags |= _SOXR_NO_DITHER
        quality = lib.soxr_quality_spec(_SOXR_VHQ, 0)
        runtime = lib.soxr_runtime_spec(1)
        err = ctypes.c_char_p()
        self._lib = lib
        self._handle = lib.soxr_create(float(in_rate), float(out_rate), channels, ctypes.byref(err),
                                       ctypes.byref(io), ctypes.byref(quality), ctypes.byref(runtime))
        if not self._handle or err.value:
            raise SoxrUnavailable("libsoxr refused %d Hz to %d Hz: %s" %
                                  (in_rate, out_rate, (err.value or b"?").decode()))
        self.channels = channels

    def process(self, x: np.ndarray, room: int) -> np.ndarray:
        """Takes all of x (int16, (n, channels)); returns up to room output instants."""
        out = np.empty((room, self.channels), np.int16)
        used, made = ctypes.c_size_t(), ctypes.c_size_t()
        err = self._lib.soxr_process(self._handle, x.ctypes.data, len(x), ctypes.byref(used), out.ctypes.data, room,
                                     ctypes.byref(made))
        if err:
            raise RuntimeError("libsoxr: " + err.decode())
        return out[:made.value]

    def close(self) -> None:
        if self._handle:
            self._lib.soxr_delete(self._handle)
            self._handle = None

    def __del__(self) -> None:
        self.close()
