// Conference mixer front end: the five AudMix exports (mixer.cpp), which open
// an instance in an arena of its own and hand each frame to the kernel of its
// mode with the loops installed in AudMixKernels (dispatch.h).  The instance
// and the kernels are in mixer_kernels.h.
#pragma once

#include <cstdint>

#include "mixer_kernels.h"

constexpr int32_t kAudMixArenaBytes = 18696;
