// An independent model of the speech-excitation detector.  Every quantity is
// a signed 64-bit integer, so nothing wraps and every comparison means what
// it says; divisions stand where the detector shifts.  It also records which
// rule of the decision each frame took, so that a test can show that its
// frames reached every rule.
#pragma once

#include <array>
#include <cstdint>
#include <deque>

namespace audtest {
namespace detector {

constexpr int64_t kFloorCap = 1073741; // 2^30 / 1000

struct State {
    int64_t startup = 0, onset = 0, floor = 0, last = 0, quiet = 0;
    std::deque<int64_t> history = std::deque<int64_t>(10, 0); // oldest first
};

// The rules of one frame's decision.
enum Rule {
    kStartupLoudShare,
    kLoud,
    kMiddlingKeeps,
    kOnsetFires,
    kOnsetCounts,
    kFaint,
    kQuiet,
    kBelowMinimum,
    kSpeech,
    kRisePasses,
    kRiseTooSmall,
    kRiseNegative,
    kFloorCapped,
    kQuietHeld,
    kRuleCount
};
typedef std::array<int64_t, kRuleCount> RuleCounts;

// One frame of mean power p: updates the state, counts the rules taken and
// returns the decision.
int64_t Step(State &m, int64_t p, RuleCounts &seen);

} // namespace detector
} // namespace audtest
