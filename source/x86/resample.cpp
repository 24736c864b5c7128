// Placeholder: the sample-rate converter is being written.  Every pair of
// rates is refused as having no conversion.
#include "resample.h"

#include "audproc.h"

int32_t ResampleOpen(ResampleInstance **out, const ResampleParams *params, MemArena *arena) {
    if (out == nullptr || params == nullptr || arena == nullptr) return AUDPROC_RESAMPLE_ERR_ARG;
    return AUDPROC_RESAMPLE_ERR_RATIO;
}
int32_t ResampleClose(ResampleInstance *) { return 0; }
int32_t ResampleProcMono(ResampleInstance *, const ResampleBuffers *, int32_t *) { return AUDPROC_RESAMPLE_ERR_PROC_ARG; }
int32_t ResampleProcSt(ResampleInstance *, const ResampleBuffers *, int32_t *) { return AUDPROC_RESAMPLE_ERR_PROC_ARG; }
int32_t ResampleMaxOutput(const ResampleInstance *, int32_t) { return 0; }
