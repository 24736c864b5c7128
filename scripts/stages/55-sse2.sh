#!/usr/bin/env bash
# x86-64 with the dispatch capped at the SSE2 tier: the whole suite on the
# SSE2 kernels, so that on a machine with AVX2 every tier stays tested (the
# forced-generic stage 50 covers the generic one, the others the top tier).
source "$(dirname "$0")/../lib.sh"
audproc_build_and_test sse2 -DAUDPROC_FORCE_SSE2=ON -DAUDPROC_BUILD_BENCH=OFF
