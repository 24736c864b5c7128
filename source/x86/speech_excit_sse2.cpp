// Placeholder: the SSE2 power pass of the detector is being written.
#include "speech_excit.h"

int32_t SpeechExcitProcSse2(SpeechExcitInstance *, const int16_t *, uint32_t *power) { *power = 0; return 0; }
