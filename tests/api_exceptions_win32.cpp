// The DLL's first opens beside a host's own exception handling on Windows:
// threads open both families at once while the host has a vectored handler
// installed, and another thread of the host adds a vectored handler and sets
// its unhandled-exception filter in the middle of the probes.  Afterwards
// every handler of the host is in place and reached, and none of them has
// seen an illegal-instruction exception of the probe.
//
// The first opens happen once per process: each trial is this program run
// again (AUDTEST_EXCEPTIONS_TRIAL in its environment), which makes its trial
// and exits with 0 when all went well.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audproc.h"

namespace {

constexpr DWORD kHostCode = 0xE0A0D002u;
constexpr int kTrials = 12;
std::atomic<int> illegalSeen{0};
std::atomic<int> firstSeen{0};
std::atomic<int> addedSeen{0};

// Installed before the opens, first in the chain: counts what it sees and
// lets every exception go on.
LONG CALLBACK HostFirst(EXCEPTION_POINTERS *info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    if (code == EXCEPTION_ILLEGAL_INSTRUCTION) ++illegalSeen;
    if (code == kHostCode) ++firstSeen;
    return EXCEPTION_CONTINUE_SEARCH;
}

// Added during the opens, last in the chain: continues after the host's own
// software exception.
LONG CALLBACK HostAdded(EXCEPTION_POINTERS *info) {
    if (info->ExceptionRecord->ExceptionCode != kHostCode) return EXCEPTION_CONTINUE_SEARCH;
    ++addedSeen;
    return EXCEPTION_CONTINUE_EXECUTION;
}

LONG WINAPI HostFilter(EXCEPTION_POINTERS *) { return EXCEPTION_CONTINUE_SEARCH; }

int OpenUseClose(bool processor) {
    if (processor) {
        AudProcParams params = {0, 1, 320, 8000, 16, 1, 8000, 16, 1}; // mode 1: mean power
        AudProcInstance *instance = nullptr;
        if (AudProcOpen(&instance, &params) != 0) return 1;
        int16_t in[160];
        for (int i = 0; i < 160; ++i)
            in[i] = static_cast<int16_t>(i % 2 == 0 ? 1000 : -1000);
        int16_t out[160] = {};
        AudProcLevelResult level = {0, 1, 0};
        AudProcInput input = {0, in, out, 0, 0, 16, 16};
        AudProcOutput output = {0, -1, 0, &level};
        const int32_t code = AudProcess(instance, &input, &output);
        return AudProcClose(instance) == 0 && code == 0 && level.power != 0 ? 0 : 2;
    }
    static const int params = 0;
    AudMixInstance *mixer = nullptr;
    if (AudMixOpen(&mixer, &params) != 0) return 1;
    int16_t samples[8] = {100, 200, 300, 400, 500, 600, 700, 800};
    int16_t own[8] = {};
    int16_t total[8] = {};
    AudMixInput input = {samples, 256};
    AudMixOutput output = {own};
    AudMixOutput totalOut = {total};
    AudMixInput *inputs[AUDMIX_MAX_CHANNELS] = {&input};
    AudMixOutput *outputs[AUDMIX_MAX_CHANNELS] = {&output};
    AudMixFrame frame = {0, inputs, 1u, outputs, &totalOut, 8};
    const int32_t code = AudMixProcess(mixer, &frame, nullptr);
    return AudMixClose(mixer) == 0 && code == 0 && total[7] == 800 ? 0 : 2;
}

// One trial: 8 threads open both families at once; the host adds its
// handler and filter after `delay` spins.  The exit code names what failed.
int Trial(unsigned delay) {
    void *first = AddVectoredExceptionHandler(1, HostFirst);
    if (first == nullptr) return 10;
    std::atomic<int> go{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            while (go.load() == 0) {
            }
            if (OpenUseClose(i % 2 == 0) != 0) ++failed;
        });
    }
    void *added = nullptr;
    std::thread host([&] {
        while (go.load() == 0) {
        }
        for (volatile unsigned spin = 0; spin < delay; ++spin) {
        }
        added = AddVectoredExceptionHandler(0, HostAdded);
        SetUnhandledExceptionFilter(HostFilter);
    });
    go.store(1);
    for (std::thread &t : threads)
        t.join();
    host.join();
    if (failed.load() != 0) return 11;
    if (added == nullptr) return 12;
    RaiseException(kHostCode, 0, 0, nullptr);
    if (firstSeen.load() != 1) return 13; // the handler installed before the opens is gone
    if (addedSeen.load() != 1) return 14; // the handler added during the opens is gone
    if (SetUnhandledExceptionFilter(nullptr) != HostFilter) return 15;
    if (illegalSeen.load() != 0) return 16; // a probe's fault reached the host
    RemoveVectoredExceptionHandler(added);
    RemoveVectoredExceptionHandler(first);
    return 0;
}

} // namespace

TEST(HostExceptions, FirstOpensBesideTheHostsHandlers) {
    if (const char *trial = std::getenv("AUDTEST_EXCEPTIONS_TRIAL")) {
        std::fflush(stdout);
        ExitProcess(static_cast<UINT>(Trial(static_cast<unsigned>(std::strtoul(trial, nullptr, 10)))));
    }
    char self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
    for (int trial = 0; trial < kTrials; ++trial) {
        // The probes begin after the opens have made their memory; the
        // host's threads reach them at varied moments.
        const unsigned delay = static_cast<unsigned>(trial) * 4000u;
        char value[32];
        std::snprintf(value, sizeof value, "%u", delay);
        ASSERT_TRUE(SetEnvironmentVariableA("AUDTEST_EXCEPTIONS_TRIAL", value));
        char command[MAX_PATH + 64];
        std::snprintf(command, sizeof command, "\"%s\" --gtest_filter=HostExceptions.*", self);
        // The trial's own test output goes nowhere.
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE nowhere = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = nowhere;
        startup.hStdError = nowhere;
        PROCESS_INFORMATION process = {};
        const BOOL started = CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                            &process);
        if (nowhere != INVALID_HANDLE_VALUE) CloseHandle(nowhere);
        SetEnvironmentVariableA("AUDTEST_EXCEPTIONS_TRIAL", nullptr);
        ASSERT_TRUE(started) << "trial " << trial;
        WaitForSingleObject(process.hProcess, 60000);
        DWORD code = 99;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        EXPECT_EQ(code, 0u) << "trial " << trial
                            << " (13/14: a host handler was lost, 15: the host's filter, 16: "
                               "the host saw a probe's fault)";
    }
}
