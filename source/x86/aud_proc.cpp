// Placeholder: the processor front end is being written.
#include "aud_proc.h"
#include "export.h"

AUDPROC_ENTRY int32_t AudProcOpen(AudProcInstance **, const AudProcParams *) { return AUDPROC_ERR_OPEN_ARG; }
AUDPROC_ENTRY int32_t AudProcSetParams(AudProcInstance *, const AudProcParams *) { return AUDPROC_ERR_NULL_ARG; }
AUDPROC_ENTRY int32_t AudProcess(AudProcInstance *, const AudProcInput *, AudProcOutput *) { return AUDPROC_ERR_NULL_ARG; }
AUDPROC_ENTRY int32_t AudProcGetStatus(AudProcInstance *, AudProcStatus *) { return AUDPROC_ERR_STATUS_ARG; }
AUDPROC_ENTRY int32_t AudProcGetVersion(char *, int32_t, int32_t *) { return AUDPROC_ERR_VERSION_ARG; }
AUDPROC_ENTRY int32_t AudProcClose(AudProcInstance *) { return 0; }
