#!/usr/bin/env bash
# x86-64 under ThreadSanitizer, with no report allowed: every test program
# that starts threads (the concurrent first opens, the once-guards, the SIGILL
# guard against other threads' signals) and the dispatch tests.  Programs
# without threads have nothing to race and are left to the other stages.
source "$(dirname "$0")/../lib.sh"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:second_deadlock_stack=1}
audproc_configure tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAUDPROC_SANITIZE=thread \
  -DAUDPROC_BUILD_BENCH=OFF -DAUDPROC_BUILD_TOOLS=OFF -DAUDPROC_BUILD_EXAMPLES=OFF
audproc_build tsan
threaded=$(grep -l -E 'std::thread|pthread_create' "$AUDPROC_ROOT"/tests/*.cpp | xargs -n1 basename | sed 's/\.cpp$//' \
  | paste -sd'|')
audproc_ctest tsan -R "^(${threaded:+$threaded|}test_dispatch.*)\$"
