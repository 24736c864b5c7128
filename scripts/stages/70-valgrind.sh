#!/usr/bin/env bash
# Under valgrind's memcheck: the API-level tests (shorter soak and
# concurrency runs) and the probe, guard and dispatch tests, with no error and
# no leak allowed.  CTest runs every test program through valgrind.  The
# real-time test is left out: it replaces the heap functions, and so does
# valgrind.  Fair scheduling lets spinning threads (the dispatch's waiters)
# make progress under valgrind's one-thread-at-a-time execution.
#   70-valgrind.sh        x86-64 (build tree "valgrind")
#   70-valgrind.sh i386   -m32 (build tree "valgrind-i386"; stage 71 runs it);
#                         valgrind needs the i386 C library's symbols
#                         (libc6-dbg:i386) to check a 32-bit program.
source "$(dirname "$0")/../lib.sh"
command -v valgrind >/dev/null || { echo "valgrind is not installed"; exit 1; }
target=${1:-x86_64}
# valgrind executes no AVX-512 instruction: the programs run capped at the
# AVX2 tier (valgrind's CPUID hides AVX-512 as well, so the probe would
# refuse it anyway; the cap keeps it so with a valgrind that passes it on).
export AUDPROC_MAX_TIER=${AUDPROC_MAX_TIER:-avx2}
export AUDPROC_SOAK_FRAMES=${AUDPROC_SOAK_FRAMES:-40000}
export AUDPROC_LOAD_ROUNDS=${AUDPROC_LOAD_ROUNDS:-20}
export AUDPROC_SEQUENCE_CALLS=${AUDPROC_SEQUENCE_CALLS:-5000}
# The converter's stop-band sweep measures filters, not memory: the other
# response tests drive the same code under memcheck in a fraction of the time.
export GTEST_FILTER=${GTEST_FILTER:--ResampleResponse.StopBandSweep}
memcheck="valgrind;--tool=memcheck;-q;--error-exitcode=99;--fair-sched=yes;--leak-check=full"
memcheck+=";--show-leak-kinds=definite,indirect,possible;--errors-for-leak-kinds=definite,indirect,possible"
name=valgrind
extra=()
if [ "$target" = i386 ]; then
  dpkg -s libc6-dbg:i386 >/dev/null 2>&1 || { echo "libc6-dbg:i386 is not installed"; exit 1; }
  name=valgrind-i386
  extra=(-DAUDPROC_M32=ON)
  # The digest program runs about three times slower under memcheck on i386
  # than on x86-64: it compares the first part of its sequence only.
  export AUDPROC_DIGEST_CALLS=${AUDPROC_DIGEST_CALLS:-4000}
fi
audproc_configure "$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAUDPROC_BUILD_BENCH=OFF \
  -DAUDPROC_BUILD_TOOLS=OFF -DAUDPROC_BUILD_EXAMPLES=OFF "${extra[@]}" "-DCMAKE_CROSSCOMPILING_EMULATOR=$memcheck"
audproc_build "$name"
audproc_ctest "$name" -R "${AUDPROC_VALGRIND_TESTS:-^(api_|test_cpu_|test_dispatch)}" -E '^api_realtime'
