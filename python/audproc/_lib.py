"""The shared library and its records, through ctypes.

The package carries its own copy of the library beside this file (the build
puts it there).  ``AUDPROC_LIBRARY`` in the environment names another copy
instead, for example a build tree's ``libaudproc.so``.
"""
from __future__ import annotations

import ctypes
import os
import sys

__all__ = ["lib", "path", "Params", "Input", "Output", "LevelResult", "SpeechResult", "MixInput", "MixOutput",
           "MixFrame", "version_texts"]

_NAMES = {"win32": "audproc.dll", "cygwin": "audproc.dll", "darwin": "libaudproc.dylib"}


def _locate() -> str:
    given = os.environ.get("AUDPROC_LIBRARY")
    if given:
        return given
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), _NAMES.get(sys.platform, "libaudproc.so"))


path = _locate()
try:
    lib = ctypes.CDLL(path)
except OSError as e:
    raise ImportError(
        "audproc: cannot load the audproc shared library %s (%s); install the package with "
        "`pip install --no-build-isolation ./python`, which builds and bundles it, or name a built copy "
        "in AUDPROC_LIBRARY" % (path, e)) from None

_i32 = ctypes.c_int32
_u32 = ctypes.c_uint32
_ptr = ctypes.c_void_p


class Params(ctypes.Structure):
    """AudProcParams (and AudProcStatus, which has the same layout)."""
    _fields_ = [("reserved", _u32), ("mode", _i32), ("frameBytes", _i32), ("inRate", _i32), ("inBits", _i32),
                ("inChannels", _i32), ("outRate", _i32), ("outBits", _i32), ("outChannels", _i32)]


class Input(ctypes.Structure):
    _fields_ = [("reserved", _u32), ("inBuffer", _ptr), ("outBuffer", _ptr), ("inBufferBytes", _i32),
                ("outBufferBytes", _i32), ("inGain", _i32), ("outGain", _i32)]


class Output(ctypes.Structure):
    _fields_ = [("reserved", _u32), ("producedBytes", _i32), ("reserved2", _u32), ("result", _ptr)]


class LevelResult(ctypes.Structure):
    _fields_ = [("reserved", _u32), ("type", _i32), ("power", _u32)]


class SpeechResult(ctypes.Structure):
    _fields_ = [("reserved", _u32), ("type", _i32), ("speech", _i32), ("power", _u32)]


class MixInput(ctypes.Structure):
    _fields_ = [("samples", _ptr), ("weight", _u32)]


class MixOutput(ctypes.Structure):
    _fields_ = [("samples", _ptr)]


class MixFrame(ctypes.Structure):
    _fields_ = [("mode", _u32), ("inputs", ctypes.POINTER(ctypes.POINTER(MixInput))), ("activeMask", _u32),
                ("outputs", ctypes.POINTER(ctypes.POINTER(MixOutput))), ("total", ctypes.POINTER(MixOutput)),
                ("count", _u32)]


# The records are the header's on every target: 32-bit words and pointers.
_P = ctypes.sizeof(ctypes.c_void_p)
assert ctypes.sizeof(Params) == 36
assert ctypes.sizeof(Input) == (28 if _P == 4 else 40)
assert ctypes.sizeof(Output) == (16 if _P == 4 else 24)
assert ctypes.sizeof(MixFrame) == (24 if _P == 4 else 48)


def _declare(name: str, *args) -> None:
    f = getattr(lib, name)
    f.argtypes = list(args)
    f.restype = _i32


_declare("AudProcOpen", _ptr, _ptr)
_declare("AudProcSetParams", _ptr, _ptr)
_declare("AudProcess", _ptr, _ptr, _ptr)
_declare("AudProcGetStatus", _ptr, _ptr)
_declare("AudProcGetVersion", ctypes.c_char_p, _i32, _ptr)
_declare("AudProcClose", _ptr)
_declare("AudMixOpen", _ptr, _ptr)
_declare("AudMixProcess", _ptr, _ptr, _ptr)
_declare("AudMixGetStatus", _ptr, _ptr)
_declare("AudMixGetVersion", ctypes.c_char_p, _i32, _ptr)
_declare("AudMixClose", _ptr)


def version_texts() -> tuple:
    """The processor's and the mixer's version texts, without their newline."""
    texts = []
    for call in (lib.AudProcGetVersion, lib.AudMixGetVersion):
        buffer = ctypes.create_string_buffer(128)
        length = _i32(0)
        code = call(buffer, 128, ctypes.byref(length))
        if code != 0:
            from ._errors import raise_for
            raise_for(code, call.__name__)
        texts.append(buffer.raw[:length.value].decode("ascii").rstrip("\n"))
    return tuple(texts)
