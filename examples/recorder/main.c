/* A call recorder: one side of a telephone call arrives as 20 ms packets of
 * 8 kHz mono over a network that loses some, repeats some and delays some
 * (a few beyond the jitter buffer).  The recorder
 *
 *   - plays the packets out of a jitter buffer of 60 ms in sequence order,
 *     dropping duplicates and packets that come too late, and conceals every
 *     missing packet with a frame of zeros, which keeps the stream's time;
 *   - converts every frame to 16 kHz (mode 0);
 *   - measures each converted frame (mode 1): the call's level while speaking;
 *   - detects speech in each converted frame (mode 2), holding the last
 *     decision over a concealed frame instead of showing the detector zeros;
 *   - writes the speech, with a hangover of 200 ms, to a WAV file, and lists
 *     each stretch with its times in the call, corrected by the converter's
 *     group delay;
 *   - at the end flushes the converter, so the last speech is kept whole.
 *
 * The call is synthesised (a buzzing voice in talk spurts over a faint
 * background, integer arithmetic only, so every platform records the same
 * bytes).  Beside the recording the program runs the same call without loss,
 * and a detector that is shown the concealment frames, and prints what each
 * finds.  It exits with 0 when every call of the library and every write
 * succeeded, every talk spurt was recorded and the output rejoined the
 * lossless stream after every concealed frame within the converter's flush
 * span.
 *
 *   example_recorder [OUT.wav [DIGEST]]
 *
 * OUT.wav defaults to recorder.wav.  With DIGEST (eight hexadecimal digits),
 * the program also fails when the recording's digest differs, so a test can
 * hold every platform to the same bytes.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "audproc_util.h"

#define IN_RATE      8000
#define OUT_RATE     16000
#define FRAME_IN     160  /* 20 ms at 8 kHz */
#define FRAME_OUT    320  /* 20 ms at 16 kHz */
#define FRAMES       1000 /* a call of 20 s */
#define JITTER       3    /* packets are played 3 ticks (60 ms) after they are sent */
#define HANGOVER     10   /* frames of 20 ms kept after the last speech frame */
#define MAX_SPURTS   64
#define MAX_SEGMENTS 128

/* ------------------------------------------------------------------------ */
/* The call                                                                  */
/* ------------------------------------------------------------------------ */

static uint32_t lcg = 12345u;

/* A pseudo-random number from 0 to range - 1. */
static int32_t Draw(int32_t range) {
    lcg = lcg * 1664525u + 1013904223u;
    return (int32_t)((lcg >> 8) % (uint32_t)range);
}

typedef struct Spurt {
    long start, end; /* samples at 8 kHz */
} Spurt;

static int16_t call[FRAMES * FRAME_IN];
static Spurt spurts[MAX_SPURTS];
static int spurtCount;

/* Talk spurts of 0.8 to 3 s between pauses of 0.3 to 1.2 s, the call ending
 * in the middle of one; each spurt is syllables of 150 to 300 ms of a sawtooth
 * at 110 to 190 Hz, smoothed, under a rise of 30 ms and a fall of 50 ms, at a
 * loudness of its own. */
static void MakeCall(void) {
    const long total = (long)FRAMES * FRAME_IN;
    long at = 0, k;
    int32_t voice = 0, phase = 0;
    int i;
    for (k = 0; k < total; ++k)
        call[k] = (int16_t)(Draw(81) - 40); /* background at about -63 dBFS */
    while (spurtCount < MAX_SPURTS && at < total - IN_RATE) {
        spurts[spurtCount].start = at + (300 + Draw(900)) * (IN_RATE / 1000);
        spurts[spurtCount].end = spurts[spurtCount].start + (800 + Draw(2200)) * (IN_RATE / 1000);
        at = spurts[spurtCount++].end;
    }
    spurts[spurtCount - 1].end = total; /* the call ends while the talker speaks */
    for (i = 0; i < spurtCount; ++i) {
        const int32_t loudness = 4000 + Draw(8000);
        long s = spurts[i].start;
        while (s < spurts[i].end) {
            const long syllable = (150 + Draw(150)) * (IN_RATE / 1000), rise = 240, fall = 400;
            const int32_t step = (110 + Draw(80)) * 65536 / IN_RATE; /* pitch, in 1/65536 of a period */
            long j;
            for (j = 0; j < syllable && s + j < spurts[i].end; ++j) {
                const long env = j < rise              ? loudness * j / rise
                                 : j > syllable - fall ? loudness * (syllable - j) / fall
                                                       : loudness;
                phase = (phase + step) & 0xFFFF;
                voice += ((phase - 32768) - voice) / 4; /* a one-pole low pass */
                call[s + j] = (int16_t)(call[s + j] + voice * env / 32768);
            }
            s += syllable + (20 + Draw(40)) * (IN_RATE / 1000);
        }
    }
}

/* ------------------------------------------------------------------------ */
/* The network and the jitter buffer                                         */
/* ------------------------------------------------------------------------ */

typedef struct Arrival {
    int tick, seq;
} Arrival;

static Arrival arrivals[FRAMES * 2];
static int arrivalCount;
static int sentLost, sentDuplicated, sentDelayed;

/* Every packet is sent at the tick of its sequence number.  3 % are lost, 1 %
 * come 4 to 6 ticks late (beyond the jitter buffer), 6 % 1 or 2 ticks late
 * (behind later packets), and 2 % arrive twice. */
static void Network(void) {
    int seq, i, j;
    for (seq = 0; seq < FRAMES; ++seq) {
        const int32_t fate = Draw(100);
        int delay = 0;
        if (fate < 3) {
            ++sentLost;
            continue;
        }
        if (fate < 4)
            delay = 4 + Draw(3);
        else if (fate < 10)
            delay = 1 + Draw(2);
        if (delay > 0) ++sentDelayed;
        arrivals[arrivalCount].tick = seq + delay, arrivals[arrivalCount++].seq = seq;
        if (Draw(100) < 2) {
            ++sentDuplicated;
            arrivals[arrivalCount].tick = seq + delay + 1, arrivals[arrivalCount++].seq = seq;
        }
    }
    for (i = 1; i < arrivalCount; ++i) { /* in order of arrival (stable) */
        const Arrival a = arrivals[i];
        for (j = i; j > 0 && arrivals[j - 1].tick > a.tick; --j)
            arrivals[j] = arrivals[j - 1];
        arrivals[j] = a;
    }
}

/* ------------------------------------------------------------------------ */
/* The library                                                               */
/* ------------------------------------------------------------------------ */

static int Check(const char *what, int32_t status) {
    if (status != AUDPROC_OK) fprintf(stderr, "%s: 0x%08X, %s\n", what, (unsigned)status, audproc_strerror(status));
    return status == AUDPROC_OK;
}

static AudProcParams MakeParams(int32_t mode, int32_t frameBytes, int32_t inRate, int32_t outRate) {
    AudProcParams p;
    memset(&p, 0, sizeof p);
    p.mode = mode;
    p.frameBytes = frameBytes;
    p.inRate = inRate, p.inBits = 16, p.inChannels = 1;
    p.outRate = outRate, p.outBits = 16, p.outChannels = 1;
    return p;
}

/* The records of one AudProcess call at unity gains (result: the record of
 * mode 1 or 2, or NULL). */
static void Records(AudProcInput *input, AudProcOutput *output, void *in, void *out, void *result) {
    memset(input, 0, sizeof *input);
    memset(output, 0, sizeof *output);
    input->inBuffer = in, input->outBuffer = out;
    input->inGain = AUDPROC_GAIN_UNITY, input->outGain = AUDPROC_GAIN_UNITY;
    output->result = result;
}

/* One leg of processing: 8 -> 16 kHz, and the detector on the result. */
typedef struct Leg {
    AudProcInstance *converter, *detector;
    int32_t lastDecision;
} Leg;

static int OpenLeg(Leg *leg, const AudProcParams *convert, const AudProcParams *detect) {
    leg->lastDecision = 0;
    return Check("AudProcOpen (convert)", AudProcOpen(&leg->converter, convert)) &&
           Check("AudProcOpen (detect)", AudProcOpen(&leg->detector, detect));
}

static int Convert(Leg *leg, int16_t *in, int16_t *out) {
    AudProcInput input;
    AudProcOutput output;
    Records(&input, &output, in, out, NULL);
    return Check("AudProcess (convert)", AudProcess(leg->converter, &input, &output)) &&
           output.producedBytes == FRAME_OUT * 2;
}

/* The detector's decision on a converted frame; on a concealed one the last
 * decision holds and the detector is not called (hold == 1). */
static int Detect(Leg *leg, int16_t *frame, int hold) {
    AudProcInput input;
    AudProcOutput output;
    AudProcSpeechResult result;
    if (hold) return leg->lastDecision;
    memset(&result, 0, sizeof result);
    result.type = AUDPROC_RESULT_SPEECH;
    Records(&input, &output, frame, frame, &result); /* the output is never written in mode 2 */
    if (!Check("AudProcess (detect)", AudProcess(leg->detector, &input, &output))) return -1;
    leg->lastDecision = result.speech;
    return result.speech;
}

/* A detector's decision on a frame (-1 and *ok cleared on failure). */
static int Detect1(AudProcInstance *detector, int16_t *frame, int *ok) {
    Leg leg;
    int s;
    leg.detector = detector;
    s = Detect(&leg, frame, 0);
    if (s < 0) *ok = 0;
    return s;
}

/* The mean power of a frame (mode 1). */
static uint32_t Measure(AudProcInstance *meter, int16_t *frame, int *ok) {
    AudProcInput input;
    AudProcOutput output;
    AudProcLevelResult result;
    memset(&result, 0, sizeof result);
    result.type = AUDPROC_RESULT_LEVEL;
    Records(&input, &output, frame, frame, &result); /* the output is never written in mode 1 */
    if (!Check("AudProcess (level)", AudProcess(meter, &input, &output))) *ok = 0;
    return result.power;
}

static int CloseLeg(Leg *leg) {
    int ok = Check("AudProcClose", AudProcClose(leg->converter));
    return Check("AudProcClose", AudProcClose(leg->detector)) && ok;
}

/* ------------------------------------------------------------------------ */
/* The recording                                                             */
/* ------------------------------------------------------------------------ */

typedef struct Segment {
    long first, last; /* output samples at 16 kHz, first and one past the last */
} Segment;

static FILE *wav;
static long wavSamples;
static uint32_t digest = 2166136261u; /* FNV-1a of the samples written */
static int writeFailed;

static void Put32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)v, p[1] = (unsigned char)(v >> 8), p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

/* The 44-byte header of a 16 kHz mono 16-bit WAV file of `samples` samples. */
static int WriteWavHeader(long samples) {
    unsigned char h[44];
    memcpy(h, "RIFF", 4), Put32(h + 4, (uint32_t)(36 + 2 * samples)), memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16), Put32(h + 20, 1u | (1u << 16)), Put32(h + 24, OUT_RATE), Put32(h + 28, OUT_RATE * 2);
    Put32(h + 32, 2u | (16u << 16)), memcpy(h + 36, "data", 4), Put32(h + 40, (uint32_t)(2 * samples));
    return fseek(wav, 0, SEEK_SET) == 0 && fwrite(h, 1, sizeof h, wav) == sizeof h;
}

static void WriteSamples(const int16_t *samples, long count) {
    unsigned char bytes[2 * FRAME_OUT];
    long i, done = 0;
    while (done < count) {
        const long n = count - done < FRAME_OUT ? count - done : FRAME_OUT;
        for (i = 0; i < n; ++i) {
            const uint16_t v = (uint16_t)samples[done + i];
            bytes[2 * i] = (unsigned char)v, bytes[2 * i + 1] = (unsigned char)(v >> 8); /* little endian */
            digest = (digest ^ bytes[2 * i]) * 16777619u;
            digest = (digest ^ bytes[2 * i + 1]) * 16777619u;
        }
        if (fwrite(bytes, 2, (size_t)n, wav) != (size_t)n) writeFailed = 1;
        done += n;
    }
    wavSamples += count;
}

/* Milliseconds of call time of output sample k: (k - delay) / 16000 s. */
static double CallMs(long k, const AudProcConversion *c) {
    return ((double)k * c->delayDen - c->delayNum) * 1000.0 / ((double)c->delayDen * OUT_RATE);
}

/* The converted stream, kept to check the times against the call. */
static int16_t converted[FRAMES * FRAME_OUT];

/* The call at time t (in 8 kHz samples), by linear interpolation. */
static double CallAt(double t) {
    const long i = (long)floor(t);
    const double frac = t - (double)i;
    if (i < 0 || i + 1 >= (long)FRAMES * FRAME_IN) return 0;
    return call[i] * (1.0 - frac) + call[i + 1] * frac;
}

/* The shift, in 16 kHz samples, by which the converted stream best matches
 * the call when output sample k is taken as call time CallMs(k): 0 when the
 * times are right.  Searched within a quarter of the lowest pitch period
 * (+-20 samples), over the segments' samples. */
static int Misalignment(const Segment *segments, int count, const AudProcConversion *c) {
    int lag, best = 0, j;
    double bestScore = -1e300;
    for (lag = -20; lag <= 20; ++lag) {
        double score = 0;
        for (j = 0; j < count; ++j) {
            long k;
            for (k = segments[j].first; k < segments[j].last && k < (long)FRAMES * FRAME_OUT; ++k)
                score += converted[k] * CallAt((CallMs(k + lag, c)) * IN_RATE / 1000.0);
        }
        if (score > bestScore) bestScore = score, best = lag;
    }
    return best;
}

static double Dbfs(double power) { return 10.0 * log10((power + 1e-9) / 1073741824.0); }

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "recorder.wav";
    const char *expected = argc > 2 ? argv[2] : NULL;
    const AudProcParams convert = MakeParams(AUDPROC_MODE_CONVERT, FRAME_IN * 2, IN_RATE, OUT_RATE);
    const AudProcParams detect = MakeParams(AUDPROC_MODE_SPEECH, FRAME_OUT * 2, OUT_RATE, OUT_RATE);
    const AudProcParams level = MakeParams(AUDPROC_MODE_LEVEL, FRAME_OUT * 2, OUT_RATE, OUT_RATE);
    AudProcConversion conversion;
    AudProcInstance *meter = NULL;
    Leg recorder, lossless;
    AudProcInstance *shownZeros = NULL; /* a detector that sees every frame, concealment included */
    static int16_t packets[FRAMES][FRAME_IN];
    static int received[FRAMES];
    static int concealed[FRAMES];
    static int16_t out[FRAME_OUT], reference[FRAME_OUT];
    static Segment segments[MAX_SEGMENTS];
    int16_t in[FRAME_IN];
    int segmentCount = 0, inSegment = 0, hangover = 0, ok = 1;
    int tick, next = 0, f, s, i, lateCount = 0, dupCount = 0, reorderCount = 0, concealedCount = 0;
    int truthFrames = 0, foundRecorder = 0, foundLossless = 0, foundZeros = 0, newest = -1;
    long lastConcealedEnd = -1, k;
    double worstRejoinMs = 0, speechPower = 0, callPower = 0, loudest = 0;
    int speechPowerFrames = 0, callPowerFrames = 0, flushFrames;
    long flushedSamples = 0;
    double spurtMs = 0, heldMs = 0, recordedMs = 0;
    int misalignment;

    if (!audproc_conversion(IN_RATE, OUT_RATE, &conversion) || audproc_frame_is_continuous(&convert) != 1 ||
        audproc_frame_out_bytes(&convert) != (int32_t)sizeof out) {
        fprintf(stderr, "the helper does not know this conversion\n");
        return 1;
    }
    MakeCall();
    Network();
    wav = fopen(path, "wb");
    if (wav == NULL) {
        perror(path);
        return 1;
    }
    if (!WriteWavHeader(0) || !OpenLeg(&recorder, &convert, &detect) || !OpenLeg(&lossless, &convert, &detect) ||
        !Check("AudProcOpen (detect)", AudProcOpen(&shownZeros, &detect)) ||
        !Check("AudProcOpen (level)", AudProcOpen(&meter, &level))) {
        fclose(wav);
        remove(path);
        return 1;
    }

    for (tick = 0; ok && tick < FRAMES + JITTER; ++tick) {
        /* What arrives in this tick goes into the jitter buffer. */
        for (; next < arrivalCount && arrivals[next].tick == tick; ++next) {
            const int seq = arrivals[next].seq;
            if (received[seq]) {
                ++dupCount;
            } else if (seq <= tick - JITTER - 1) {
                ++lateCount; /* its frame has been played (concealed) already */
            } else {
                received[seq] = 1;
                memcpy(packets[seq], call + (long)seq * FRAME_IN, sizeof packets[seq]);
                if (seq < newest) ++reorderCount;
                if (seq > newest) newest = seq;
            }
        }
        /* The frame due now, or a frame of zeros in its place. */
        f = tick - JITTER;
        if (f < 0) continue;
        concealed[f] = !received[f];
        concealedCount += concealed[f];
        if (concealed[f])
            memset(in, 0, sizeof in);
        else
            memcpy(in, packets[f], sizeof in);
        ok = Convert(&recorder, in, out);
        memcpy(converted + (long)f * FRAME_OUT, out, sizeof out);
        s = ok ? Detect(&recorder, out, concealed[f]) : -1;
        ok = ok && s >= 0;

        /* The level meter sees the 16-bit form at 16 kHz, concealment aside. */
        if (ok && !concealed[f]) {
            const uint32_t power = Measure(meter, out, &ok);
            callPower += power, ++callPowerFrames;
            if (s == 1) {
                speechPower += power, ++speechPowerFrames;
                if (power > loudest) loudest = power;
            }
        }

        /* The recording: open a segment at speech, close it HANGOVER frames
         * after the last speech frame. */
        if (ok && s == 1) {
            if (!inSegment && segmentCount < MAX_SEGMENTS) {
                inSegment = 1;
                segments[segmentCount].first = (long)f * FRAME_OUT;
            }
            hangover = HANGOVER;
        } else if (inSegment && --hangover < 0) {
            inSegment = 0;
            segments[segmentCount++].last = (long)f * FRAME_OUT;
        }
        if (ok && inSegment) WriteSamples(out, FRAME_OUT);

        /* For comparison only: the same call without loss, and a detector
         * shown the concealment frames. */
        if (ok) {
            const int zeros = Detect1(shownZeros, out, &ok);
            int truth = 0, plain;
            memcpy(in, call + (long)f * FRAME_IN, sizeof in);
            ok = ok && Convert(&lossless, in, reference);
            plain = ok ? Detect(&lossless, reference, 0) : -1;
            ok = ok && plain >= 0;
            for (i = 0; i < spurtCount; ++i) {
                const long a = (long)f * FRAME_IN, b = a + FRAME_IN;
                const long overlap = (b < spurts[i].end ? b : spurts[i].end) -
                                     (a > spurts[i].start ? a : spurts[i].start);
                truth |= overlap >= FRAME_IN / 2;
            }
            truthFrames += truth;
            foundRecorder += truth && s == 1;
            foundLossless += truth && plain == 1;
            foundZeros += truth && zeros == 1;
            /* Where the recorder's output differs from the lossless one, how
             * long after the end of the last concealed frame? */
            if (concealed[f]) lastConcealedEnd = (long)(f + 1) * FRAME_OUT;
            for (k = 0; k < FRAME_OUT; ++k) {
                const long at = (long)f * FRAME_OUT + k;
                if (out[k] != reference[k] && lastConcealedEnd >= 0 && at >= lastConcealedEnd) {
                    const double ms = (at + 1 - lastConcealedEnd) * 1000.0 / OUT_RATE;
                    if (ms > worstRejoinMs) worstRejoinMs = ms;
                }
            }
        }
    }

    /* End of the call: flush the converter; its tail belongs to the open
     * segment, if any. */
    flushFrames = audproc_flush_frames(&convert);
    for (i = 0; ok && i < flushFrames; ++i) {
        AudProcInput input;
        AudProcOutput output;
        Records(&input, &output, in, out, NULL);
        ok = Check("audproc_flush_frame", audproc_flush_frame(recorder.converter, &input, &output));
        if (ok && inSegment) {
            long last = output.producedBytes / 2;
            while (last > 0 && out[last - 1] == 0) /* the zeros after the response */
                --last;
            WriteSamples(out, last);
            flushedSamples += last;
        }
    }
    if (inSegment) segments[segmentCount++].last = (long)FRAMES * FRAME_OUT + flushedSamples;

    ok = CloseLeg(&recorder) && ok;
    ok = CloseLeg(&lossless) && ok;
    ok = Check("AudProcClose", AudProcClose(shownZeros)) && ok;
    ok = Check("AudProcClose", AudProcClose(meter)) && ok;
    if (!WriteWavHeader(wavSamples)) writeFailed = 1;
    if (fclose(wav) != 0) writeFailed = 1;
    if (writeFailed) {
        fprintf(stderr, "%s: a write failed; the file is removed\n", path);
        remove(path);
        ok = 0;
    }
    if (!ok) return 1;

    /* What the recorder did. */
    printf("call of %d s: %d packets sent, %d lost, %d arrived twice, %d delayed (%d arrived behind later packets, "
           "%d too late to play)\n",
           FRAMES * FRAME_IN / IN_RATE, FRAMES, sentLost, sentDuplicated, sentDelayed, reorderCount, lateCount);
    printf("%d frames concealed with zeros; the 16 kHz output rejoined the lossless stream %.3f ms after each, at "
           "most (the flush span is %.3f ms)\n",
           concealedCount, worstRejoinMs, conversion.flushInstants * 1000.0 / IN_RATE);
    printf("speech frames found among the %d of the talk spurts: %d without loss, %d by the recorder (decision held "
           "over concealment), %d by a detector shown the concealment\n",
           truthFrames, foundLossless, foundRecorder, foundZeros);
    printf("level while speaking %.1f dBFS, loudest frame %.1f dBFS, whole call %.1f dBFS (mean power)\n",
           Dbfs(speechPowerFrames ? speechPower / speechPowerFrames : 0), Dbfs(loudest),
           Dbfs(callPowerFrames ? callPower / callPowerFrames : 0));
    printf("%d segments with a hangover of %d ms, in call time (the converter's group delay of %.3f ms taken "
           "out):\n",
           segmentCount, HANGOVER * 20, conversion.delayNum * 1000.0 / conversion.delayDen / OUT_RATE);
    for (i = 0; i < segmentCount; ++i)
        printf("  %2d  %8.3f s - %8.3f s\n", i + 1, CallMs(segments[i].first, &conversion) / 1000.0,
               CallMs(segments[i].last, &conversion) / 1000.0);
    printf("flush: %d configured frame(s) of zeros brought out %ld samples of the last segment's tail\n", flushFrames,
           flushedSamples);
    printf("%s: %ld samples at 16 kHz, digest %08lx\n", path, wavSamples, (unsigned long)digest);
    if (expected != NULL && strtoul(expected, NULL, 16) != digest) {
        printf("the digest differs from the expected %s\n", expected);
        ok = 0;
    }

    /* How much of the talk spurts' time the segments hold, and how much
     * else: every spurt must be in a segment, at least in part, and nearly
     * all of the spurts' time. */
    for (i = 0; i < spurtCount; ++i) {
        double spurt = 0;
        int j;
        for (j = 0; j < segmentCount; ++j) {
            const double a = CallMs(segments[j].first, &conversion), b = CallMs(segments[j].last, &conversion);
            const double from = a > spurts[i].start / 8.0 ? a : spurts[i].start / 8.0;
            const double to = b < spurts[i].end / 8.0 ? b : spurts[i].end / 8.0;
            if (to > from) spurt += to - from;
        }
        spurtMs += (spurts[i].end - spurts[i].start) / 8.0, heldMs += spurt;
        if (spurt == 0) {
            printf("talk spurt %.3f s - %.3f s was not recorded\n", spurts[i].start / 8000.0, spurts[i].end / 8000.0);
            ok = 0;
        }
    }
    for (i = 0; i < segmentCount; ++i)
        recordedMs += CallMs(segments[i].last, &conversion) - CallMs(segments[i].first, &conversion);
    misalignment = Misalignment(segments, segmentCount, &conversion);
    printf("the recording matches the call at the times given, shifted by %d samples at 16 kHz\n", misalignment);
    printf("the segments hold %.1f %% of the talk spurts' %.3f s, and %.3f s besides (hangover and onsets)\n",
           100.0 * heldMs / spurtMs, spurtMs / 1000.0, (recordedMs - heldMs) / 1000.0);
    if (misalignment != 0 || heldMs < 0.95 * spurtMs || worstRejoinMs > conversion.flushInstants * 1000.0 / IN_RATE)
        ok = 0;
    printf("%s\n", ok ? "every talk spurt was recorded" : "the recording is wrong");
    return ok ? 0 : 1;
}
