"""The package as installed: its version, the library inside it, the error
texts of the C helper header, and the examples in its docstrings."""
import doctest
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import audproc
from audproc import _chain, _errors, _samples, _stream, _whole
from conftest import ROOT, compile_c


def test_versions():
    cmake = open(os.path.join(ROOT, "CMakeLists.txt")).read()
    assert audproc.__version__ == re.search(r"project\(audproc VERSION ([0-9.]+)", cmake).group(1)
    processor, mixer = audproc.library_version().split("\n")
    assert re.fullmatch(r"AudProcess Version: audio\.audproc_v201\.004, Compile time: \w{3} [ \d]\d \d{4} "
                        r"\d\d:\d\d:\d\d\.", processor)
    assert mixer.startswith("Mixer Version: audio.mixer_v101.001, Compile time: ")


@pytest.mark.skipif(os.environ.get("AUDPROC_EXPECT_INSTALLED") != "1", reason="only for an installed package")
def test_the_installed_package_loads_its_own_library():
    package = os.path.dirname(os.path.abspath(audproc.__file__))
    assert "AUDPROC_LIBRARY" not in os.environ
    assert os.path.dirname(audproc._lib.path) == package and os.path.isfile(audproc._lib.path)
    assert not package.startswith(os.path.join(ROOT, "python"))


def test_error_texts_are_those_of_the_helper_header(tmp_path):
    if not os.path.exists(os.path.join(ROOT, "include", "audproc_util.h")):
        pytest.skip("include/audproc_util.h is not there yet")
    exe = compile_c("strerror.c", str(tmp_path), "strerror", link_library=False)
    codes = sorted(_errors.CODES) + [0x12345678, 0x60000019, 0x0840000B]
    out = subprocess.run([exe] + ["%d" % c for c in codes], capture_output=True, text=True, check=True).stdout
    texts = out.split("\n")[:-1]
    assert len(texts) == len(codes)
    for code, text in zip(codes, texts):
        assert _errors.error_for(code).text == text, hex(code & 0xFFFFFFFF)


def test_the_conversions_are_those_of_the_helper_header(tmp_path):
    # The header's table is held to the library's generated list by the library's own tests.
    exe = compile_c("conversions.c", str(tmp_path), "conversions", link_library=False)
    rows = [tuple(int(v) for v in line.split())
            for line in subprocess.run([exe], capture_output=True, text=True, check=True).stdout.splitlines()]
    header = {(i, o): (num, den) for i, o, _, _, num, den in rows}
    assert len(header) == len(rows) > 0
    assert {(i, o): (num, den) for i, o, num, den in _stream._CONVERSIONS} == header
    assert sorted(audproc.RATE_PAIRS) == sorted(header)
    assert audproc.IN_RATES == tuple(sorted({i for i, _ in header}))
    assert audproc.OUT_RATES == tuple(sorted({o for _, o in header}))
    for (i, o), (num, den) in header.items():
        assert audproc.conversion_delay(i, o) == num / (den * o)
        assert audproc.Converter(i, o).delay == num / (den * o)
        # A rate pair the library lacks has no delay, rather than a made-up one.
        if (o, i) not in header:
            with pytest.raises(ValueError, match="no conversion from %d Hz to %d Hz" % (o, i)):
                audproc.conversion_delay(o, i)


@pytest.mark.parametrize("module", [audproc, _errors, _samples, _stream, _chain, _whole],
                         ids=lambda m: m.__name__)
def test_the_docstring_examples_run(module):
    finder = doctest.DocTestFinder()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    for test in finder.find(module, module.__name__, globs={"audproc": audproc, "np": np}):
        runner.run(test)
    result = runner.summarize(verbose=False)
    assert result.failed == 0


def test_every_public_function_and_class_has_an_example():
    for name in audproc.__all__:
        obj = getattr(audproc, name)
        if callable(obj) and not (isinstance(obj, type) and issubclass(obj, (BaseException, tuple))):
            assert ">>>" in (obj.__doc__ or ""), name


def test_the_call_report_example_draws_its_picture(tmp_path):
    pytest.importorskip("matplotlib")
    png = tmp_path / "report.png"
    r = subprocess.run([sys.executable, os.path.join(ROOT, "python", "examples", "call_report.py"),
                        os.path.join(ROOT, "data", "alice-16000hz-mono.wav"), str(png)],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert "2 segments" in r.stdout and png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
