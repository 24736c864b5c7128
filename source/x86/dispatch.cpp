#include "dispatch.h"

#include "gain_level.h"
#include "mixer.h"
#include "speech_excit.h"

AudProcKernelTable AudProcKernels = {AudProcGainGeneric, AudProcPowerGeneric, SpeechExcitProcGeneric};
AudMixKernelTable AudMixKernels = {AudMixProc16Generic, AudMixProc32Generic};

// Placeholder until the CPU probe is wired in: the generic variants stay.
uint32_t AudProcDispatchInit() { return 0; }
uint32_t AudMixDispatchInit() { return 0; }
