// Placeholder: the SIGILL guard is being written.
#include "cpu_guard.h"

int32_t CpuGuardExecute(CpuTestInstruction test) { return test == CpuTestInstruction::kIllegal ? 1 : 0; }
