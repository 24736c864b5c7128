"""The streaming classes give the library's exact bits: every output, code
and decision equals that of a C program (tests/c/harness.c) making the same
calls on the same frames through the public header."""
import struct
import subprocess
import zlib

import numpy as np
import pytest

import audproc

LAYOUTS = [(16, 1, 16, 1), (16, 2, 16, 2), (16, 1, 16, 2), (16, 1, 32, 2), (16, 2, 32, 2), (16, 2, 16, 1),
           (32, 2, 16, 2), (32, 2, 16, 1)]
PAIRS = list(audproc.RATE_PAIRS) + [(r, r) for r in audproc.IN_RATES]


class Reader:
    def __init__(self, data: bytes) -> None:
        self.data, self.at = data, 0

    def i32(self) -> int:
        v, = struct.unpack_from("<i", self.data, self.at)
        self.at += 4
        return v

    def take(self, n: int) -> bytes:
        b = self.data[self.at:self.at + n]
        self.at += n
        return b

    def done(self) -> bool:
        return self.at == len(self.data)


def signal(rng, n: int, width=np.int16) -> np.ndarray:
    """n values of one of several kinds: silence, noise at a random level, the
    extremes, a full-scale square, a tone; 32-bit slots get random lower halves."""
    kind = rng.integers(5)
    level = 2 ** rng.integers(0, 16)
    if kind == 0:
        s = np.zeros(n)
    elif kind == 1:
        s = rng.integers(-level, level + 1, n)
    elif kind == 2:
        s = rng.choice([-32768, 32767, -1, 0, 1], n)
    elif kind == 3:
        s = np.where((np.arange(n) // rng.integers(2, 60)) % 2, 32767, -32768)
    else:
        s = np.round(level * np.sin(np.arange(n) * rng.uniform(0.01, 3)))
    s = np.clip(s, -32768, 32767).astype(np.int16)
    if width == np.int32:
        return (s.astype(np.int32) << 16) | rng.integers(0, 65536, n).astype(np.int32)
    return s


def run_harness(harness, args, stdin: bytes) -> Reader:
    r = subprocess.run([harness, *map(str, args)], input=stdin, capture_output=True, check=True)
    return Reader(r.stdout)


def conversion_cases():
    rng = np.random.default_rng(23)
    sizes = ["20ms", "10ms", 1, 7, 100, 441, 1000, 3072, 5000, 0]
    for pair in PAIRS:
        for layout in LAYOUTS:
            size = sizes[rng.integers(len(sizes))] if rng.random() < 0.4 else "20ms"
            if pair == (44100, 48000):
                size = 440  # 479 or 478 instants out: frames of different lengths
            yield pytest.param(pair, layout, size, int(rng.integers(1 << 30)),
                               id="%d-%d-%d%s%d-%d%s%d-%s" % (pair + (layout[0], "ms"[layout[1] - 1], layout[1],
                                                                   layout[2], "ms"[layout[3] - 1], layout[3], size)))


@pytest.mark.parametrize("pair,layout,size,seed", list(conversion_cases()))
def test_converter_matches_the_library(harness, pair, layout, size, seed):
    rng = np.random.default_rng(seed)
    (in_rate, out_rate), (in_bits, in_ch, out_bits, out_ch) = pair, layout
    n = {"20ms": in_rate // 50, "10ms": in_rate // 100}.get(size, size)
    width = np.int32 if in_bits == 32 else np.int16
    frames = [signal(rng, n * in_ch, width).reshape((n,) if in_ch == 1 else (n, in_ch)) for _ in range(24)]
    # Mostly unity, often another step, now and then one the library refuses.
    gains = [tuple(int(g) for g in rng.choice([16, 16, rng.integers(0, 32), rng.choice([32, -1, 99])],
                                              p=[0.4, 0.2, 0.35, 0.05], size=2)) for _ in frames]
    reset_every = int(rng.choice([0, 0, 5, 7]))
    frame_bytes = n * in_ch * in_bits // 8
    stdin = b"".join(struct.pack("<ii", *g) + f.tobytes() for g, f in zip(gains, frames))
    out_bytes = (n * out_rate // in_rate + 2) * out_ch * out_bits // 8
    c = run_harness(harness, ["proc", 0, frame_bytes, in_rate, in_bits, in_ch, out_rate, out_bits, out_ch, out_bytes,
                              reset_every], stdin)
    try:
        conv = audproc.Converter(in_rate, out_rate, in_channels=in_ch, out_channels=out_ch, in_bits=in_bits,
                                 out_bits=out_bits, frame_size=n)
    except audproc.Error as e:
        assert e.code == c.i32() != 0 and c.done()
        return
    assert c.i32() == 0
    with conv:
        for k, (frame, (gi, go)) in enumerate(zip(frames, gains)):
            before = frame.copy()
            conv.in_gain, conv.out_gain = gi, go
            try:
                y, code = conv.process(frame), 0
            except audproc.ProcessorError as e:
                y, code = None, e.code
            assert c.i32() == code, "frame %d" % k
            produced, _ = c.i32(), c.i32()
            if code == 0:
                assert y.dtype == (np.int32 if out_bits == 32 else np.int16)
                assert y.shape[1:] == (() if out_ch == 1 else (out_ch,)) and len(y) <= conv.output_size
                assert y.tobytes() == c.take(produced), "frame %d" % k
            np.testing.assert_array_equal(frame, before)  # the input gain never scales the caller's array
            if reset_every and (k + 1) % reset_every == 0:
                conv.reset()
                assert c.i32() == 0
    assert c.done()


def speech_like(rng, frames: int, n: int) -> list:
    """Bursts above a moving background, with short and long gaps: what the detector's hysteresis needs."""
    out, background, burst, gap = [], rng.integers(8, 40), 0, 0
    for _ in range(frames):
        if rng.random() < 0.03:
            background = rng.integers(8, 44)
        e = background
        if burst:
            burst -= 1
            e += height
        elif gap:
            gap -= 1
        else:
            height, burst, gap = rng.integers(2, 18), rng.integers(1, 25), rng.choice([2, 10, 30])
        amplitude = int(2 ** (min(e, 58) / 4))
        out.append(rng.integers(-amplitude, amplitude + 1, n).clip(-32768, 32767).astype(np.int16))
    return out


@pytest.mark.parametrize("mode,n,channels,reset_every", [
    (1, 160, 1, 0), (1, 441, 2, 0), (1, 1, 1, 0), (1, 0, 1, 0), (1, 100000, 1, 0),
    (2, 320, 1, 0), (2, 160, 2, 0), (2, 960, 1, 70), (2, 1, 1, 0), (2, 0, 1, 0),
    (3, 160, 4, 0), (3, 1, 4, 0), (3, 3072, 4, 0), (3, 20000, 4, 0),
])
def test_meter_detector_splitter_match_the_library(harness, mode, n, channels, reset_every):
    rng = np.random.default_rng(mode * 1000 + n + channels)
    count = 300 if mode == 2 else 12
    flat = speech_like(rng, count, n * channels) if mode == 2 else [signal(rng, n * channels) for _ in range(count)]
    frames = [f.reshape((n,) if channels == 1 else (n, channels)) for f in flat]
    frame_bytes = n * channels * 2
    stdin = b"".join(struct.pack("<ii", 16, 16) + f.tobytes() for f in frames)
    c = run_harness(harness, ["proc", mode, frame_bytes, 0, 16, 4 if mode == 3 else 1, 0, 16, 1, frame_bytes,
                              reset_every], stdin)
    assert c.i32() == 0
    inst = {1: lambda: audproc.Meter(n, channels=channels), 2: lambda: audproc.Detector(n, channels=channels),
            3: lambda: audproc.Splitter(n)}[mode]()
    speech = 0
    with inst:
        for k, frame in enumerate(frames):
            got = inst.process(frame)
            assert c.i32() == 0
            a, b = c.i32(), c.i32()
            if mode == 1:
                assert got == a & 0xFFFFFFFF, "frame %d" % k
            elif mode == 2:
                assert got == (a != 0, b & 0xFFFFFFFF), "frame %d" % k
                speech += got.speech
            else:
                assert got.shape == (4, n) and got.tobytes() == c.take(4 * a), "frame %d" % k
            if reset_every and (k + 1) % reset_every == 0:
                inst.reset()
                assert c.i32() == 0
    assert c.done()
    if mode == 2 and n >= 160:
        assert 0 < speech < count  # the signal exercises both decisions


@pytest.mark.parametrize("bits,channels,count", [
    (16, 1, 160), (16, 2, 960), (16, 5, 1), (16, 32, 2304), (16, 3, 0), (16, 2, 2305),
    (32, 1, 160), (32, 8, 480), (32, 32, 2304), (32, 2, 2305),
])
def test_mixer_matches_the_library(harness, bits, channels, count):
    rng = np.random.default_rng(bits * 100 + channels + count)
    width = np.int32 if bits == 32 else np.int16
    q = [int(w) for w in rng.choice([256, 0, -32768, 32767, rng.integers(-1024, 1024)], size=channels)]
    frames = []
    for _ in range(10):
        if bits == 32:
            f = rng.choice([rng.integers(-2 ** 31, 2 ** 31, (channels, count)),
                            np.full((channels, count), 2 ** 31 - 1)]).astype(np.int32)
        else:
            f = np.stack([signal(rng, count) for _ in range(channels)])
        frames.append(f.astype(width))
    c = run_harness(harness, ["mix", 1 if bits == 32 else 0, channels, count] + [w & 0xFFFF for w in q],
                    b"".join(f.tobytes() for f in frames))
    with audproc.Mixer(channels, count, bits=bits, weights=[w / 256 for w in q]) as mixer:
        for k, f in enumerate(frames):
            try:
                got, code = mixer.process(f if k % 2 else list(f)), 0
            except audproc.MixerError as e:
                got, code = None, e.code
            assert c.i32() == code
            if code:
                continue
            expected = np.frombuffer(c.take((channels + 1) * count * f.itemsize), width).reshape(channels + 1, count)
            np.testing.assert_array_equal(got.total, expected[0])
            np.testing.assert_array_equal(got.minus, expected[1:])
            if count == 0:
                break
    assert c.done()
