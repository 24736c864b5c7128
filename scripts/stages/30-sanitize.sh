#!/usr/bin/env bash
# x86-64 under AddressSanitizer and UndefinedBehaviorSanitizer.
source "$(dirname "$0")/../lib.sh"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
audproc_build_and_test sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAUDPROC_SANITIZE=address,undefined \
  -DAUDPROC_BUILD_BENCH=OFF
