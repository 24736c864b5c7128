#!/usr/bin/env bash
# i386 (-m32) with the dispatch kept on the generic kernels: the whole suite
# must pass with either kind of kernel in the tables, and these are the
# kernels a processor without SSE2 would run (the converter's filter kernels
# are generic too).
source "$(dirname "$0")/../lib.sh"
audproc_build_and_test generic -DAUDPROC_M32=ON -DAUDPROC_FORCE_GENERIC=ON -DAUDPROC_BUILD_BENCH=OFF
