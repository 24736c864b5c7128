/* The C side of python/bench/bench.py: AudProcess on 20 ms frames of 48 kHz
 * stereo to 16 kHz mono, as a host calls it.
 *
 *   frame_loop FRAMES [KB]   prints the mean time of one call in ns
 *
 * With KB, KB kilobytes of other memory are written between the frames (as a
 * host does other work between them), and only the calls are timed.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "audproc.h"

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

int main(int argc, char **argv) {
    const long frames = argc > 1 ? atol(argv[1]) : 20000;
    const size_t junkBytes = argc > 2 ? (size_t)atol(argv[2]) * 1024 : 0;
    unsigned char *junk = junkBytes ? malloc(junkBytes) : NULL;
    AudProcParams p;
    memset(&p, 0, sizeof p);
    p.mode = AUDPROC_MODE_CONVERT;
    p.frameBytes = 960 * 4;
    p.inRate = 48000, p.inBits = 16, p.inChannels = 2;
    p.outRate = 16000, p.outBits = 16, p.outChannels = 1;
    AudProcInstance *h = NULL;
    if (AudProcOpen(&h, &p) != 0) return 1;
    static int16_t in[1920], out[320];
    uint32_t seed = 1;
    for (int i = 0; i < 1920; ++i) {
        seed = seed * 1664525u + 1013904223u;
        in[i] = (int16_t)(seed >> 20);
    }
    AudProcInput input;
    memset(&input, 0, sizeof input);
    input.inBuffer = in;
    input.outBuffer = out;
    input.inGain = AUDPROC_GAIN_UNITY;
    input.outGain = AUDPROC_GAIN_UNITY;
    AudProcOutput output;
    memset(&output, 0, sizeof output);
    double spent = 0;
    if (junk) {
        for (long k = 0; k < frames; ++k) {
            memset(junk, (int)k, junkBytes);
            const double start = now();
            if (AudProcess(h, &input, &output) != 0) return 1;
            spent += now() - start;
        }
    } else {
        const double start = now();
        for (long k = 0; k < frames; ++k)
            if (AudProcess(h, &input, &output) != 0) return 1;
        spent = now() - start;
    }
    printf("%.1f\n", spent / (double)frames);
    free(junk);
    return AudProcClose(h);
}
