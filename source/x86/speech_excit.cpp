// Placeholder: the speech-excitation detector is being written.
#include "speech_excit.h"

int32_t SpeechExcitOpen(SpeechExcitInstance **, int32_t, MemArena *) { return -1; }
int32_t SpeechExcitClose(SpeechExcitInstance *) { return -1; }
int32_t SpeechExcitDecide(SpeechExcitInstance *, uint32_t) { return 0; }
int32_t SpeechExcitProcGeneric(SpeechExcitInstance *, const int16_t *, uint32_t *power) { *power = 0; return 0; }
