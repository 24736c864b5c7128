#!/usr/bin/env bash
# libFuzzer targets (clang), each run for a bounded time, starting from the
# committed corpus of the target (fuzz/corpus/<name without fuzz_>).  That
# corpus is only read: new units go to the build tree's corpus-<target>, and
# crash files beside it.
source "$(dirname "$0")/../lib.sh"
seconds=${AUDPROC_FUZZ_SECONDS:-30}
CC=clang CXX=clang++ audproc_configure fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAUDPROC_BUILD_FUZZ=ON \
  -DAUDPROC_BUILD_TESTS=OFF -DAUDPROC_BUILD_BENCH=OFF -DAUDPROC_BUILD_TOOLS=OFF -DAUDPROC_BUILD_EXAMPLES=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
audproc_build fuzz
count=0
for target in "$AUDPROC_BUILD_ROOT"/fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$AUDPROC_BUILD_ROOT/fuzz/corpus-$name"
  seeds="$AUDPROC_ROOT/fuzz/corpus/${name#fuzz_}"
  mkdir -p "$corpus"
  dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  echo "fuzzing $name for ${seconds}s from $(find "${dirs[@]}" -type f | wc -l) inputs"
  # libFuzzer writes new units into the first directory only.
  log="$AUDPROC_BUILD_ROOT/fuzz/$name.log"
  "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$AUDPROC_BUILD_ROOT/fuzz/$name-" \
    "${dirs[@]}" 2>"$log" || { tail -n 60 "$log"; exit 1; }
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  echo "$name: ${runs:-?} executions, ${rate:-?} per second"
  count=$((count + 1))
done
echo "fuzz targets run: $count"
