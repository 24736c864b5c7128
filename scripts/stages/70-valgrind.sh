#!/usr/bin/env bash
# x86-64 under valgrind's memcheck: the API-level tests (shorter soak and
# concurrency runs) and the probe, guard and dispatch tests, with no error and
# no leak allowed.  CTest runs every test program through valgrind.  The
# real-time test is left out: it replaces the heap functions, and so does
# valgrind.  Fair scheduling lets spinning threads (the dispatch's waiters)
# make progress under valgrind's one-thread-at-a-time execution.
source "$(dirname "$0")/../lib.sh"
command -v valgrind >/dev/null || { echo "valgrind is not installed"; exit 1; }
export AUDPROC_SOAK_FRAMES=${AUDPROC_SOAK_FRAMES:-40000}
export AUDPROC_LOAD_ROUNDS=${AUDPROC_LOAD_ROUNDS:-20}
# The converter's stop-band sweep measures filters, not memory: the other
# response tests drive the same code under memcheck in a fraction of the time.
export GTEST_FILTER=${GTEST_FILTER:--ResampleResponse.StopBandSweep}
memcheck="valgrind;--tool=memcheck;-q;--error-exitcode=99;--fair-sched=yes;--leak-check=full"
memcheck+=";--show-leak-kinds=definite,indirect,possible;--errors-for-leak-kinds=definite,indirect,possible"
audproc_configure valgrind -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAUDPROC_BUILD_BENCH=OFF \
  -DAUDPROC_BUILD_TOOLS=OFF -DAUDPROC_BUILD_EXAMPLES=OFF "-DCMAKE_CROSSCOMPILING_EMULATOR=$memcheck"
audproc_build valgrind
audproc_ctest valgrind -R "${AUDPROC_VALGRIND_TESTS:-^(api_|test_cpu_|test_dispatch)}" -E '^api_realtime'
