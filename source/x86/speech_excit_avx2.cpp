// Speech-excitation detector, AVX2 variant: only the power pass differs
// (sixteen samples per step, exact 64-bit sum), so decisions and state equal
// the generic variant's for every input.
#include "gain_level.h"
#include "speech_excit.h"

int32_t SpeechExcitProcAvx2(SpeechExcitInstance *instance, const int16_t *samples, uint32_t *power) {
    const int32_t n = instance->frameSamples; // 0 or less: no sample is read, the power is 0
    const uint32_t p = AudProcMeanPower(AudProcSumSquaresAvx2(samples, n), n);
    *power = p;
    return SpeechExcitDecide(instance, p);
}
