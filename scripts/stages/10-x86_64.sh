#!/usr/bin/env bash
# x86-64, gcc, optimised: every test, and the benchmarks and tools built.
source "$(dirname "$0")/../lib.sh"
audproc_build_and_test x86_64
