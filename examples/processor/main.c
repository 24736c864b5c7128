/* A minimal processor host: 20 ms frames of a 440 Hz tone, 16-bit stereo at
 * 48000 Hz, converted to 16-bit mono at 16000 Hz (mode 0), then measured by a
 * second instance (mode 1).  Exits with 0 when every call succeeded. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "audproc.h"

#define IN_RATE        48000
#define OUT_RATE       16000
#define FRAME_INSTANTS (IN_RATE / 50) /* 20 ms */

static int check(const char *call, int32_t status) {
    if (status != AUDPROC_OK) fprintf(stderr, "%s failed: 0x%08X\n", call, (unsigned)status);
    return status == AUDPROC_OK;
}

int main(void) {
    static int16_t in[FRAME_INSTANTS * 2], out[FRAME_INSTANTS];
    AudProcParams convert, level;
    AudProcInstance *converter = NULL, *meter = NULL;
    char version[AUDPROC_VERSION_SIZE];
    int32_t length = 0;
    int frame, i, ok;

    if (!check("AudProcGetVersion", AudProcGetVersion(version, sizeof version, &length))) return 1;
    printf("%s", version);

    memset(&convert, 0, sizeof convert); /* reserved words are never read */
    convert.mode = AUDPROC_MODE_CONVERT;
    convert.frameBytes = sizeof in;
    convert.inRate = IN_RATE, convert.inBits = 16, convert.inChannels = 2;
    convert.outRate = OUT_RATE, convert.outBits = 16, convert.outChannels = 1;
    memset(&level, 0, sizeof level);
    level.mode = AUDPROC_MODE_LEVEL;
    level.frameBytes = (int32_t)(FRAME_INSTANTS / 3 * sizeof out[0]);
    level.inBits = 16, level.inChannels = 1;

    ok = check("AudProcOpen", AudProcOpen(&converter, &convert)) && check("AudProcOpen", AudProcOpen(&meter, &level));
    for (frame = 0; ok && frame < 10; ++frame) {
        AudProcInput input;
        AudProcOutput output;
        AudProcLevelResult power;
        for (i = 0; i < FRAME_INSTANTS; ++i) { /* the same tone on both sides */
            double t = (double)(frame * FRAME_INSTANTS + i) / IN_RATE;
            in[2 * i] = in[2 * i + 1] = (int16_t)lrint(10000.0 * sin(2.0 * 3.14159265358979 * 440.0 * t));
        }
        memset(&input, 0, sizeof input);
        memset(&output, 0, sizeof output);
        input.inBuffer = in; /* the input gain scales it in place */
        input.outBuffer = out;
        input.inGain = AUDPROC_GAIN_UNITY; /* 0 dB */
        input.outGain = AUDPROC_GAIN_UNITY;
        ok = check("AudProcess (convert)", AudProcess(converter, &input, &output));
        if (!ok) break;

        memset(&power, 0, sizeof power);
        power.type = AUDPROC_RESULT_LEVEL;
        input.inBuffer = out; /* the 320 converted samples */
        output.result = &power;
        ok = output.producedBytes == level.frameBytes &&
             check("AudProcess (level)", AudProcess(meter, &input, &output));
        if (ok)
            printf("frame %d: %d bytes at %d Hz, mean power %u (%.1f dBFS)\n", frame, (int)level.frameBytes, OUT_RATE,
                   (unsigned)power.power, 10.0 * log10((power.power + 1e-9) / 1073741824.0));
    }
    ok = check("AudProcClose", AudProcClose(converter)) && ok;
    ok = check("AudProcClose", AudProcClose(meter)) && ok;
    return ok ? 0 : 1;
}
