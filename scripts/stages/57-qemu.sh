#!/usr/bin/env bash
# Processors that really lack the vector features, under qemu's user-mode
# emulation: the API programs, the digest, and the probe, guard and dispatch
# tests, each on the tier the probe picks there.
#   - x86-64 on a Westmere (qemu-x86_64 -cpu Westmere: SSE4.2, no AVX): the
#     AVX2 test instruction faults, the SSE2 tier runs;
#   - i386 on a Pentium II (qemu-i386 -cpu pentium2: MMX, no SSE at all),
#     tests built without SSE too: every test instruction faults, the generic
#     tier runs, every conversion included.
# (qemu's Pentium III model runs SSE2 code although its CPUID denies SSE2, so
# it would prove nothing.)  Installs qemu-user when it is missing (as root).
source "$(dirname "$0")/../lib.sh"
bash "$AUDPROC_ROOT/scripts/install-deps.sh" qemu-user
export AUDPROC_SOAK_FRAMES=${AUDPROC_SOAK_FRAMES:-300000}
# Two cases left out: qemu-i386 aborts one case of the guard even for a plain
# i386 build on its default processor (it passes natively in stage 20 and
# under qemu-x86_64), its emulation of a SIGILL raised in one thread while
# another changes the handler; and the converter's stop-band sweep measures
# filters, not processors (the other response tests drive the same code, at a
# quarter of the time under emulated x87).  The two random stresses of the
# SIGILL guard stay native (stages 10, 20): under qemu about one child in a
# thousand forked from a many-threaded process dies of a SIGSEGV of qemu's own
# (no guest core is written, unlike for every guest fault), and their
# thousands of forks take a minute of emulation; the guard's deterministic
# cases run here.
export GTEST_FILTER=${GTEST_FILTER:--CpuGuard.OtherThreadsSigillsGoToTheHostWhileTheGuardRuns:ResampleResponse.StopBandSweep:HostSigill.ChildrenForkedDuringTheFirstOpensDieOfTheirOwnSigill:HostSigill.HandlersInstalledAtRandomMomentsOfTheFirstOpensStay}
tests='^(api_|test_cpu_|test_dispatch)'
copies='^api_.*\.[a-z0-9]+$' # the API programs' runs on capped tiers: the probe's choice is the point here
off=(-DAUDPROC_BUILD_BENCH=OFF -DAUDPROC_BUILD_TOOLS=OFF -DAUDPROC_BUILD_EXAMPLES=OFF)

audproc_configure qemu-westmere "${off[@]}" "-DCMAKE_CROSSCOMPILING_EMULATOR=qemu-x86_64;-cpu;Westmere"
audproc_build qemu-westmere
audproc_ctest qemu-westmere -R "$tests" -E "$copies"

audproc_configure qemu-pentium2 -DAUDPROC_M32=ON -DAUDPROC_TESTS_WITHOUT_SSE=ON "${off[@]}" \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=qemu-i386;-cpu;pentium2"
audproc_build qemu-pentium2
audproc_ctest qemu-pentium2 -R "$tests" -E "$copies"
