#!/usr/bin/env bash
# i386 (-m32): generic code without SSE, SSE2 twins with -msse2, stack
# realigned at every entry.
source "$(dirname "$0")/../lib.sh"
audproc_build_and_test i386 -DAUDPROC_M32=ON -DAUDPROC_BUILD_BENCH=OFF
