#!/usr/bin/env bash
# The main job: builds the library and the audproc command line into
# build/demo and runs a small conference on the recordings shipped in data/
# (`audproc demo`), which prints who spoke how much and at what level and
# where each participant's mix-minus went.  On a fresh machine, run as root,
# it first installs what it lacks (cmake, make, g++, pkg-config, libsndfile,
# libsoxr, libebur128).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${AUDPROC_BUILD_ROOT:-$root/build}/demo
jobs=${AUDPROC_JOBS:-$(nproc)}

bash "$root/scripts/install-deps.sh" cmake make g++ pkg-config libsndfile1-dev libsoxr-dev libebur128-dev

mkdir -p "$build"
echo "demo: building the library and the audproc command line in ${build#"$root"/}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DAUDPROC_BUILD_TESTS=OFF -DAUDPROC_BUILD_BENCH=OFF \
  -DAUDPROC_BUILD_EXAMPLES=OFF >"$build/configure.log" 2>&1 || { tail -n 40 "$build/configure.log"; exit 1; }
cmake --build "$build" --target audproc_cli -j"$jobs" >"$build/build.log" 2>&1 \
  || { tail -n 40 "$build/build.log"; exit 1; }

cd "$root"
tool=${build#"$root"/}/tools/audproc/audproc
echo "demo: $tool demo ${build#"$root"/}/out"
echo
AUDPROC_DATA=$root/data "$tool" demo "${build#"$root"/}/out"
echo
echo "Try the other commands on the recordings, for example:"
echo "  $tool vad data/alice-16000hz-mono.wav"
echo "  $tool convert data/carol-44100hz-stereo.flac /tmp/carol.wav --rate 16000 --channels 1"
echo "  $tool convert --help      (what every conversion does to a signal)"
echo "  $tool --help"
