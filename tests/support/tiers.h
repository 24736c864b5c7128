// The kernel tiers as the build lists them (cmake/AudprocTiers.cmake), for
// the tests' own expectations of the dispatch: which tiers this processor can
// run (the compiler's CPU check of each tier's flags, not the library's
// probe), and which tier the library may install at most (the build's cap and
// the environment variable AUDPROC_MAX_TIER, read here independently of the
// library).
#pragma once

#include <cstdint>
#include <vector>

namespace audtest {

struct BuildTier {
    const char *name; // "generic", "sse2", ...: the row names of the dispatch, in order
    bool runsHere;    // this processor runs code built with the tier's flags
};

// Every tier, lowest first.
const std::vector<BuildTier> &BuildTiers();

// The index of the tier of that name, or -1.
int32_t BuildTierNamed(const char *name);

// The highest tier the library may install in this process: the build's cap,
// lowered by AUDPROC_MAX_TIER where that names a tier.
int32_t TierCap();

// The tier the dispatch must install on this processor: the highest tier it
// can run, at most TierCap().
int32_t TierHere();

} // namespace audtest
