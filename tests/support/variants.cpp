/*
 * Keeps a record for each pair of kernel and tier, and fails the test program when a variant that
 * should have run did not. VariantOfRow and VariantRuns mark the records in either order, since
 * the first access creates one. After the last test, TearDown compares the marks with what
 * BuildTiers says about this processor.
 */
#include "variants.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "tiers.h"

namespace audtest {

namespace {

struct Record {
    bool ofRow = false; // the rows hold a variant of this tier
    bool asked = false; // a test asked for it through the registry
    bool runs = false;  // and the probe let it run
};

// Local to the function, so the map exists on the first call even if that comes during another
// file's static initialisation.
std::map<std::pair<std::string, AudKernelTier>, Record> &Records() {
    static std::map<std::pair<std::string, AudKernelTier>, Record> records;
    return records;
}

// At the end of the program: every variant this processor can run has run.
class EveryVariantRan : public ::testing::Environment {
public:
    void TearDown() override {
        const std::vector<BuildTier> &tiers = BuildTiers();
        for (const auto &entry : Records()) {
            const std::string &kernel = entry.first.first;
            const AudKernelTier tier = entry.first.second;
            const Record &r = entry.second;
            const char *name = kAudKernelTiers[tier].name;
            // The range check comes first, as a tier past the build's list has no entry to read.
            const bool canRun = tier < static_cast<AudKernelTier>(tiers.size()) && tiers[tier].runsHere;
            if (r.ofRow && !r.asked) {
                ADD_FAILURE() << "the " << name << " variant of " << kernel
                              << " is in its row but not in the kernel registry: no test ran it";
            } else if (r.asked && !r.runs && canRun) {
                ADD_FAILURE() << "the " << name << " variant of " << kernel
                              << " did not run, although this processor runs " << name
                              << " code: the probe does not report the row's feature bits 0x" << std::hex
                              << kAudKernelTiers[tier].requiredFeatures;
            }
        }
    }
};

::testing::Environment *const kEveryVariantRan = ::testing::AddGlobalTestEnvironment(new EveryVariantRan);

} // namespace

bool VariantRuns(const char *kernel, AudKernelTier tier, uint32_t requiredFeatures) {
    Record &r = Records()[{kernel, tier}];
    const bool runs = AudKernelRunsHere(requiredFeatures);
    // The note appears only on the first request for a variant and names just the missing bits:
    // 0x6 required with 0x2 present prints 0x4.
    if (!r.asked && !runs) {
        std::printf("the %s variant of %s does not run: this processor lacks the feature bits 0x%x\n",
                    kAudKernelTiers[tier].name, kernel, requiredFeatures & ~CpuFeatureProbe());
    }
    r.asked = true;
    r.runs = runs;
    return runs;
}

void VariantOfRow(const char *kernel, AudKernelTier tier) { Records()[{kernel, tier}].ofRow = true; }

} // namespace audtest
