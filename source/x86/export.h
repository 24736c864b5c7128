// Marks the eleven exported entry points.  Everything else in the library is
// hidden.  On i386 every entry realigns its stack, because hosts may call with
// only 4-byte alignment while the kernels keep 16-byte values on the stack.
#pragma once

#include "audproc.h"

#if defined(__i386__)
#define AUDPROC_ENTRY extern "C" AUDPROC_API __attribute__((force_align_arg_pointer))
#else
#define AUDPROC_ENTRY extern "C" AUDPROC_API
#endif
