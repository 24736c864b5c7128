#!/usr/bin/env bash
# Regenerates the PNG pictures of docs/ (bash docs/make-plots.sh): builds the
# library into build/docs and measures it with docs/make_plots.py, then draws
# the Python package's example report (python/examples/call_report.py) of a
# shipped recording; both need numpy and matplotlib (Debian: python3-numpy,
# python3-matplotlib).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${AUDPROC_BUILD_ROOT:-$root/build}/docs
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DAUDPROC_BUILD_TESTS=OFF -DAUDPROC_BUILD_BENCH=OFF \
  -DAUDPROC_BUILD_TOOLS=OFF -DAUDPROC_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" --target audproc -j"${AUDPROC_JOBS:-$(nproc)}" >/dev/null
for py in python3 /usr/bin/python3; do
  if "$py" -c "import numpy, matplotlib" 2>/dev/null; then
    "$py" "$root/docs/make_plots.py" "$build/libaudproc.so" "$root/docs"
    AUDPROC_LIBRARY="$build/libaudproc.so" PYTHONPATH="$root/python" \
      "$py" "$root/python/examples/call_report.py" "$root/data/alice-16000hz-mono.wav" "$root/docs/call-report.png"
    exit 0
  fi
done
echo "make-plots: no python3 with numpy and matplotlib (apt-get install python3-numpy python3-matplotlib)" >&2
exit 1
