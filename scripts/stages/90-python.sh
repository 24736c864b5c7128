#!/usr/bin/env bash
# The Python package (python/), as a user gets it: its wheel built offline
# with Debian's setuptools (CMake builds the library inside the build),
# installed into a fresh venv, imported there from an empty folder with no
# hint where the library is, and its tests (python/tests) run against that
# installed copy, with the command line built beside it for the tests that
# compare the one-liners with it.  About 30 s.
source "$(dirname "$0")/../lib.sh"
bash "$AUDPROC_ROOT/scripts/install-deps.sh" python3 python3-venv python3-pip python3-numpy python3-pytest \
  python3-setuptools python3-wheel python3-build python3-matplotlib libsoxr0 libsoxr-dev libsndfile1-dev cmake g++
py=/usr/bin/python3
out=$AUDPROC_BUILD_ROOT/python
rm -rf "$out"
mkdir -p "$out/empty"
fail_log() { tail -n 40 "$1"; exit 1; }

audproc_configure python-cli -DAUDPROC_BUILD_TESTS=OFF -DAUDPROC_BUILD_BENCH=OFF -DAUDPROC_BUILD_EXAMPLES=OFF
cmake --build "$AUDPROC_BUILD_ROOT/python-cli" --target audproc_cli -j"$AUDPROC_JOBS" >"$out/cli.log" 2>&1 ||
  fail_log "$out/cli.log"

# setuptools leaves its build/ and egg-info in the source folder: they go with the run.
trap 'rm -rf "$AUDPROC_ROOT/python/build" "$AUDPROC_ROOT/python/audproc.egg-info"' EXIT
(cd "$AUDPROC_ROOT/python" && "$py" -m build --wheel --no-isolation --outdir "$out/dist" .) >"$out/wheel.log" 2>&1 ||
  fail_log "$out/wheel.log"
wheel=$(ls "$out"/dist/audproc-*.whl)
echo "built $(basename "$wheel")"

"$py" -m venv --system-site-packages "$out/venv"
"$out/venv/bin/python" -m pip install --no-index --no-deps -q "$wheel"
(cd "$out/empty" && env -u AUDPROC_LIBRARY -u PYTHONPATH "$out/venv/bin/python" -c '
import os, sys, numpy as np, audproc
site = os.path.dirname(os.path.dirname(audproc.__file__))
assert audproc._lib.path.startswith(sys.prefix) and os.path.dirname(audproc._lib.path) == os.path.dirname(audproc.__file__), audproc._lib.path
assert audproc.convert(np.zeros((960, 2), np.int16), 48000, 16000, channels=1).shape == (320,)
print("smoke import: audproc %s from %s" % (audproc.__version__, site))
print(audproc.library_version())')

cd "$AUDPROC_ROOT"
rc=0
env -u AUDPROC_LIBRARY -u PYTHONPATH AUDPROC_CLI="$AUDPROC_BUILD_ROOT/python-cli/tools/audproc/audproc" \
  AUDPROC_TEST_STRICT=1 AUDPROC_EXPECT_INSTALLED=1 \
  "$out/venv/bin/python" -m pytest -q -p no:cacheprovider -rs python/tests 2>&1 | tee "$out/pytest.log" || rc=$?
# The summary line of scripts/test.sh counts CTest's lines: pytest's counts in that form.
passed=$(grep -oE '[0-9]+ passed' "$out/pytest.log" | tail -n 1 | cut -d' ' -f1 || true)
failed=$({ grep -oE '[0-9]+ (failed|errors?)' "$out/pytest.log" || true; } | awk '{n += $1} END {print n + 0}')
echo "pytest: ${passed:-0} tests passed, $failed tests failed out of $((${passed:-0} + failed))"
exit $rc
