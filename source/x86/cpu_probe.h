// CPU feature probe: CPUID leaves 0 and 1 mapped to the library's feature bits,
// with the vector extensions confirmed by executing a test instruction under a
// guard (cpu_guard_posix.cpp / cpu_guard_win32.cpp).
#pragma once

#include <cstdint>

constexpr uint32_t kCpuMmx = 0x1;
constexpr uint32_t kCpuSseReported = 0x2;
constexpr uint32_t kCpuSse = 0x4;
constexpr uint32_t kCpuSse2 = 0x8;
constexpr uint32_t kCpuSse3 = 0x10;
constexpr uint32_t kCpuSsse3 = 0x20;
constexpr uint32_t kCpuTsc = 0x40;
constexpr uint32_t kCpuAlways = 0x80;
constexpr uint32_t kCpuSse41 = 0x100;
constexpr uint32_t kCpuSse42 = 0x200;

uint32_t CpuFeatureProbe();
