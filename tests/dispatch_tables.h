// Comparisons of whole kernel tables, for the dispatch tests.
#pragma once

#include "dispatch.h"

namespace audtest {

inline bool SameTable(const AudProcKernelTable &a, const AudProcKernelTable &b) {
    return a.gainKernel == b.gainKernel && a.powerKernel == b.powerKernel && a.speechKernel == b.speechKernel;
}
inline bool SameTable(const AudMixKernelTable &a, const AudMixKernelTable &b) {
    return a.proc16 == b.proc16 && a.proc32 == b.proc32;
}

// What a dispatch that found SSE2 leaves in each table in this build.
inline const AudProcKernelTable &ProcTableWithSse2() {
    return AudDispatchKeepsGeneric() ? kAudProcGenericKernels : kAudProcSse2Kernels;
}
inline const AudMixKernelTable &MixTableWithSse2() {
    return AudDispatchKeepsGeneric() ? kAudMixGenericKernels : kAudMixSse2Kernels;
}

} // namespace audtest
