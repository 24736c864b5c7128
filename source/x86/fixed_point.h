// Fixed-point helpers shared by every module: one rule for each operation,
// well-defined on every compiler (no shift of a negative value, no signed
// overflow).
#pragma once

#include <cstdint>

// value >> shift, rounding toward minus infinity (an arithmetic shift), for
// 0 <= shift <= 31.  ~value is non-negative when value is negative, so both
// shifts are of non-negative values.
constexpr int32_t AudShiftRightFloor(int32_t value, int shift) {
    return value < 0 ? ~(~value >> shift) : value >> shift;
}

// Saturation to the signed 16-bit range.
constexpr int16_t AudSaturate16(int32_t value) {
    return static_cast<int16_t>(value > 32767 ? 32767 : (value < -32768 ? -32768 : value));
}

// Saturation of a 64-bit value to the signed 32-bit range.
constexpr int32_t AudSaturate32(int64_t value) {
    return static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : (value < INT32_MIN ? INT32_MIN : value));
}

// a + b modulo 2^32, as two's complement.
constexpr int32_t AudWrapAdd32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// a * b modulo 2^32, as two's complement.
constexpr int32_t AudWrapMul32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
