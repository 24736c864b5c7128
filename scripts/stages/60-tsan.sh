#!/usr/bin/env bash
# x86-64 under ThreadSanitizer: the concurrent first opens, the once-guards
# and the SIGILL guard, and the rest of the suite, with no report allowed.
source "$(dirname "$0")/../lib.sh"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:second_deadlock_stack=1}
# The soak's length says nothing about races; keep it short here.
export AUDPROC_SOAK_FRAMES=${AUDPROC_SOAK_FRAMES:-50000}
audproc_build_and_test tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAUDPROC_SANITIZE=thread \
  -DAUDPROC_BUILD_BENCH=OFF -DAUDPROC_BUILD_TOOLS=OFF -DAUDPROC_BUILD_EXAMPLES=OFF
