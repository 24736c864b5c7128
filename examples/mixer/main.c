/* A minimal conference-mixer host: three participants, one 10 ms frame at
 * 16000 Hz.  The mixer writes the total and, for each participant, the mix of
 * the others (mix-minus); the host checks both against its own sums. */
#include <stdio.h>
#include <string.h>

#include "audproc.h"

#define PARTICIPANTS 3
#define COUNT        160 /* samples per participant in this frame */

int main(void) {
    static int16_t voice[PARTICIPANTS][COUNT], hears[PARTICIPANTS][COUNT], total[COUNT];
    AudMixInput in[PARTICIPANTS];
    AudMixOutput out[PARTICIPANTS], all;
    AudMixInput *inputs[AUDMIX_MAX_CHANNELS] = {0};
    AudMixOutput *outputs[AUDMIX_MAX_CHANNELS] = {0};
    AudMixFrame frame;
    AudMixInstance *mixer = NULL;
    int dummy = 0, p, k, errors = 0;
    int32_t status;

    for (p = 0; p < PARTICIPANTS; ++p) {
        for (k = 0; k < COUNT; ++k)
            voice[p][k] = (int16_t)((k * (p + 3) * 97) % 4001 - 2000);
        in[p].samples = voice[p];
        in[p].weight = p == 2 ? AUDMIX_WEIGHT_UNITY / 2 : AUDMIX_WEIGHT_UNITY; /* the third at half level */
        out[p].samples = hears[p];
        inputs[p] = &in[p];
        outputs[p] = &out[p];
    }
    all.samples = total;

    memset(&frame, 0, sizeof frame);
    frame.mode = AUDMIX_MODE_16; /* 16-bit, weighted */
    frame.inputs = inputs;
    frame.activeMask = (1u << PARTICIPANTS) - 1;
    frame.outputs = outputs;
    frame.total = &all;
    frame.count = COUNT;

    status = AudMixOpen(&mixer, &dummy); /* the parameters must exist but are not read */
    if (status == AUDPROC_OK) status = AudMixProcess(mixer, &frame, NULL);
    if (status != AUDPROC_OK) {
        fprintf(stderr, "mixer failed: 0x%08X\n", (unsigned)status);
        AudMixClose(mixer);
        return 1;
    }
    for (k = 0; k < COUNT; ++k) {
        int32_t sum = 0, term;
        for (p = 0; p < PARTICIPANTS; ++p)
            sum += (int32_t)in[p].weight * voice[p][k];
        errors += total[k] != (int16_t)(sum >> 8); /* no clipping at these levels */
        for (p = 0; p < PARTICIPANTS; ++p) {
            term = (int32_t)in[p].weight * voice[p][k];
            errors += hears[p][k] != (int16_t)((sum - term) >> 8);
        }
    }
    printf("sample 10: voices %d %d %d, total %d, each hears %d %d %d\n", voice[0][10], voice[1][10], voice[2][10],
           total[10], hears[0][10], hears[1][10], hears[2][10]);
    printf("%d samples differ from the host's own sums\n", errors);
    return AudMixClose(mixer) == AUDPROC_OK && errors == 0 ? 0 : 1;
}
