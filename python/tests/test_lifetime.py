"""Instances in threads, and their lifetime: nothing leaks over 10,000 open/close cycles."""
import gc
import os
import threading

import numpy as np
import pytest

import audproc


def run_streams(seed: int):
    """One thread's work: a converter, a detector and a mixer over 200 frames."""
    rng = np.random.default_rng(seed)
    pair = audproc.RATE_PAIRS[seed % len(audproc.RATE_PAIRS)]
    n = pair[0] // 50
    out = []
    with audproc.Converter(*pair, in_channels=2, out_channels=1, frame_size=n) as conv, \
            audproc.Detector(n, channels=2) as det, audproc.Mixer(2, n) as mixer:
        for k in range(200):
            frame = (rng.standard_normal((n, 2)) * 2 ** rng.integers(4, 15)).clip(-32768, 32767).astype(np.int16)
            out.append(conv.process(frame).tobytes())
            out.append(det.process(frame))
            out.append(mixer.process(frame.T).minus.tobytes())
    return out


def test_instances_in_different_threads_at_once_give_their_single_thread_results():
    expected = [run_streams(seed) for seed in range(8)]
    got = [None] * 8
    start = threading.Barrier(8)

    def work(seed):
        start.wait()
        got[seed] = run_streams(seed)

    threads = [threading.Thread(target=work, args=(seed,)) for seed in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got == expected


def test_one_instance_shared_by_threads_is_used_by_one_at_a_time():
    # 44100 -> 48000 carries its phase from frame to frame: with the same frame
    # every time, the k-th call's output depends only on k, so the threads'
    # outputs together must be exactly those of one thread's calls.
    x = (np.random.default_rng(1).standard_normal((441, 2)) * 8000).astype(np.int16)
    calls = 4 * 300
    with audproc.Converter(44100, 48000, in_channels=2, frame_size=441, in_gain=20) as one:
        expected = sorted(one.process(x).tobytes() for _ in range(calls))
    shared = audproc.Converter(44100, 48000, in_channels=2, frame_size=441, in_gain=20)
    got, start = [], threading.Barrier(4)

    def work():
        start.wait()
        mine = [shared.process(x, out=np.empty((480, 2), np.int16)).tobytes() for _ in range(calls // 4)]
        got.extend(mine)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    shared.close()
    assert sorted(got) == expected


def test_close_from_another_thread_stops_the_stream_cleanly():
    conv = audproc.Converter(48000, 16000, in_channels=2)
    x = np.zeros((960, 2), np.int16)
    stopped = []

    def work():
        try:
            while True:
                conv.process(x)
        except ValueError as e:
            stopped.append(str(e))

    t = threading.Thread(target=work)
    t.start()
    conv.process(x)
    conv.close()
    t.join(10)
    assert stopped and "is closed" in stopped[0]


def rss() -> int:
    gc.collect()
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


CYCLES = [
    ("converter", lambda: audproc.Converter(44100, 48000, in_channels=2), np.zeros((882, 2), np.int16)),
    ("detector", lambda: audproc.Detector(320), np.zeros(320, np.int16)),
    ("meter", lambda: audproc.Meter(320), np.zeros(320, np.int16)),
    ("splitter", lambda: audproc.Splitter(160), np.zeros((160, 4), np.int16)),
    ("mixer", lambda: audproc.Mixer(32, 960), np.zeros((32, 960), np.int16)),
]


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
@pytest.mark.parametrize("name,make,frame", CYCLES, ids=[c[0] for c in CYCLES])
def test_ten_thousand_open_close_cycles_leak_nothing(name, make, frame):
    def cycle(k):
        if k % 3 == 0:
            with make() as inst:  # closed by the with block
                inst.process(frame)
        elif k % 3 == 1:
            inst = make()
            inst.process(frame)
            inst.close()
        else:
            make().process(frame)  # dropped unclosed: the finalizer closes it

    for k in range(300):
        cycle(k)
    before = rss()
    for k in range(10000):
        cycle(k)
    grown = rss() - before
    # One instance left behind each cycle would be 10,000 x 18 KiB (mixer) to 50 KiB (processor).
    assert grown < 3 * 1024 * 1024, "%s: %d KiB more after 10,000 cycles" % (name, grown // 1024)

