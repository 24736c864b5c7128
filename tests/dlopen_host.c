/* A host that knows the library only by its file name and the names of its
 * entry points: it loads it with dlopen, declares every record itself, field
 * by field as a host writes them from the documentation (no audproc.h), and
 * checks through them what a wrong record layout or calling convention would
 * break: every field read lands where it was written, every field written
 * comes back where it is read, and the reserved words stay untouched.
 *   dlopen_host PATH-OF-LIBAUDPROC */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef struct {
    uint32_t reserved;
    int32_t mode, frameBytes, inRate, inBits, inChannels, outRate, outBits, outChannels;
} Params;
typedef struct {
    uint32_t reserved;
    void *inBuffer, *outBuffer;
    int32_t inBufferBytes, outBufferBytes, inGain, outGain;
} Input;
typedef struct {
    uint32_t reserved;
    int32_t producedBytes;
    uint32_t reserved2;
    void *result;
} Output;
typedef struct {
    uint32_t reserved;
    int32_t type;
    uint32_t power;
} Level;
typedef struct {
    uint32_t reserved;
    int32_t type, speech;
    uint32_t power;
} Speech;
typedef struct {
    const void *samples;
    uint32_t weight;
} MixIn;
typedef struct {
    void *samples;
} MixOut;
typedef struct {
    uint32_t mode;
    MixIn **inputs;
    uint32_t activeMask;
    MixOut **outputs;
    MixOut *total;
    uint32_t count;
} MixFrame;

typedef int32_t (*OpenFn)(void **, const void *);
typedef int32_t (*TwoFn)(void *, void *);
typedef int32_t (*ThreeFn)(void *, void *, void *);
typedef int32_t (*VersionFn)(char *, int32_t, int32_t *);
typedef int32_t (*CloseFn)(void *);

static int failures;
#define CHECK(cond) ((cond) ? (void)0 : (void)(++failures, fprintf(stderr, "line %d: %s\n", __LINE__, #cond)))
#define SENTINEL    0xA5A5A5A5u

static void *Sym(void *lib, const char *name) {
    void *p = dlsym(lib, name);
    if (!p) {
        fprintf(stderr, "missing export %s\n", name);
        ++failures;
    }
    return p;
}

int main(int argc, char **argv) {
    void *lib = argc == 2 ? dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) : NULL;
    if (!lib) {
        fprintf(stderr, "usage: dlopen_host LIBRARY (%s)\n", dlerror());
        return 2;
    }
    OpenFn procOpen = (OpenFn)Sym(lib, "AudProcOpen"), mixOpen = (OpenFn)Sym(lib, "AudMixOpen");
    TwoFn setParams = (TwoFn)Sym(lib, "AudProcSetParams"), procStatus = (TwoFn)Sym(lib, "AudProcGetStatus");
    TwoFn mixStatus = (TwoFn)Sym(lib, "AudMixGetStatus");
    ThreeFn process = (ThreeFn)Sym(lib, "AudProcess"), mixProcess = (ThreeFn)Sym(lib, "AudMixProcess");
    VersionFn procVersion = (VersionFn)Sym(lib, "AudProcGetVersion"),
              mixVersion = (VersionFn)Sym(lib, "AudMixGetVersion");
    CloseFn procClose = (CloseFn)Sym(lib, "AudProcClose"), mixClose = (CloseFn)Sym(lib, "AudMixClose");
    if (failures) return 1;

    /* Version texts: length stored through the third argument. */
    char text[128];
    int32_t length = -1;
    CHECK(procVersion(text, 128, &length) == 0 && length == 80 && strlen(text) == 80);
    static const char prefix[] = "AudProcess Version: audio.audproc_v201.004, Compile time: ";
    CHECK(strncmp(text, prefix, sizeof prefix - 1) == 0 && strcmp(text + 78, ".\n") == 0);
    CHECK(mixVersion(text, 128, &length) == 0 && length == 73 && strlen(text) == 73);
    CHECK(procVersion(text, 127, &length) == 0x60000012 && mixVersion(text, 127, &length) == 0x08400005);

    /* Mode 1: the frame size, the result pointer, type and power fields. */
    void *proc = NULL;
    Params level = {.reserved = SENTINEL, .mode = 1, .frameBytes = 8, .inBits = 16, .inChannels = 1};
    int16_t four[4] = {3, -4, 5, -6};
    Level lr = {.reserved = SENTINEL, .type = 1, .power = SENTINEL};
    Output out = {.reserved = SENTINEL, .producedBytes = -7, .reserved2 = SENTINEL, .result = &lr};
    Input in = {.reserved = SENTINEL, .inBuffer = four, .outBuffer = four};
    CHECK(procOpen(&proc, &level) == 0 && proc != NULL);
    CHECK(process(proc, &in, &out) == 0 && lr.power == 21 && lr.reserved == SENTINEL);
    CHECK(out.reserved == SENTINEL && out.reserved2 == SENTINEL && out.producedBytes == -7);
    lr.type = 2;
    CHECK(process(proc, &in, &out) == 0x60000020);

    /* Reconfigured for mode 0, 16-bit stereo 16 kHz to 16-bit mono 8 kHz; the
     * status comes back field by field. */
    Params conv = {.reserved = SENTINEL,
                   .mode = 0,
                   .frameBytes = 640,
                   .inRate = 16000,
                   .inBits = 16,
                   .inChannels = 2,
                   .outRate = 8000,
                   .outBits = 16,
                   .outChannels = 1};
    Params status;
    memset(&status, 0x5A, sizeof status);
    CHECK(setParams(proc, &conv) == 0 && procStatus(proc, &status) == 0);
    CHECK(status.reserved == 0x5A5A5A5Au && status.mode == 0 && status.frameBytes == 640);
    CHECK(status.inRate == 16000 && status.inBits == 16 && status.inChannels == 2);
    CHECK(status.outRate == 8000 && status.outBits == 16 && status.outChannels == 1);
    /* Gains: index 31 refused for either field, so both fields are read. */
    int16_t frame[320], mono[200];
    for (int i = 0; i < 320; ++i)
        frame[i] = 1000;
    Input cin = {.reserved = SENTINEL, .inBuffer = frame, .outBuffer = mono, .inGain = 16, .outGain = 32};
    CHECK(process(proc, &cin, &out) == 0x60000025 && frame[0] == 1000);
    cin.outGain = 16;
    cin.inGain = -1;
    CHECK(process(proc, &cin, &out) == 0x60000025 && frame[0] == 1000);
    cin.inGain = 16;
    for (int f = 0; f < 3; ++f)
        CHECK(process(proc, &cin, &out) == 0 && out.producedBytes == 160);
    CHECK(mono[79] == 998); /* a steady 1000 through the 2:1 filter */
    /* The input gain works in place on the input frame, the output gain on the
     * output: muting the input shows which field is which. */
    cin.inGain = 0;
    CHECK(process(proc, &cin, &out) == 0 && frame[0] == 0 && frame[319] == 0);
    CHECK(procClose(proc) == 0 && procClose(NULL) == 0);

    /* Mode 2: the speech and power fields of a steady frame. */
    Params vad = {.reserved = SENTINEL, .mode = 2, .frameBytes = 320, .inBits = 16, .inChannels = 1};
    int16_t steady[160];
    for (int i = 0; i < 160; ++i)
        steady[i] = 100;
    Speech sr = {.reserved = SENTINEL, .type = 2, .speech = -1, .power = SENTINEL};
    Output vout = {.reserved = SENTINEL, .reserved2 = SENTINEL, .result = &sr};
    Input vin = {.reserved = SENTINEL, .inBuffer = steady, .outBuffer = steady};
    CHECK(procOpen(&proc, &vad) == 0 && process(proc, &vin, &vout) == 0);
    CHECK((sr.speech == 0 || sr.speech == 1) && sr.power == 10000 && sr.reserved == SENTINEL && procClose(proc) == 0);

    /* Mixer, mode 0 with weights in the low 16 bits and channels 0 and 5. */
    void *mixer = NULL;
    int dummy = 0;
    int16_t a[3] = {100, -200, 300}, b[3] = {10, 20, -30}, total[4], minusA[4], minusB[4];
    MixIn ia = {.samples = a, .weight = 0xFFFF0000u | 512}, ib = {.samples = b, .weight = 256};
    MixOut oa = {minusA}, ob = {minusB}, ot = {total};
    MixIn *ins[32] = {0};
    MixOut *outs[32] = {0};
    ins[0] = &ia;
    ins[5] = &ib;
    outs[0] = &oa;
    outs[5] = &ob;
    MixFrame mf = {.mode = 0, .inputs = ins, .activeMask = 1u | 1u << 5, .outputs = outs, .total = &ot, .count = 3};
    total[3] = minusA[3] = minusB[3] = 77;
    CHECK(mixOpen(&mixer, &dummy) == 0 && mixStatus(mixer, &dummy) == 0);
    CHECK(mixProcess(mixer, &mf, NULL) == 0);
    CHECK(total[0] == 210 && total[1] == -380 && total[2] == 570 && total[3] == 77);
    CHECK(minusA[0] == 10 && minusA[2] == -30 && minusB[1] == -400 && minusB[3] == 77);
    mf.count = 2305;
    CHECK(mixProcess(mixer, &mf, NULL) == 0x08400008);
    CHECK(mixClose(mixer) == 0 && mixClose(NULL) == 0);

    dlclose(lib);
    printf("dlopen host: %s\n", failures ? "FAILED" : "all checks passed");
    return failures ? 1 : 0;
}
