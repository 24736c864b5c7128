// Placeholder: the SSE2 mixing kernels are being written.
#include "mixer.h"

int32_t AudMixProc16Sse2(AudMixInstance *, const AudMixFrame *, void *) { return AUDMIX_ERR_COUNT16; }
int32_t AudMixProc32Sse2(AudMixInstance *, const AudMixFrame *, void *) { return AUDMIX_ERR_COUNT32; }
