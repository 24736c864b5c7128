/* The helper header as a C89 host includes it: this file is compiled with
 * -std=c89 -pedantic-errors and every warning an error, and checks a few of
 * the helper's answers at run time (exit status 0 when all hold). */
#include <stdio.h>
#include <string.h>

#include "audproc_util.h"

int main(void) {
    int failures = 0;
    failures += strcmp(audproc_strerror(AUDPROC_OK), "success") != 0;
    failures += strcmp(audproc_strerror(AUDPROC_ERR_GAIN), "mode 0: outGain, or inGain of 16-bit input, not 0..31") !=
                0;
    failures += strcmp(audproc_strerror(0x12345), "unknown code") != 0;
    {
        const AudProcParams p = {0, AUDPROC_MODE_CONVERT, 320, 8000, 16, 1, 16000, 16, 1};
        failures += audproc_frame_out_bytes(&p) != 640 || audproc_flush_frames(&p) != 1;
    }
    printf("%d of the helper's answers differ\n", failures);
    return failures == 0 ? 0 : 1;
}
