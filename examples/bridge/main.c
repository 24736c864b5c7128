/* A conference bridge: N participants at mixed rates and channel counts, in
 * ticks of 20 ms.  Every tick each participant's frame is converted to 48 kHz
 * mono (one mode-0 processor per leg), the mixer forms the total and every
 * participant's mix-minus in one call, and each mix-minus is converted back to
 * the participant's rate and layout (a second processor per leg; 44.1 kHz is
 * an input rate only, so that leg hears 48 kHz).
 *
 * Every participant "speaks" a tone of its own frequency.  At the end the
 * bridge measures each return over its last second: every participant must
 * hear every other one and not themself.  It prints its CPU time per tick and
 * how many participants one core could carry at that cost.
 *
 *   example_bridge [N]     N participants, 2..32 (default 6)
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "audproc.h"

#define MIX_RATE       48000
#define TICK_MS        20
#define MIX_COUNT      (MIX_RATE / 1000 * TICK_MS) /* 960 samples per tick */
#define TICKS          150                         /* 3 s */
#define MEASURED_TICKS 50                          /* the last second */
#define MAX_INSTANTS   960                         /* the most sampling instants of one tick at any rate */

typedef struct Leg {
    int32_t rate, channels; /* what the participant sends */
    int32_t backRate;       /* what it hears */
    double frequency;       /* its tone */
    AudProcInstance *up, *down;
    int16_t capture[MAX_INSTANTS * 2];
    int16_t at48k[MIX_COUNT];
    int16_t minus[MIX_COUNT];
    int16_t playback[MAX_INSTANTS * 2];
    double *heard; /* channel 0 of the last MEASURED_TICKS ticks of playback */
    long heardCount;
    long phase; /* instants sent so far */
} Leg;

static const int32_t kRates[] = {8000, 16000, 32000, 44100, 48000, 48000};
static const int32_t kChannels[] = {1, 1, 2, 2, 1, 2};

static int32_t InstantsPerTick(int32_t rate) { return rate == 44100 ? 882 : rate / 1000 * TICK_MS; }

static int32_t OpenProcessor(AudProcInstance **out, int32_t inRate, int32_t inChannels, int32_t outRate,
                             int32_t outChannels) {
    AudProcParams p;
    memset(&p, 0, sizeof p);
    p.mode = AUDPROC_MODE_CONVERT;
    p.frameBytes = InstantsPerTick(inRate) * inChannels * 2;
    p.inRate = inRate;
    p.inBits = 16;
    p.inChannels = inChannels;
    p.outRate = outRate;
    p.outBits = 16;
    p.outChannels = outChannels;
    return AudProcOpen(out, &p);
}

/* One frame through a mode-0 processor at unity gains; returns producedBytes or -1. */
static int32_t Convert(AudProcInstance *processor, int16_t *in, int16_t *out) {
    AudProcInput input;
    AudProcOutput output;
    int32_t status;
    memset(&input, 0, sizeof input);
    memset(&output, 0, sizeof output);
    input.inBuffer = in;
    input.outBuffer = out;
    input.inGain = AUDPROC_GAIN_UNITY;
    input.outGain = AUDPROC_GAIN_UNITY;
    status = AudProcess(processor, &input, &output);
    if (status != AUDPROC_OK) {
        fprintf(stderr, "AudProcess failed: 0x%08X\n", (unsigned)status);
        return -1;
    }
    return output.producedBytes;
}

/* Every participant speaks at this amplitude: low enough that the total of
 * all tones stays clear of clipping. */
static int amplitude = 2000;

/* Level of one frequency in a signal, in dB relative to a sine of the
 * speaking amplitude (Goertzel over a whole number of periods). */
static double LevelDb(const double *x, long n, int32_t rate, double frequency) {
    const double w = 2.0 * 3.14159265358979323846 * frequency / rate, c = 2.0 * cos(w);
    double s1 = 0, s2 = 0, power;
    long k;
    for (k = 0; k < n; ++k) {
        const double s0 = x[k] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 10.0 * log10(power / ((double)n * n / 4.0 * amplitude * amplitude) + 1e-30);
}

int main(int argc, char **argv) {
    int n = argc > 1 ? atoi(argv[1]) : 6;
    Leg *legs;
    AudMixInstance *mixer = NULL;
    AudMixInput in[AUDMIX_MAX_CHANNELS];
    AudMixOutput out[AUDMIX_MAX_CHANNELS], all;
    AudMixInput *inputs[AUDMIX_MAX_CHANNELS] = {0};
    AudMixOutput *outputs[AUDMIX_MAX_CHANNELS] = {0};
    static int16_t total[MIX_COUNT];
    AudMixFrame frame;
    int dummy = 0, p, q, tick, failures = 0;
    clock_t start, used = 0;
    double perTick;

    if (n < 2 || n > AUDMIX_MAX_CHANNELS) {
        fprintf(stderr, "usage: example_bridge [N], N from 2 to %d\n", AUDMIX_MAX_CHANNELS);
        return 2;
    }
    if (n > 12) amplitude = 24000 / n;
    legs = (Leg *)calloc((size_t)n, sizeof *legs);
    if (legs == NULL) return 1;
    if (AudMixOpen(&mixer, &dummy) != AUDPROC_OK) return 1; /* the parameter must exist; it is not read */
    for (p = 0; p < n; ++p) {
        Leg *leg = &legs[p];
        leg->rate = kRates[p % 6];
        leg->channels = kChannels[p % 6];
        leg->backRate = leg->rate == 44100 ? 48000 : leg->rate;
        leg->frequency = 250.0 + 100.0 * p; /* whole hertz, below 3.4 kHz for 30 participants */
        leg->heard = (double *)calloc((size_t)MEASURED_TICKS * MAX_INSTANTS, sizeof(double));
        if (leg->heard == NULL || OpenProcessor(&leg->up, leg->rate, leg->channels, MIX_RATE, 1) != AUDPROC_OK ||
            OpenProcessor(&leg->down, MIX_RATE, 1, leg->backRate, leg->channels) != AUDPROC_OK) {
            fprintf(stderr, "participant %d: cannot open its processors\n", p);
            return 1;
        }
        in[p].samples = leg->at48k;
        in[p].weight = AUDMIX_WEIGHT_UNITY;
        out[p].samples = leg->minus;
        inputs[p] = &in[p];
        outputs[p] = &out[p];
    }
    all.samples = total;
    memset(&frame, 0, sizeof frame);
    frame.mode = AUDMIX_MODE_16;
    frame.inputs = inputs;
    frame.activeMask = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
    frame.outputs = outputs;
    frame.total = &all;
    frame.count = MIX_COUNT;

    for (tick = 0; tick < TICKS; ++tick) {
        /* The participants speak. */
        for (p = 0; p < n; ++p) {
            Leg *leg = &legs[p];
            const int32_t instants = InstantsPerTick(leg->rate);
            int32_t i, ch;
            for (i = 0; i < instants; ++i, ++leg->phase) {
                const double t = (double)leg->phase / leg->rate;
                const int16_t s = (int16_t)lrint(amplitude * sin(2.0 * 3.14159265358979323846 * leg->frequency * t));
                for (ch = 0; ch < leg->channels; ++ch)
                    leg->capture[i * leg->channels + ch] = s;
            }
        }
        /* The bridge's work: the part that is timed. */
        start = clock();
        for (p = 0; p < n; ++p) {
            if (Convert(legs[p].up, legs[p].capture, legs[p].at48k) != MIX_COUNT * 2) return 1;
        }
        if (AudMixProcess(mixer, &frame, NULL) != AUDPROC_OK) return 1;
        for (p = 0; p < n; ++p) {
            Leg *leg = &legs[p];
            const int32_t bytes = Convert(leg->down, leg->minus, leg->playback);
            int32_t i;
            if (bytes != InstantsPerTick(leg->backRate) * leg->channels * 2) return 1;
            if (tick >= TICKS - MEASURED_TICKS) {
                for (i = 0; i < bytes / 2 / leg->channels; ++i)
                    leg->heard[leg->heardCount++] = leg->playback[i * leg->channels];
            }
        }
        used += clock() - start;
    }

    /* Who hears whom, in dB against a participant's own sending level. */
    printf("participant  rate/ch   hears (dB per participant)\n");
    for (p = 0; p < n; ++p) {
        Leg *leg = &legs[p];
        printf("%3d %6d/%d -> %5d:", p, (int)leg->rate, (int)leg->channels, (int)leg->backRate);
        for (q = 0; q < n; ++q) {
            const double db = LevelDb(leg->heard, leg->heardCount, leg->backRate, legs[q].frequency);
            const int ok = q == p ? db < -50.0 : fabs(db) < 1.0;
            if (!ok) ++failures;
            printf(" %6.1f%s", db < -99.9 ? -99.9 : db, ok ? "" : "!");
        }
        printf("\n");
    }
    perTick = (double)used / CLOCKS_PER_SEC / TICKS;
    printf("%d participants, %d ticks of %d ms: %.1f us of CPU per tick, %.0f participants per core\n", n, TICKS,
           TICK_MS, perTick * 1e6, perTick > 0 ? n * (TICK_MS / 1000.0) / perTick : 0.0);
    printf("%s\n", failures == 0 ? "every participant hears every other one and not themself"
                                 : "some participant hears the wrong voices");

    for (p = 0; p < n; ++p) {
        if (AudProcClose(legs[p].up) != AUDPROC_OK || AudProcClose(legs[p].down) != AUDPROC_OK) ++failures;
        free(legs[p].heard);
    }
    if (AudMixClose(mixer) != AUDPROC_OK) ++failures;
    free(legs);
    return failures == 0 ? 0 : 1;
}
