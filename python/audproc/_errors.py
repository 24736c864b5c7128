"""Status codes as exceptions: every code that is not 0 raises an Error of
its family, carrying the code, its name in the public header and its text."""
from __future__ import annotations

from typing import Dict, NoReturn, Optional, Tuple

__all__ = ["Error", "ProcessorError", "ConverterError", "MixerError", "ArenaError", "CODES", "raise_for",
           "error_for"]

# code: (name in include/audproc.h, text).  The texts are those of
# audproc_strerror() in include/audproc_util.h, word for word (a test
# compiles that header and compares every code).
CODES: Dict[int, Tuple[str, str]] = {
    -1: ("AUDPROC_ERR_ARENA", "the instance's memory could not be created or rolled back"),
    0x6000000D: ("AUDPROC_ERR_MODE", "mode not 0..3"),
    0x60000010: ("AUDPROC_ERR_NOT_CONFIGURED",
                 "processor not configured: bad mode, or the last AudProcSetParams failed"),
    0x60000011: ("AUDPROC_ERR_STATUS_ARG", "AudProcGetStatus: null argument"),
    0x60000012: ("AUDPROC_ERR_VERSION_ARG", "AudProcGetVersion: size below 128, or a null buffer or length"),
    0x60000013: ("AUDPROC_ERR_CLOSE_ARENA", "AudProcClose: the instance's memory reported damage"),
    0x60000014: ("AUDPROC_ERR_BITS", "mode 0: bits neither 16 nor 32"),
    0x60000015: ("AUDPROC_ERR_CHANNELS", "mode 0: channels neither 1 nor 2"),
    0x60000016: ("AUDPROC_ERR_OPEN_ARG", "AudProcOpen: null out or params"),
    0x60000017: ("AUDPROC_ERR_INSTANCE_ALLOC", "AudProcOpen: no room for the instance"),
    0x60000018: ("AUDPROC_ERR_LAYOUT", "mode 0: 32-bit mono, or 32-bit stereo on both sides"),
    0x6000001A: ("AUDPROC_ERR_CONVERTER_RETURN",
                 "mode 0: the converter refused and its memory could not be handed back"),
    0x6000001B: ("AUDPROC_ERR_NULL_ARG", "null instance, record, inBuffer or outBuffer"),
    0x6000001C: ("AUDPROC_ERR_CONVERTER_CLOSE", "the converter could not be closed"),
    0x6000001D: ("AUDPROC_ERR_SPLIT_SIZE", "mode 3: frame larger than a buffer"),
    0x6000001E: ("AUDPROC_ERR_SPLIT_MULTIPLE", "mode 3: frameBytes not a multiple of 8"),
    0x6000001F: ("AUDPROC_ERR_LEVEL_RESULT", "mode 1: null result record"),
    0x60000020: ("AUDPROC_ERR_LEVEL_TYPE", "mode 1: result type is not 1"),
    0x60000021: ("AUDPROC_ERR_DETECTOR_OPEN", "mode 2: the detector could not be created"),
    0x60000022: ("AUDPROC_ERR_SPEECH_RESULT", "mode 2: null result record"),
    0x60000023: ("AUDPROC_ERR_SPEECH_TYPE", "mode 2: result type is not 2"),
    0x60000024: ("AUDPROC_ERR_DETECTOR_CLOSE", "the detector could not be closed"),
    0x60000025: ("AUDPROC_ERR_GAIN", "mode 0: outGain, or inGain of 16-bit input, not 0..31"),
    0x60000026: ("AUDPROC_ERR_FRAME_SIZE",
                 "frameBytes negative, not whole sampling instants, or beyond the 6144-value work buffers"),
    0x08600001: ("AUDPROC_RESAMPLE_ERR_ARG", "converter: null argument at open"),
    0x08600002: ("AUDPROC_RESAMPLE_ERR_IN_RATE", "input rate not 8000, 16000, 32000, 44100 or 48000"),
    0x08600003: ("AUDPROC_RESAMPLE_ERR_OUT_RATE", "output rate not 8000, 16000, 32000 or 48000"),
    0x08600004: ("AUDPROC_RESAMPLE_ERR_ALLOC", "no room for the converter"),
    0x08600005: ("AUDPROC_RESAMPLE_ERR_RATIO", "no conversion between these two rates"),
    0x08600006: ("AUDPROC_RESAMPLE_ERR_PROC_ARG", "converter: null argument per frame"),
    0x08600007: ("AUDPROC_RESAMPLE_ERR_FRAME", "frame longer than the conversion's history holds"),
    0x08600008: ("AUDPROC_RESAMPLE_ERR_CLOSE", "the converter's memory could not be handed back"),
    0x08400001: ("AUDMIX_ERR_MODE", "mixer: mode neither 0 nor 1"),
    0x08400002: ("AUDMIX_ERR_ARENA", "AudMixOpen: the mixer's memory could not be created"),
    0x08400003: ("AUDMIX_ERR_OPEN_ARG", "AudMixOpen: null out or params"),
    0x08400004: ("AUDMIX_ERR_INSTANCE_ALLOC", "AudMixOpen: no room for the mixer"),
    0x08400005: ("AUDMIX_ERR_VERSION_ARG", "AudMixGetVersion: size below 128, or a null buffer or length"),
    0x08400006: ("AUDMIX_ERR_STATUS_ARG", "AudMixGetStatus: null argument"),
    0x08400007: ("AUDMIX_ERR_NULL_ARG", "AudMixProcess: null instance or frame"),
    0x08400008: ("AUDMIX_ERR_COUNT16", "mixer, mode 0: count above 2304"),
    0x08400009: ("AUDMIX_ERR_COUNT32", "mixer, mode 1: count above 2304"),
    0x0840000A: ("AUDMIX_ERR_CLOSE_ARENA", "AudMixClose: the mixer's memory reported damage"),
}
UNKNOWN_TEXT = "unknown code"


class Error(Exception):
    """A call of the library returned a status code other than 0.

    ``code`` is the code as a signed 32-bit number, ``name`` its name in
    ``audproc.h`` (``"AUDPROC_ERR_GAIN"``), ``text`` what it means and
    ``call`` the library function that returned it.  Each family of codes
    has a subclass: ProcessorError (0x600000xx), ConverterError
    (0x086000xx), MixerError (0x084000xx) and ArenaError (-1).

    >>> import audproc
    >>> try:
    ...     audproc.Converter(44100, 16000)
    ... except audproc.ConverterError as e:
    ...     print(e.name, hex(e.code))
    AUDPROC_RESAMPLE_ERR_RATIO 0x8600005
    """

    def __init__(self, code: int, call: str = "") -> None:
        self.code = code
        self.call = call
        self.name, self.text = CODES.get(code, ("", UNKNOWN_TEXT))
        shown = "-1" if code == -1 else "0x%08X" % (code & 0xFFFFFFFF)
        super().__init__("%s%s %s: %s" % (call + ": " if call else "", shown, self.name or "(unnamed)",
                                          self.text))

    def __reduce__(self):
        return error_for, (self.code, self.call)


class ProcessorError(Error):
    """A code of the processor family (AUDPROC_ERR_*, 0x600000xx)."""


class ConverterError(Error):
    """A code of the sample-rate converter (AUDPROC_RESAMPLE_ERR_*, 0x086000xx)."""


class MixerError(Error):
    """A code of the mixer family (AUDMIX_ERR_*, 0x084000xx)."""


class ArenaError(Error, MemoryError):
    """The instance's memory could not be created (-1)."""


def error_for(code: int, call: str = "") -> Error:
    """The exception for a status code: the subclass of its family."""
    family = code & ~0xFF
    cls = {0x60000000: ProcessorError, 0x08600000: ConverterError, 0x08400000: MixerError}.get(family, Error)
    if code == -1:
        cls = ArenaError
    return cls(code, call)


def raise_for(code: int, call: str = "") -> NoReturn:
    raise error_for(code, call)


def check(code: int, call: str) -> None:
    if code != 0:
        raise error_for(code, call)


def name_of(code: int) -> Optional[str]:
    entry = CODES.get(code)
    return entry[0] if entry else None
