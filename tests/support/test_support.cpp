/*
 * Gives tests control over process-wide state: standard output, an environment variable and random
 * numbers. StdoutCapture points descriptor 1 at a temporary file and later puts the saved
 * descriptor back, and ArenaModeGuard saves and restores the variable in the same manner. Nested
 * captures or guards must therefore end in the reverse order of their creation.
 */
#include "test_support.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#define AUDTEST_DUP    _dup
#define AUDTEST_DUP2   _dup2
#define AUDTEST_CLOSE  _close
#define AUDTEST_FILENO _fileno
#else
#include <unistd.h>
#define AUDTEST_DUP    dup
#define AUDTEST_DUP2   dup2
#define AUDTEST_CLOSE  close
#define AUDTEST_FILENO fileno
#endif

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#endif
#ifndef RUNNING_ON_VALGRIND
// Without the valgrind header at build time, RunningOnValgrind() answers false even under
// valgrind.
#define RUNNING_ON_VALGRIND 0
#endif

namespace audtest {

bool RunningOnValgrind() { return RUNNING_ON_VALGRIND != 0; }

namespace {

#if defined(_WIN32)
// msvcrt's tmpfile() takes its names from the clock, so test programs run in
// parallel may pick the same name, and then one of them gets no file.  The
// process id and a counter make the name unique; the file goes at close.
std::FILE *CaptureFile() {
    static std::atomic<unsigned> counter{0};
    char dir[MAX_PATH];
    const DWORD length = GetTempPathA(sizeof dir, dir);
    if (length == 0 || length >= sizeof dir) return nullptr;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[MAX_PATH + 64];
        std::snprintf(name, sizeof name, "%saudtest-%lu-%u.tmp", dir, static_cast<unsigned long>(GetCurrentProcessId()),
                      counter++);
        const int fd = _open(name, _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) return _fdopen(fd, "w+b");
    }
    return nullptr;
}
#else
std::FILE *CaptureFile() { return std::tmpfile(); }
#endif

} // namespace

StdoutCapture::StdoutCapture() {
    // Text still buffered from before must go to the old target first, or it would land in the
    // capture.
    std::fflush(stdout);
    file_ = CaptureFile();
    if (file_ == nullptr) return;
    saved_ = AUDTEST_DUP(1);
    AUDTEST_DUP2(AUDTEST_FILENO(file_), 1);
}

StdoutCapture::~StdoutCapture() { Text(); }

std::string StdoutCapture::Text() {
    if (done_) return text_;
    done_ = true;
    if (file_ == nullptr) return text_;
    // Flushed while descriptor 1 still points at the file; after the switch the rest would escape
    // the capture.
    std::fflush(stdout);
    AUDTEST_DUP2(saved_, 1);
    AUDTEST_CLOSE(saved_);
    std::rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
        text_.append(buffer, n);
    std::fclose(file_);
    file_ = nullptr;
    return text_;
}

void SetEnv(const char *name, const char *value) {
#if defined(_WIN32)
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

static const char kModeVariable[] = "ZRT_VaruvOrazov_MODE";

ArenaModeGuard::ArenaModeGuard(const char *value) {
    // The old value is copied before SetEnv, which may invalidate what getenv returned.
    const char *old = std::getenv(kModeVariable);
    if (old) {
        hadOld_ = true;
        old_ = old;
    }
    SetEnv(kModeVariable, value);
}

ArenaModeGuard::~ArenaModeGuard() { SetEnv(kModeVariable, hadOld_ ? old_.c_str() : nullptr); }

std::mt19937 &Rng() {
    static std::mt19937 rng(20261222u);
    return rng;
}

std::vector<int16_t> Noise(size_t count, int32_t amplitude, uint32_t seed) {
    std::vector<int16_t> v(count);
    uint32_t x = seed;
    for (int16_t &s : v) {
        x = x * 1664525u + 1013904223u;
        // The low 8 bits are dropped because the low bits of such a generator repeat quickly. For
        // amplitude 3 the remainder modulo 7 is 0 to 6, shifted to -3 to 3; amplitude must lie in
        // 0 to 32767 for the result to fit.
        s = static_cast<int16_t>(static_cast<int32_t>((x >> 8) % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude);
    }
    return v;
}

} // namespace audtest
