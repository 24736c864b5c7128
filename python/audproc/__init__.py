"""audproc: real-time voice processing from numpy.

Whole arrays, as the `audproc` command line treats files:

- ``convert(x, in_rate, out_rate, channels=...)``: rate, channels and width,
  any rate in and out (those the library lacks through libsoxr), the
  filters' delay taken out and their tail flushed;
- ``level(x, rate)``: every frame's mean power and dBFS;
- ``vad(x, rate, min_speech_ms=..., min_silence_ms=...)``: every frame's
  speech decision and the merged segments;
- ``split(x)``: four interleaved channels into four planes;
- ``mix(inputs, weights=...)``: the total and every input's mix-minus.

Streams, one frame per call with the library's exact bits: ``Converter``,
``Detector``, ``Meter``, ``Splitter`` and ``Mixer``, each a context manager
that closes its instance, with ``reset()`` and the ``frame_size``,
``output_size`` and ``delay`` properties.

Samples: int16 arrays, mono of shape (n,) and stereo of shape (n, 2)
(interleaved rows); C-contiguous arrays of the right shape go to the library
as they are.  Float arrays are taken as full scale -1.0..1.0: times 32768,
rounded to the nearest integer (halves up, as the command line rounds),
saturated to int16 (NaN is 0); saturated samples are counted (``.clipped`` of a stream) and a
ClippingWarning is issued once.  Results are int16, or of the input's float
dtype when it is a float array (divided by 32768), or of ``dtype=`` when
given.  A wrong dtype, shape or frame size raises ValueError naming what was
expected; a status code of the library raises ``audproc.Error``.

>>> import numpy as np, audproc
>>> audproc.convert(np.zeros(8000, np.int16), 8000, 16000).shape
(16000,)
"""
from ._version import __version__
from ._errors import ArenaError, ConverterError, Error, MixerError, ProcessorError
from ._samples import ClippingWarning
from ._soxr import SoxrUnavailable
from ._stream import (IN_RATES, OUT_RATES, RATE_PAIRS, Converter, Decision, Detector, Meter, MixFrame, Mixer,
                      Splitter, conversion_delay, frame_size)
from ._chain import convert
from ._whole import Levels, Mixed, Speech, dbfs, level, mix, split, vad
from . import _lib


def library_version() -> str:
    """The library's version texts, the processor's and the mixer's, one per line.

    >>> print(audproc.library_version())  # doctest: +ELLIPSIS
    AudProcess Version: audio.audproc_v201.004, Compile time: ...
    Mixer Version: audio.mixer_v101.001, Compile time: ...
    """
    return "\n".join(_lib.version_texts())


__all__ = ["__version__", "library_version", "convert", "level", "vad", "split", "mix", "dbfs", "Converter",
           "Detector", "Meter", "Splitter", "Mixer", "Decision", "MixFrame", "Levels", "Speech", "Mixed",
           "frame_size", "conversion_delay", "IN_RATES", "OUT_RATES", "RATE_PAIRS", "Error", "ProcessorError",
           "ConverterError", "MixerError", "ArenaError", "ClippingWarning", "SoxrUnavailable"]
