"""Every way a call can fail: the library's codes as exceptions of their
family, and the ValueErrors that name what was expected."""
import os
import pickle
import re
import subprocess
import sys

import numpy as np
import pytest

import audproc
from audproc import _errors
from conftest import ROOT


def header_codes():
    text = open(os.path.join(ROOT, "include", "audproc.h")).read()
    return {name: int(value, 0) for name, value in
            re.findall(r"#define\s+(AUD(?:PROC|MIX)_(?:RESAMPLE_)?ERR_\w+)\s+\(?(-?(?:0x)?[0-9A-Fa-f]+)\)?", text)}


def test_every_code_of_the_header_has_its_name_family_and_text():
    codes = header_codes()
    assert len(codes) == 42 and set(codes.values()) == set(_errors.CODES)
    family = {0x60000000: audproc.ProcessorError, 0x08600000: audproc.ConverterError,
              0x08400000: audproc.MixerError}
    for name, code in codes.items():
        e = _errors.error_for(code, "AudProcOpen")
        assert (e.code, e.name, e.call) == (code, name, "AudProcOpen")
        assert type(e) is (audproc.ArenaError if code == -1 else family[code & ~0xFF])
        assert e.text and e.text in str(e) and name in str(e)
        again = pickle.loads(pickle.dumps(e))
        assert type(again) is type(e) and again.code == code
    unknown = _errors.error_for(0x12345678)
    assert type(unknown) is audproc.Error and unknown.text == _errors.UNKNOWN_TEXT and "0x12345678" in str(unknown)
    assert isinstance(_errors.error_for(-1), MemoryError)


@pytest.mark.parametrize("make,cls,name", [
    (lambda: audproc.Converter(44100, 16000), audproc.ConverterError, "AUDPROC_RESAMPLE_ERR_RATIO"),
    (lambda: audproc.Converter(22050, 16000, frame_size=441), audproc.ConverterError, "AUDPROC_RESAMPLE_ERR_IN_RATE"),
    (lambda: audproc.Converter(48000, 44100), audproc.ConverterError, "AUDPROC_RESAMPLE_ERR_OUT_RATE"),
    (lambda: audproc.Converter(8000, 48000, frame_size=1025), audproc.ConverterError, "AUDPROC_RESAMPLE_ERR_FRAME"),
    (lambda: audproc.Converter(48000, frame_size=6145), audproc.ProcessorError, "AUDPROC_ERR_FRAME_SIZE"),
    (lambda: audproc.Converter(16000, in_bits=24), audproc.ProcessorError, "AUDPROC_ERR_BITS"),
    (lambda: audproc.Converter(16000, in_channels=3), audproc.ProcessorError, "AUDPROC_ERR_CHANNELS"),
    (lambda: audproc.Converter(16000, in_bits=32), audproc.ProcessorError, "AUDPROC_ERR_LAYOUT"),
    (lambda: audproc.Converter(16000, in_bits=32, in_channels=2, out_bits=32), audproc.ProcessorError,
     "AUDPROC_ERR_LAYOUT"),
    (lambda: audproc.Meter(-1), audproc.ProcessorError, "AUDPROC_ERR_FRAME_SIZE"),
    (lambda: audproc.Detector(-160), audproc.ProcessorError, "AUDPROC_ERR_FRAME_SIZE"),
])
def test_refused_configurations_raise_the_library_code(make, cls, name):
    with pytest.raises(cls) as e:
        make()
    assert e.value.name == name and e.value.call == "AudProcOpen"


def test_refused_frames_raise_and_leave_the_output_and_the_stream_as_they_were():
    x = (np.arange(320) * 97 % 2001 - 1000).astype(np.int16)
    with audproc.Converter(16000, 8000) as conv, audproc.Converter(16000, 8000) as fresh:
        out = np.full(160, 7, np.int16)
        for attr, step in (("in_gain", 32), ("out_gain", -1), ("out_gain", 99)):
            setattr(conv, attr, step)
            with pytest.raises(audproc.ProcessorError) as e:
                conv.process(x, out=out)
            assert e.value.name == "AUDPROC_ERR_GAIN" and e.value.call == "AudProcess"
            assert (out == 7).all()
            setattr(conv, attr, 16)
        np.testing.assert_array_equal(conv.process(x), fresh.process(x))  # nothing reached the converter
    for bits, name in ((16, "AUDMIX_ERR_COUNT16"), (32, "AUDMIX_ERR_COUNT32")):
        with audproc.Mixer(2, 2305, bits=bits) as mixer, pytest.raises(audproc.MixerError) as e:
            mixer.process(np.zeros((2, 2305), np.int16 if bits == 16 else np.int32))
        assert e.value.name == name


mono = audproc.Converter(16000, 16000, frame_size=320)
stereo = audproc.Converter(16000, 16000, in_channels=2, frame_size=320)
slots = audproc.Converter(16000, 16000, in_channels=2, in_bits=32, out_channels=1, frame_size=4)


@pytest.mark.parametrize("call,expected", [
    (lambda: mono.process(np.zeros(320, np.int32)), "expected int16 samples"),
    (lambda: mono.process(np.zeros(320, np.int64)), "expected int16 samples"),
    (lambda: mono.process(np.zeros(320, np.complex64)), "expected int16 samples"),
    (lambda: mono.process([0] * 320), "got int64"),
    (lambda: mono.process(np.zeros(319, np.int16)), "expected shape (320,) (mono); got shape (319,)"),
    (lambda: mono.process(np.zeros((320, 2), np.int16)), "expected shape (320,)"),
    (lambda: stereo.process(np.zeros(640, np.int16)), "expected shape (320, 2) (2 channels"),
    (lambda: stereo.process(np.zeros((320, 3), np.int16)), "expected shape (320, 2)"),
    (lambda: slots.process(np.zeros((4, 2), np.int16)), "expected int32 samples"),
    (lambda: mono.process(np.zeros(320, np.int16), out=np.zeros(319, np.int16)), "out: expected"),
    (lambda: mono.process(np.zeros(320, np.int16), out=np.zeros(320, np.float32)), "out: expected"),
    (lambda: mono.process(np.zeros(320, np.int16), out=np.zeros(640, np.int16)[::2]), "C-contiguous"),
    (lambda: mono.process(np.zeros(320, np.int16), out=np.zeros(320, np.int16).reshape(320, 1)), "out: expected"),
    (lambda: mono.process(np.zeros(320, np.int16), dtype=np.bool_), "dtype: expected"),
    (lambda: audproc.Meter(160).process(np.zeros(161, np.int16)), "expected shape (160,)"),
    (lambda: audproc.Detector(160, channels=2).process(np.zeros(160, np.int16)), "expected shape (160, 2)"),
    (lambda: audproc.Splitter(8).process(np.zeros((8, 2), np.int16)), "expected shape (8, 4)"),
    (lambda: audproc.Splitter(8).process(np.zeros((8, 4), np.int16), out=np.zeros((8, 4), np.int16)),
     "out: expected a writable C-contiguous int16 array of shape (4, 8)"),
    (lambda: audproc.Mixer(2, 4).process(np.zeros((3, 4), np.int16)), "expected shape (2, 4)"),
    (lambda: audproc.Mixer(2, 4).process([np.zeros(4, np.int16)]), "expected 2 channels; got 1"),
    (lambda: audproc.Mixer(2, 4).process([np.zeros(4, np.int16), np.zeros(5, np.int16)]), "channel 1: expected"),
    (lambda: audproc.Mixer(2, 4, bits=32).process(np.zeros((2, 4), np.int16)), "expected int32 samples"),
    (lambda: audproc.Mixer(2, 4).process(np.zeros((2, 4), np.int16), out=np.zeros((2, 4), np.int16)),
     "out: expected a writable C-contiguous int16 array of shape (3, 4)"),
    (lambda: audproc.Mixer(33, 4), "channels: expected 1 to 32; got 33"),
    (lambda: audproc.Mixer(0, 4), "channels: expected 1 to 32; got 0"),
    (lambda: audproc.Mixer(2, -4), "frame_size: expected 0 or more"),
    (lambda: audproc.Mixer(2, 4, bits=24), "bits: expected 16 or 32"),
    (lambda: audproc.Mixer(2, 4, weights=[1.0]), "expected 2 weights"),
    (lambda: audproc.Mixer(2, 4, weights=[1.0, 128.0]), "weights: expected -128.0 to 127.996; got 128.0"),
    (lambda: audproc.Mixer(2, 4, weights=[1.0, float("nan")]), "weights: expected -128.0 to 127.996"),
    (lambda: audproc.Meter(0, channels=0), "channels: expected 1 or more"),
    (lambda: audproc.Converter(16000, frame_size=2 ** 31), "frame_size: expected a 32-bit integer"),
    (lambda: audproc.Converter(16000, in_channels=2, frame_size=2 ** 29), "frame_size: expected a 32-bit integer"),
    (lambda: audproc.frame_size(11025, 20), "220.5 sampling instants, expected a whole number"),
    (lambda: audproc.convert(np.zeros(100, np.int16), 16000, 0), "out_rate: expected a rate in Hz; got 0"),
    (lambda: audproc.conversion_delay(16000, 44100), "no conversion from 16000 Hz to 44100 Hz"),
    (lambda: audproc.convert(np.zeros((100, 3), np.int16), 16000), "expected mono samples of shape (n,) or stereo"),
    (lambda: audproc.convert(np.zeros(100, np.int16), 16000, channels=3), "channels: expected 1 or 2"),
    (lambda: audproc.convert(np.zeros(100, np.int16), 16000, channels=1, bits=32), "32-bit output is stereo only"),
    (lambda: audproc.convert(np.zeros(100, np.int16), 16000, bits=8), "bits: expected 16 or 32"),
    (lambda: audproc.convert(np.zeros(100, np.int16), 8000, 48000, frame_ms=200),
     "frame_ms: 200 ms is too long for the 8000->48000 conversion (mono to mono): it takes at most 128 ms"),
    (lambda: audproc.convert(np.zeros(100, np.int16), 8000, frame_ms=0), "frame_ms: expected 1 to 1000"),
    (lambda: audproc.convert(np.zeros(100, np.int16), 0), "in_rate: expected a rate in Hz"),
    (lambda: audproc.level(np.zeros(100, np.int16), 0), "rate: expected a rate in Hz"),
    (lambda: audproc.level(np.zeros((2, 2, 2), np.int16), 8000), "expected samples of shape (n,) or (n, channels)"),
    (lambda: audproc.vad(np.zeros(100, np.int16), 8000, frame_ms=1001), "frame_ms: expected 1 to 1000"),
    (lambda: audproc.split(np.zeros((100, 2), np.int16)), "expected shape (n, 4)"),
    (lambda: audproc.mix([]), "expected 1 to 32 inputs; got 0"),
    (lambda: audproc.mix([np.zeros(4, np.int16)] * 33), "expected 1 to 32 inputs; got 33"),
    (lambda: audproc.mix([np.zeros((4, 2), np.int16)]), "mix: input 0: expected shape (n,) (mono)"),
    (lambda: audproc.mix([np.zeros(4, np.int16)] * 2, rates=[8000]), "rates: expected 2 rates"),
    (lambda: audproc.mix([np.zeros(4, np.int16)], rates=8000, rate=44100), "44100 Hz is none of the rates"),
    (lambda: audproc.mix([np.zeros(4, np.int16)], rates=8000, frame_ms=7, rate=11025),
     "11025 Hz is none of the rates"),
    (lambda: audproc.mix([np.zeros(4, np.int16)], rates=48000, frame_ms=49), "the mixer takes at most 2304"),
    (lambda: audproc.mix([np.zeros(4, np.int16)], [1.0], bits=32), "the 32-bit mix has no weights"),
    (lambda: audproc.mix([np.zeros(4, np.int16)], [1.0, 2.0]), "expected 1 weights"),
])
def test_wrong_arrays_and_arguments_raise_value_error_naming_what_was_expected(call, expected):
    with pytest.raises(ValueError) as e:
        call()
    assert expected in str(e.value)


def test_a_closed_instance_refuses_every_call():
    for inst, frame in ((audproc.Converter(8000), np.zeros(160, np.int16)), (audproc.Meter(4), np.zeros(4, np.int16)),
                        (audproc.Detector(4), np.zeros(4, np.int16)), (audproc.Splitter(4), np.zeros((4, 4), np.int16)),
                        (audproc.Mixer(1, 4), np.zeros((1, 4), np.int16))):
        with inst:
            inst.process(frame)
        assert inst.closed
        inst.close()  # twice is harmless
        for call in (lambda: inst.process(frame), inst.reset):
            with pytest.raises(ValueError, match="is closed"):
                call()


def test_without_libsoxr_an_odd_rate_says_what_to_install(monkeypatch):
    monkeypatch.setattr(audproc._soxr, "_soxr", None)
    monkeypatch.setenv("AUDPROC_SOXR_LIBRARY", "/nonexistent/libsoxr.so.0")
    with pytest.raises(audproc.SoxrUnavailable, match=r"22050 Hz is none of the library's rates.*apt-get install "
                                                      r"libsoxr0"):
        audproc.convert(np.zeros(2205, np.int16), 22050, 16000)
    np.testing.assert_array_equal(audproc.convert(np.zeros(320, np.int16), 16000, 8000), np.zeros(160))


def test_without_the_library_the_import_says_how_to_get_it():
    env = dict(os.environ, AUDPROC_LIBRARY="/nonexistent/libaudproc.so")
    r = subprocess.run([sys.executable, "-c", "import audproc"], env=env, capture_output=True, text=True,
                       cwd=os.path.dirname(os.path.dirname(audproc.__file__)))
    assert r.returncode == 1
    assert "ImportError: audproc: cannot load the audproc shared library /nonexistent/libaudproc.so" in r.stderr
    assert "pip install --no-build-isolation ./python" in r.stderr
