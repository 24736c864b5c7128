/* The library's own answers for the Python tests: one instance driven
 * through the public header, frame by frame, from records on standard input.
 *
 *   harness proc MODE FRAMEBYTES INRATE INBITS INCHANNELS OUTRATE OUTBITS
 *                OUTCHANNELS OUTBYTES RESETEVERY
 *       in:  per frame int32 inGain, int32 outGain, FRAMEBYTES bytes
 *       out: int32 open code; per frame int32 code, int32 a, int32 b and
 *            the bytes written: mode 0 a = producedBytes and that many
 *            bytes, mode 1 a = power, mode 2 a = speech, b = power, mode 3
 *            a = producedBytes and four planes of it; after every RESETEVERY
 *            frames AudProcSetParams with the same record (its code follows)
 *   harness mix MODE CHANNELS COUNT WEIGHT...
 *       in:  per frame CHANNELS x COUNT samples (int16 mode 0, int32 mode 1)
 *       out: int32 code, then the total and each mix-minus, COUNT samples each
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "audproc.h"

static void put32(int32_t v) {
    if (fwrite(&v, sizeof v, 1, stdout) != 1) exit(2);
}

static int get(void *dst, size_t bytes) { return bytes == 0 || fread(dst, 1, bytes, stdin) == bytes; }

static int proc(char **argv) {
    AudProcParams p;
    memset(&p, 0, sizeof p);
    p.mode = atoi(argv[0]);
    p.frameBytes = atoi(argv[1]);
    p.inRate = atoi(argv[2]);
    p.inBits = atoi(argv[3]);
    p.inChannels = atoi(argv[4]);
    p.outRate = atoi(argv[5]);
    p.outBits = atoi(argv[6]);
    p.outChannels = atoi(argv[7]);
    const int32_t outBytes = atoi(argv[8]);
    const long resetEvery = atol(argv[9]);
    AudProcInstance *h = NULL;
    const int32_t code = AudProcOpen(&h, &p);
    put32(code);
    if (code != 0) return 0;
    const size_t inSize = p.frameBytes > 0 ? (size_t)p.frameBytes : 1;
    const size_t outSize = outBytes > 0 ? (size_t)outBytes : 1;
    uint32_t *in = malloc(inSize + 4), *out = malloc(outSize + 4);
    if (!in || !out) return 2;
    long frames = 0;
    int32_t gains[2];
    while (get(gains, sizeof gains) && get(in, (size_t)p.frameBytes)) {
        AudProcLevelResult level = {0, AUDPROC_RESULT_LEVEL, 0};
        AudProcSpeechResult speech = {0, AUDPROC_RESULT_SPEECH, 0, 0};
        AudProcInput input;
        memset(&input, 0, sizeof input);
        input.inBuffer = in;
        input.outBuffer = out;
        input.inBufferBytes = p.frameBytes;
        input.outBufferBytes = outBytes;
        input.inGain = gains[0];
        input.outGain = gains[1];
        AudProcOutput output;
        memset(&output, 0, sizeof output);
        output.producedBytes = -1;
        output.result = p.mode == AUDPROC_MODE_LEVEL ? (void *)&level : (void *)&speech;
        const int32_t rc = AudProcess(h, &input, &output);
        put32(rc);
        int32_t a = output.producedBytes, b = 0;
        size_t written = 0;
        if (p.mode == AUDPROC_MODE_LEVEL) a = (int32_t)level.power;
        if (p.mode == AUDPROC_MODE_SPEECH) a = speech.speech, b = (int32_t)speech.power;
        if (rc == 0 && p.mode == AUDPROC_MODE_CONVERT) written = (size_t)output.producedBytes;
        if (rc == 0 && p.mode == AUDPROC_MODE_SPLIT) written = 4 * (size_t)output.producedBytes;
        put32(a);
        put32(b);
        if (written && fwrite(out, 1, written, stdout) != written) return 2;
        if (resetEvery > 0 && ++frames % resetEvery == 0) put32(AudProcSetParams(h, &p));
    }
    free(in);
    free(out);
    return AudProcClose(h) == 0 ? 0 : 3;
}

static int mix(int argc, char **argv) {
    const uint32_t mode = (uint32_t)atoi(argv[0]);
    const int channels = atoi(argv[1]);
    const uint32_t count = (uint32_t)atol(argv[2]);
    if (channels < 1 || channels > AUDMIX_MAX_CHANNELS || argc < 3 + channels) return 2;
    const size_t width = mode == AUDMIX_MODE_32 ? 4 : 2;
    AudMixInput inputs[AUDMIX_MAX_CHANNELS];
    AudMixOutput outputs[AUDMIX_MAX_CHANNELS + 1];
    AudMixInput *inPtrs[AUDMIX_MAX_CHANNELS] = {0};
    AudMixOutput *outPtrs[AUDMIX_MAX_CHANNELS] = {0};
    uint8_t *in = malloc((size_t)channels * count * width + 4);
    uint8_t *out = malloc((size_t)(channels + 1) * count * width + 4);
    if (!in || !out) return 2;
    for (int c = 0; c < channels; ++c) {
        inputs[c].samples = in + (size_t)c * count * width;
        inputs[c].weight = (uint32_t)atol(argv[3 + c]);
        inPtrs[c] = &inputs[c];
        outPtrs[c] = &outputs[c + 1];
    }
    for (int c = 0; c <= channels; ++c)
        outputs[c].samples = out + (size_t)c * count * width;
    AudMixFrame frame = {mode,    inPtrs,      channels == 32 ? 0xFFFFFFFFu : (1u << channels) - 1,
                         outPtrs, &outputs[0], count};
    AudMixInstance *m = NULL;
    int anything = 0;
    if (AudMixOpen(&m, &anything) != 0) return 2;
    const size_t inBytes = (size_t)channels * count * width, outBytes = (size_t)(channels + 1) * count * width;
    while (get(in, inBytes)) {
        memset(out, 0, outBytes);
        const int32_t rc = AudMixProcess(m, &frame, NULL);
        put32(rc);
        if (rc == 0 && fwrite(out, 1, outBytes, stdout) != outBytes) return 2;
        if (inBytes == 0) break;
    }
    free(in);
    free(out);
    return AudMixClose(m) == 0 ? 0 : 3;
}

int main(int argc, char **argv) {
    if (argc >= 12 && strcmp(argv[1], "proc") == 0) return proc(argv + 2);
    if (argc >= 5 && strcmp(argv[1], "mix") == 0) return mix(argc - 2, argv + 2);
    fprintf(stderr, "usage: harness proc MODE FRAMEBYTES INRATE INBITS INCHANNELS OUTRATE OUTBITS OUTCHANNELS "
                    "OUTBYTES RESETEVERY | harness mix MODE CHANNELS COUNT WEIGHT...\n");
    return 2;
}
