// Placeholder: the CPU feature probe is being written.
#include "cpu_probe.h"

uint32_t CpuFeatureProbe() { return kCpuAlways; }
