// Placeholder: the conference mixer is being written.
#include "mixer.h"
#include "export.h"

int32_t AudMixProc16Generic(AudMixInstance *, const AudMixFrame *, void *) { return AUDMIX_ERR_COUNT16; }
int32_t AudMixProc32Generic(AudMixInstance *, const AudMixFrame *, void *) { return AUDMIX_ERR_COUNT32; }

AUDPROC_ENTRY int32_t AudMixOpen(AudMixInstance **, const void *) { return AUDMIX_ERR_OPEN_ARG; }
AUDPROC_ENTRY int32_t AudMixProcess(AudMixInstance *, const AudMixFrame *, void *) { return AUDMIX_ERR_NULL_ARG; }
AUDPROC_ENTRY int32_t AudMixGetStatus(AudMixInstance *, void *) { return AUDMIX_ERR_STATUS_ARG; }
AUDPROC_ENTRY int32_t AudMixGetVersion(char *, int32_t, int32_t *) { return AUDMIX_ERR_VERSION_ARG; }
AUDPROC_ENTRY int32_t AudMixClose(AudMixInstance *) { return 0; }
