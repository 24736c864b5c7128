#include "layout_convert.h"

#include "fixed_point.h"

namespace {

// The 16-bit sample in the upper half of a 32-bit slot.
inline int32_t SlotSample(int32_t slot) { return AudShiftRightFloor(slot, 16); }

// A 16-bit sample as a slot with a zero lower half.
inline int32_t SampleSlot(int32_t sample) { return sample * 65536; }

// Halves of two channels added: always within -32768..32766, no saturation.
inline int16_t HalfSum(int32_t left, int32_t right) {
    return static_cast<int16_t>(AudShiftRightFloor(left, 1) + AudShiftRightFloor(right, 1));
}

} // namespace

void MonoToStereo16(const int16_t *src, int16_t *dst, int32_t bytes) {
    const int32_t n = AudShiftRightFloor(bytes, 1);
    for (int32_t i = 0; i < n; ++i) {
        dst[2 * i] = src[i];
        dst[2 * i + 1] = src[i];
    }
}

void StereoToMono16(const int16_t *src, int16_t *dst, int32_t bytes) {
    const int32_t n = AudShiftRightFloor(bytes, 2);
    for (int32_t i = 0; i < n; ++i)
        dst[i] = HalfSum(src[2 * i], src[2 * i + 1]);
}

void Stereo16ToSlot32(const int16_t *src, int32_t *dst, int32_t bytes) {
    const int32_t n = AudShiftRightFloor(bytes, 2);
    for (int32_t i = 0; i < n; ++i) {
        dst[2 * i] = SampleSlot(src[2 * i]);
        dst[2 * i + 1] = SampleSlot(src[2 * i + 1]);
    }
}

void Slot32ToStereo16(const int32_t *src, int16_t *dst, int32_t bytes) {
    const int32_t n = AudShiftRightFloor(bytes, 3);
    for (int32_t i = 0; i < n; ++i) {
        dst[2 * i] = static_cast<int16_t>(SlotSample(src[2 * i]));
        dst[2 * i + 1] = static_cast<int16_t>(SlotSample(src[2 * i + 1]));
    }
}

void Mono16ToSlot32(const int16_t *src, int32_t *dst, int32_t bytes) {
    const int32_t n = AudShiftRightFloor(bytes, 1);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t slot = SampleSlot(src[i]);
        dst[2 * i] = slot;
        dst[2 * i + 1] = slot;
    }
}

void Slot32ToMono16(const int32_t *src, int16_t *dst, int32_t bytes) {
    const int32_t n = AudShiftRightFloor(bytes, 3);
    for (int32_t i = 0; i < n; ++i)
        dst[i] = HalfSum(SlotSample(src[2 * i]), SlotSample(src[2 * i + 1]));
}

// A negative frame never fits a buffer and is refused with the size code, so
// nothing is read or written for it.
int32_t QuadSplit(int32_t frameBytes, const AudProcInput *input, AudProcOutput *output) {
    if (frameBytes > input->inBufferBytes || frameBytes > input->outBufferBytes || frameBytes < 0) {
        return AUDPROC_ERR_SPLIT_SIZE;
    }
    if ((frameBytes & 7) != 0) return AUDPROC_ERR_SPLIT_MULTIPLE;
    const int32_t n = frameBytes >> 3;
    const int16_t *in = static_cast<const int16_t *>(input->inBuffer);
    int16_t *out = static_cast<int16_t *>(input->outBuffer);
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t k = 0; k < 4; ++k)
            out[k * n + i] = in[4 * i + k];
    }
    output->producedBytes = 2 * n;
    return 0;
}
