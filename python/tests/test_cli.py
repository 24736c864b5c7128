"""The one-liners give what the command line gives on the same file."""
import os
import warnings

import numpy as np
import pytest

import audproc
from conftest import ROOT, read_wav, run_cli, write_float_wav, write_wav


def noise(rng, n, channels, level=3000.0):
    x = np.clip(rng.standard_normal((n, channels)) * level, -32768, 32767).astype(np.int16)
    return x[:, 0].copy() if channels == 1 else x


# in rate, out rate, channels in, channels out (None: not given), command-line options, keyword arguments
CONVERSIONS = [
    # every conversion of the library, each with its own delay, mono and stereo in turn
    *[(i, o, 1 + k % 2, 1, [], {}) for k, (i, o) in enumerate(audproc.RATE_PAIRS)],
    (44100, 16000, 2, 1, [], {}),            # two library conversions, through 48000 Hz
    (44100, 8000, 1, 1, [], {}),
    (44100, 32000, 2, 2, [], {}),
    (44100, 44100, 2, 1, [], {}),            # layout only
    (22050, 16000, 1, 1, [], {}),            # libsoxr to 32000 Hz first
    (96000, 48000, 2, 2, [], {}),            # libsoxr to 48000 Hz, then layout only
    (11025, 8000, 1, 2, [], {}),             # libsoxr to 16000 Hz first
    (16000, 44100, 1, 1, [], {}),            # output rates the library lacks: libsoxr, then the layout
    (48000, 22050, 2, 1, [], {}),
    (8000, 24000, 1, 2, [], {}),
    (32000, 96000, 2, 2, [], {}),
    (22050, 44100, 1, 1, [], {}),            # odd in, odd out
    (48000, 44100, 1, 1, ["--in-gain", "21"], dict(in_gain=21)),  # the gain after libsoxr
    (8000, 48000, 1, 1, ["--in-gain", "21", "--out-gain", "9"], dict(in_gain=21, out_gain=9)),
    (44100, 16000, 1, 1, ["--in-gain", "3"], dict(in_gain=3)),    # the gain once, on the first conversion
    (16000, 8000, 2, 2, ["--bits", "32"], dict(bits=32)),
    (16000, 16000, 1, None, ["--bits", "32"], dict(bits=32)),     # 32-bit slots are stereo: mono becomes L = R
    (44100, 48000, 2, 2, ["--frame-ms", "7"], dict(frame_ms=7)),
    (48000, 8000, 1, 1, ["--raw"], dict(raw=True)),
    (32000, 48000, 1, 1, ["--frame-ms", "30"], dict(frame_ms=30)),
    (16000, 16000, 1, 1, [], {}),
]


@pytest.mark.parametrize("in_rate,out_rate,in_ch,out_ch,options,kwargs", CONVERSIONS)
def test_convert_equals_the_command_line(cli, tmp_path, in_rate, out_rate, in_ch, out_ch, options, kwargs):
    rng = np.random.default_rng(in_rate + out_rate + in_ch)
    x = noise(rng, int(in_rate * 1.37) + 3, in_ch)
    write_wav(str(tmp_path / "in.wav"), x, in_rate)
    channels = [] if out_ch is None else ["--channels", str(out_ch)]
    run_cli(cli, "convert", "in.wav", "out.wav", "--rate", str(out_rate), *channels, *options, cwd=str(tmp_path))
    expected, rate = read_wav(str(tmp_path / "out.wav"))
    got = audproc.convert(x, in_rate, out_rate, channels=out_ch, **kwargs)
    assert rate == out_rate and got.dtype == expected.dtype
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("width", [32, 64])
def test_convert_of_floats_equals_the_command_line_and_warns_once(cli, tmp_path, width):
    rng = np.random.default_rng(5)
    x = (rng.standard_normal((16000, 2)) * 0.15).astype(np.float32 if width == 32 else np.float64)
    x[100:110] = [[1.5, -1.5]] * 10            # beyond full scale
    x[200] = [1.0, -1.0]                       # 32768 saturates, -32768 does not
    x[300] = [np.nan, 0.5 / 32768]             # NaN is silence; halves round up
    x[301] = [-0.5 / 32768, -1.5 / 32768]      # to 0 and -1
    if width == 64:  # just below the half step: rounded down, though the nearest 32-bit float is the half
        x[1000:3000] = (np.round(x[1000:3000] * 32768) + 0.5 - 2.0 ** -20) / 32768
    write_float_wav(str(tmp_path / "in.wav"), x, 16000, width)
    run_cli(cli, "convert", "in.wav", "out.wav", "--rate", "8000", cwd=str(tmp_path))
    expected, _ = read_wav(str(tmp_path / "out.wav"))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got = audproc.convert(x, 16000, 8000, dtype=np.int16)
        as_float = audproc.convert(x, 16000, 8000)
    np.testing.assert_array_equal(got, expected)
    assert as_float.dtype == x.dtype
    np.testing.assert_array_equal(as_float * 32768, expected)
    clip = [w for w in caught if issubclass(w.category, audproc.ClippingWarning)]
    assert len(clip) == 2 and "21 float sample" in str(clip[0].message)  # once per call
    # The samples themselves, at one rate: the rule is the command line's.
    run_cli(cli, "convert", "in.wav", "same.wav", cwd=str(tmp_path))
    with pytest.warns(audproc.ClippingWarning):
        same = audproc.convert(x, 16000, dtype=np.int16)
    np.testing.assert_array_equal(same, read_wav(str(tmp_path / "same.wav"))[0])
    assert audproc.convert(x[300:302], 16000, dtype=np.int16).tolist() == [[0, 1], [0, -1]]


def parse_csv(text):
    lines = text.strip().splitlines()
    return [line.split(",") for line in lines[1:]]


@pytest.mark.parametrize("rate,channels,n,frame_ms", [
    (16000, 1, 16000 * 3 + 77, 20), (44100, 2, 44100 * 2 + 5, 20), (11025, 1, 11025 * 2, 20), (48000, 4, 4800, 10),
])
def test_level_equals_the_command_line(cli, tmp_path, rate, channels, n, frame_ms):
    rng = np.random.default_rng(rate + n)
    x = noise(rng, n, channels) * np.repeat(rng.integers(0, 8, n // 441 + 1), 441)[:n].reshape(
        (n,) + (1,) * (channels > 1))
    x = x.astype(np.int16)
    write_wav(str(tmp_path / "in.wav"), x, rate)
    rows = parse_csv(run_cli(cli, "level", "in.wav", "--csv", "--frame-ms", str(frame_ms), cwd=str(tmp_path)).stdout)
    got = audproc.level(x, rate, frame_ms=frame_ms)
    assert [int(r[2]) for r in rows] == got.power.tolist()
    shown = ["-inf" if np.isinf(d) else "%.1f" % d for d in got.dbfs]
    assert [r[3] for r in rows] == [s if s != "-0.0" else "0.0" for s in shown]


SPEECH = os.path.join(ROOT, "data", "alice-16000hz-mono.wav")


@pytest.mark.parametrize("source,min_speech,min_silence,frame_ms", [
    ("alice", 0, 0, 20), ("alice", 100, 200, 20), ("alice", 0, 300, 10), ("synthetic", 60, 100, 20),
])
def test_vad_equals_the_command_line(cli, tmp_path, source, min_speech, min_silence, frame_ms):
    if source == "alice":
        x, rate = read_wav(SPEECH)
    else:  # stereo bursts over a quiet background at 48 kHz
        rng, rate = np.random.default_rng(9), 48000
        envelope = np.repeat(rng.choice([30.0, 6000.0], 300, p=[0.6, 0.4]), 480)
        x = (rng.standard_normal((len(envelope), 2)) * envelope[:, None]).clip(-32768, 32767).astype(np.int16)
        x = x[:-123]
    write_wav(str(tmp_path / "in.wav"), x, rate)
    ms = ["--frame-ms", str(frame_ms)]
    frames = parse_csv(run_cli(cli, "vad", "in.wav", "--csv", *ms, cwd=str(tmp_path)).stdout)
    segments = parse_csv(run_cli(cli, "vad", "in.wav", "--format", "csv", "--min-speech", str(min_speech),
                                 "--min-silence", str(min_silence), *ms, cwd=str(tmp_path)).stdout)
    got = audproc.vad(x, rate, min_speech_ms=min_speech, min_silence_ms=min_silence, frame_ms=frame_ms)
    assert [int(f[3]) for f in frames] == got.speech.astype(int).tolist()
    assert [int(f[2]) for f in frames] == got.power.tolist()
    assert [[s[0], s[1]] for s in segments] == [["%.3f" % a, "%.3f" % b] for a, b in got.times]
    assert len(got.segments) > 1


def test_split_equals_the_command_line(cli, tmp_path):
    rng = np.random.default_rng(4)
    x = noise(rng, 16000 + 37, 4, level=12000)
    write_wav(str(tmp_path / "in.wav"), x, 16000)
    run_cli(cli, "split", "in.wav", "part", cwd=str(tmp_path))
    got = audproc.split(x)
    for k in range(4):
        expected, _ = read_wav(str(tmp_path / ("part-%d.wav" % (k + 1))))
        np.testing.assert_array_equal(got[k], expected)


@pytest.mark.parametrize("options,kwargs", [
    (["--weight", "2=0.5", "--weight", "3=-1.25", "--weight", "1=1.001953125"],
     dict(weights=[1.001953125, 0.5, -1.25, 1.0])),
    (["--bits", "32"], dict(bits=32)),
    (["--rate", "16000", "--frame-ms", "10"], dict(rate=16000, frame_ms=10)),
])
def test_mix_equals_the_command_line(cli, tmp_path, options, kwargs):
    rng = np.random.default_rng(len(options))
    inputs = [(noise(rng, 8000 * 2 + 11, 1, 9000), 8000), (noise(rng, 16000, 1, 9000), 16000),
              (noise(rng, 44100 * 1 + 400, 2, 9000), 44100), (noise(rng, 48000 + 1, 2, 9000), 48000)]
    names = []
    for k, (x, rate) in enumerate(inputs):
        names.append("p%d.wav" % k)
        write_wav(str(tmp_path / names[-1]), x, rate)
    run_cli(cli, "mix", "out", *names, *options, cwd=str(tmp_path))
    got = audproc.mix([x for x, _ in inputs], rates=[r for _, r in inputs], **kwargs)
    total, rate = read_wav(str(tmp_path / "out" / "total.wav"))
    assert rate == got.rate
    np.testing.assert_array_equal(got.total, total)
    for k in range(len(inputs)):
        minus, _ = read_wav(str(tmp_path / "out" / ("minus-p%d.wav" % k)))
        np.testing.assert_array_equal(got.minus[k], minus)
