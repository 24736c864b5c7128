#!/usr/bin/env bash
# Processors that really lack the vector features, under qemu's user-mode
# emulation: the API programs, the digest, and the probe, guard and dispatch
# tests, each on the tier the probe picks there.
#   - x86-64 on a Westmere (qemu-x86_64 -cpu Westmere: SSE4.2, no AVX): the
#     SSE2 tier runs; the AVX2 test instruction faults where the guard's and
#     the probe's tests run it themselves;
#   - x86-64 on a Haswell (qemu-x86_64 -cpu Haswell: AVX2, no AVX-512, as
#     most desktop processors): the AVX2 tier runs; the AVX-512 test
#     instruction faults where the guard's and the probe's tests run it;
#   - i386 on a Pentium II (qemu-i386 -cpu pentium2: MMX, no SSE at all),
#     tests built without SSE too: the generic tier runs, every conversion
#     included; every test instruction faults where the guard's and the
#     probe's tests run them.
# The probe of a first open tries only what CPUID reports, so it meets no
# fault on any (a Pentium II reports no SSE: its first opens install no
# guard, and the tests of the guard's handler against the host's skip there).
# The faulting path is the guard's own tests' (a ud2), natively too.
# (qemu's Pentium III model runs SSE2 code although its CPUID denies SSE2, so
# it would prove nothing.)  Installs qemu-user when it is missing (as root).
source "$(dirname "$0")/../lib.sh"
bash "$AUDPROC_ROOT/scripts/install-deps.sh" qemu-user
export AUDPROC_SOAK_FRAMES=${AUDPROC_SOAK_FRAMES:-300000}
# Left out everywhere: the converter's stop-band sweep measures filters, not
# processors (the other response tests drive the same code, at a quarter of
# the time under emulated x87); and the two random stresses of the SIGILL
# guard stay native (stages 10, 20): under qemu about one child in a thousand
# forked from a many-threaded process dies of a SIGSEGV of qemu's own (no
# guest core is written, unlike for every guest fault), and their thousands
# of forks take a minute of emulation; the guard's deterministic cases run
# here.
# Left out under qemu-i386 only: the guard's cases in which a thread other
# than the newest one takes a signal and a thread is made or joined after it.
# qemu-i386 (7.2) gives a thread that returns from a signal handler the
# thread pointer of the thread created last: after `std::thread t([] {});
# t.join(); raise(SIGUSR1);` with a handler that returns, pthread_self() of
# the main thread is the exited thread's, and the next std::thread's join
# fails with EDEADLK or its destructor terminates ("terminate called without
# an active exception").  Natively (stage 20) and under qemu-x86_64 the same
# lines leave pthread_self() alone; the cases pass there.
skip=ResampleResponse.StopBandSweep:HostSigill.ChildrenForkedDuringTheFirstOpensDieOfTheirOwnSigill:HostSigill.HandlersInstalledAtRandomMomentsOfTheFirstOpensStay
skip_i386=CpuGuard.OtherThreadsSigillsGoToTheHostWhileTheGuardRuns:CpuGuard.AHandlerInstalledAfterTheFaultStays
tests='^(api_|test_cpu_|test_dispatch)'
copies='^api_.*\.[a-z0-9]+$' # the API programs' runs on capped tiers: the probe's choice is the point here
off=(-DAUDPROC_BUILD_BENCH=OFF -DAUDPROC_BUILD_TOOLS=OFF -DAUDPROC_BUILD_EXAMPLES=OFF)

audproc_configure qemu-westmere "${off[@]}" "-DCMAKE_CROSSCOMPILING_EMULATOR=qemu-x86_64;-cpu;Westmere"
audproc_build qemu-westmere
GTEST_FILTER=${GTEST_FILTER:--$skip} audproc_ctest qemu-westmere -R "$tests" -E "$copies"

audproc_configure qemu-haswell "${off[@]}" "-DCMAKE_CROSSCOMPILING_EMULATOR=qemu-x86_64;-cpu;Haswell"
audproc_build qemu-haswell
GTEST_FILTER=${GTEST_FILTER:--$skip} audproc_ctest qemu-haswell -R "$tests" -E "$copies"

audproc_configure qemu-pentium2 -DAUDPROC_M32=ON -DAUDPROC_TESTS_WITHOUT_SSE=ON "${off[@]}" \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=qemu-i386;-cpu;pentium2"
audproc_build qemu-pentium2
GTEST_FILTER=${GTEST_FILTER:--$skip:$skip_i386} audproc_ctest qemu-pentium2 -R "$tests" -E "$copies"
