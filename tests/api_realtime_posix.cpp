// The per-frame calls allocate nothing, lock nothing and print nothing: this
// program replaces the heap, lock and output functions of the C library with
// counting wrappers, armed only around AudProcess and AudMixProcess, and runs
// frames of every mode (and the per-frame error paths) through them.
//
// Sanitizer builds bring heap wrappers of their own, so there the test is
// skipped; the other builds of the matrix run it.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "api_workload.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define AUDTEST_INTERPOSE 0
#else
#define AUDTEST_INTERPOSE 1
#endif

#if AUDTEST_INTERPOSE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

namespace {
// Both counters are process-wide, so a forbidden call from any thread counts while a window is
// armed. Their constant initialisation matters: malloc can be called before this file's dynamic
// initialisers run.
std::atomic<int> armed{0};
std::atomic<int> forbiddenCalls{0};
// Runs inside malloc and the lock functions themselves, so it must not allocate, lock or print;
// two relaxed atomic operations are all it uses.
inline void Note() {
    if (armed.load(std::memory_order_relaxed) != 0) forbiddenCalls.fetch_add(1, std::memory_order_relaxed);
}
// The C library's own function of that name.  Resolved on first use into a
// plain pointer (no function-local static: its guard may take a lock).
template <typename Fn> Fn Next(Fn &slot, const char *name) {
    // RTLD_NEXT skips this program's own definition; a plain lookup would find the wrapper again
    // and recurse without end. A first use may fall inside an armed window, where any allocation
    // or lock that dlsym makes through the wrappers counts too.
    if (slot == nullptr) slot = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    return slot;
}
// Declares `real` in the calling scope, so it can be used once per function, and each expansion
// has its own slot. The closing semicolon comes from the caller.
#define AUDTEST_REAL(type, name)                                                                                       \
    using Real_##name = type;                                                                                          \
    static Real_##name real_##name = nullptr; /* constant-initialised: no guard */                                     \
    Real_##name const real = Next(real_##name, #name)
} // namespace

extern "C" {
// The heap wrappers forward to these glibc entry points instead of using Next: dlsym may allocate,
// which would re-enter malloc before its slot was filled.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *block);

// A definition in the executable takes precedence over the shared C library's, so calls from other
// libraries arrive here as well, including those of the standard operator new.
void *malloc(size_t size) {
    Note();
    return __libc_malloc(size);
}
void *calloc(size_t count, size_t size) {
    Note();
    return __libc_calloc(count, size);
}
void *realloc(void *block, size_t size) {
    Note();
    return __libc_realloc(block, size);
}
void free(void *block) {
    Note();
    __libc_free(block);
}
void *aligned_alloc(size_t alignment, size_t size) {
    Note();
    return __libc_memalign(alignment, size);
}
void *memalign(size_t alignment, size_t size) {
    Note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void **out, size_t alignment, size_t size) {
    Note();
    void *block = __libc_memalign(alignment, size);
    // Failure is reported through the return value, not errno, and *out keeps its old value.
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}

int pthread_mutex_lock(pthread_mutex_t *mutex) {
    Note();
    AUDTEST_REAL(int (*)(pthread_mutex_t *), pthread_mutex_lock);
    return real(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t *mutex) {
    Note();
    AUDTEST_REAL(int (*)(pthread_mutex_t *), pthread_mutex_trylock);
    return real(mutex);
}
int pthread_rwlock_rdlock(pthread_rwlock_t *lock) {
    Note();
    AUDTEST_REAL(int (*)(pthread_rwlock_t *), pthread_rwlock_rdlock);
    return real(lock);
}
int pthread_rwlock_wrlock(pthread_rwlock_t *lock) {
    Note();
    AUDTEST_REAL(int (*)(pthread_rwlock_t *), pthread_rwlock_wrlock);
    return real(lock);
}
int pthread_spin_lock(pthread_spinlock_t *lock) {
    Note();
    AUDTEST_REAL(int (*)(pthread_spinlock_t *), pthread_spin_lock);
    return real(lock);
}
int sem_wait(sem_t *semaphore) {
    Note();
    AUDTEST_REAL(int (*)(sem_t *), sem_wait);
    return real(semaphore);
}

int vprintf(const char *format, va_list args) {
    Note();
    AUDTEST_REAL(int (*)(const char *, va_list), vprintf);
    return real(format, args);
}
// Variable arguments cannot be passed on to another variadic function, hence vprintf. The slot
// holds the library's vprintf, not the wrapper above, so one printf is noted once.
int printf(const char *format, ...) {
    Note();
    AUDTEST_REAL(int (*)(const char *, va_list), vprintf);
    va_list args;
    va_start(args, format);
    const int written = real(format, args);
    va_end(args);
    return written;
}
int puts(const char *text) {
    Note();
    AUDTEST_REAL(int (*)(const char *), puts);
    return real(text);
}
size_t fwrite(const void *data, size_t size, size_t count, FILE *stream) {
    Note();
    AUDTEST_REAL(size_t(*)(const void *, size_t, size_t, FILE *), fwrite);
    return real(data, size, count, stream);
}
ssize_t write(int fd, const void *data, size_t size) {
    Note();
    AUDTEST_REAL(ssize_t(*)(int, const void *, size_t), write);
    return real(fd, data, size);
}
} // extern "C"

namespace {

// Runs call with the wrappers armed and returns how many forbidden calls it made.
template <typename Call> int ForbiddenCallsOf(Call call) {
    // The count is cleared before arming and read after disarming, so each result covers one
    // window. Windows must not nest: an inner one would clear the outer count and disarm it.
    forbiddenCalls.store(0);
    armed.store(1);
    call();
    armed.store(0);
    return forbiddenCalls.load();
}

} // namespace

TEST(RealTime, TheWrappersSeeEveryKindOfCall) {
    // Without this the other test could pass vacuously.
    void *(*volatile allocate)(size_t) = malloc;
    // Calling through volatile pointers forces real calls; the compiler may otherwise remove a
    // malloc whose block is only freed.
    void (*volatile release)(void *) = free;
    // Exactly two, one malloc and one free, because the heap wrappers never go through dlsym. The
    // lock and print checks below accept more, since their first call may resolve a symbol.
    EXPECT_EQ(ForbiddenCallsOf([&] { release(allocate(100)); }), 2);
    std::mutex mutex;
    EXPECT_GE(ForbiddenCallsOf([&] { std::lock_guard<std::mutex> lock(mutex); }), 1);
    int (*volatile print)(const char *, ...) = printf;
    EXPECT_GE(ForbiddenCallsOf([&] { print("%s", ""); }), 1);
    // An empty window must give zero, or the zero expected by the other tests would be
    // unreachable.
    EXPECT_EQ(ForbiddenCallsOf([] {}), 0);
}

TEST(RealTime, PerFrameCallsAllocateLockAndPrintNothing) {
    constexpr int kRounds = 300;
    std::vector<audwork::ProcessorStream *> processors;
    for (const AudProcParams &params : audwork::ProcessorConfigs()) {
        processors.push_back(new audwork::ProcessorStream(params, 7));
        ASSERT_EQ(processors.back()->Open(), 0);
    }
    audwork::MixerStream mixer(11);
    ASSERT_EQ(mixer.Open(), 0);
    for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < processors.size(); ++i) {
            // Prepare stays outside the armed window, so only what Run does is counted.
            processors[i]->Prepare();
            int32_t status = -1;
            // The lambda is passed as its own type, not as a std::function, so the harness needs
            // no heap. The status is checked after disarming because gtest's reporting may
            // allocate.
            EXPECT_EQ(ForbiddenCallsOf([&] { status = processors[i]->Run(); }), 0) << "config " << i;
            EXPECT_EQ(status, 0) << "config " << i;
        }
        mixer.Prepare();
        int32_t status = -1;
        EXPECT_EQ(ForbiddenCallsOf([&] { status = mixer.Run(); }), 0) << "mixer round " << round;
        EXPECT_EQ(status, 0);
    }
    for (audwork::ProcessorStream *p : processors)
        delete p;
}

TEST(RealTime, RefusedFramesAllocateLockAndPrintNothing) {
    int16_t in[640] = {};
    int16_t out[2560] = {};
    AudProcInstance *gain = nullptr;
    // A frame of 320 bytes at 16 bits mono is 160 samples, well within both arrays.
    AudProcParams params = audwork::Params(0, 320, 8000, 16, 1, 8000, 16, 1);
    ASSERT_EQ(AudProcOpen(&gain, &params), 0);
    AudProcInstance *level = nullptr;
    params = audwork::Params(1, 320, 8000, 16, 1, 8000, 16, 1);
    ASSERT_EQ(AudProcOpen(&level, &params), 0);
    AudMixInstance *mixer = nullptr;
    static const int mixParams = 0;
    ASSERT_EQ(AudMixOpen(&mixer, &mixParams), 0);

    // Differs from `fine` only in its last value, 99 instead of 16, so that value alone causes the
    // refusal.
    AudProcInput badGain = {0, in, out, 0, 0, 16, 99};
    AudProcOutput output = {0, 0, 0, nullptr};
    AudProcLevelResult wrongType = {0, 2, 0};
    AudProcOutput wrongResult = {0, 0, 0, &wrongType};
    AudProcInput fine = {0, in, out, 0, 0, 16, 16};
    AudMixOutput total = {out};
    // One more than the largest count, the nearest value that must be refused. The next frame has
    // a count of 1, leaving its leading 2 as the reason for refusal.
    AudMixFrame tooLong = {0, nullptr, 0, nullptr, &total, AUDMIX_MAX_COUNT + 1};
    AudMixFrame badMode = {2, nullptr, 0, nullptr, &total, 1};
    // Results are stored inside the window and compared after it. They start at 0, the success
    // value, so a call that left no error code would fail the comparisons.
    int32_t codes[6] = {};
    EXPECT_EQ(ForbiddenCallsOf([&] {
                  codes[0] = AudProcess(gain, &badGain, &output);
                  codes[1] = AudProcess(level, &fine, &wrongResult);
                  codes[2] = AudProcess(nullptr, &fine, &output);
                  codes[3] = AudMixProcess(mixer, &tooLong, nullptr);
                  codes[4] = AudMixProcess(mixer, &badMode, nullptr);
                  codes[5] = AudMixProcess(nullptr, &badMode, nullptr);
              }),
              0);
    // The codes prove that each call took its intended error path; a count of zero alone would not
    // show that.
    EXPECT_EQ(codes[0], static_cast<int32_t>(AUDPROC_ERR_GAIN));
    EXPECT_EQ(codes[1], static_cast<int32_t>(AUDPROC_ERR_LEVEL_TYPE));
    EXPECT_EQ(codes[2], static_cast<int32_t>(AUDPROC_ERR_NULL_ARG));
    EXPECT_EQ(codes[3], static_cast<int32_t>(AUDMIX_ERR_COUNT16));
    EXPECT_EQ(codes[4], static_cast<int32_t>(AUDMIX_ERR_MODE));
    // This call has two faults, a null instance and a bad mode; the expected code shows that the
    // instance is checked first.
    EXPECT_EQ(codes[5], static_cast<int32_t>(AUDMIX_ERR_NULL_ARG));
    // Refused frames leave the instances open, and closing them must still succeed.
    EXPECT_EQ(AudProcClose(gain), 0);
    EXPECT_EQ(AudProcClose(level), 0);
    EXPECT_EQ(AudMixClose(mixer), 0);
}

#else

TEST(RealTime, NeedsTheHeapOfTheCLibrary) { GTEST_SKIP() << "sanitizer builds replace the heap functions"; }

#endif
