/*
 * Ranks kernel tiers by their position in a list built once on first use, and limits the highest
 * one that runs here by the cap to give the tier that tests expect.
 */
#include "tiers.h"

#include <cstdlib>
#include <cstring>

#include "audtest_tiers.h"

namespace audtest {

const std::vector<BuildTier> &BuildTiers() {
    static const std::vector<BuildTier> tiers = [] {
        __builtin_cpu_init();
        std::vector<BuildTier> list;
#define AUDTEST_TIER(name, runs) list.push_back({name, static_cast<bool>(runs)});
        AUDTEST_TIERS(AUDTEST_TIER)
#undef AUDTEST_TIER
        return list;
    }();
    return tiers;
}

int32_t BuildTierNamed(const char *name) {
    const std::vector<BuildTier> &tiers = BuildTiers();
    for (size_t t = 0; t < tiers.size(); ++t) {
        if (name != nullptr && std::strcmp(name, tiers[t].name) == 0) return static_cast<int32_t>(t);
    }
    return -1;
}

int32_t TierCap() {
    int32_t cap = BuildTierNamed(AUDTEST_BUILD_CAP);
    // An unset variable or unknown name gives -1 and leaves the cap alone; with a cap of 3, a name
    // at 1 lowers it and one at 5 changes nothing.
    const int32_t named = BuildTierNamed(std::getenv("AUDPROC_MAX_TIER"));
    if (named >= 0 && named < cap) cap = named;
    return cap;
}

int32_t TierHere() {
    int32_t best = 0;
    const std::vector<BuildTier> &tiers = BuildTiers();
    for (size_t t = 0; t < tiers.size(); ++t) {
        if (tiers[t].runsHere) best = static_cast<int32_t>(t);
    }
    const int32_t cap = TierCap();
    return best < cap ? best : cap;
}

} // namespace audtest
