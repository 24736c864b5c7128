/*
 * Judges one frame's power against a running floor in three stages: multiples of the floor give a
 * provisional decision, a minimum power and a rise test can overrule it, and the result then feeds
 * the floor, history and last decision that the next call starts from.
 */
#include "detector_model.h"

#include <algorithm>

namespace audtest {
namespace detector {

int64_t Step(State &m, int64_t p, RuleCounts &seen) {
    int64_t f = m.floor;
    if (m.startup < 50) {
        m.startup = m.startup + 1;
        int64_t share = p / 32;
        if (p >= kFloorCap) {
            // The share stops growing at the cap: 1073741 / 32 = 33554.
            share = 33554;
            seen[kStartupLoudShare]++;
        }
        f = std::min(f * 31 / 32 + share, kFloorCap);
        m.floor = f;
    }

    int64_t d = 0;
    if (p > 10 * f) {
        d = 1;
        seen[kLoud]++;
    } else if (p > 5 * f) {
        if (m.last == 1) {
            d = 1;
            seen[kMiddlingKeeps]++;
        } else if (m.onset >= 3) {
            // Three middling frames that follow a 0 decision are counted and the fourth fires;
            // loud or quiet frames in between do not reset the count.
            m.onset = 0;
            d = 1;
            seen[kOnsetFires]++;
        } else {
            m.onset = m.onset + 1;
            d = 0;
            seen[kOnsetCounts]++;
        }
    } else if (p > 2 * f) {
        d = m.last;
        seen[kFaint]++;
    } else {
        d = 0;
        seen[kQuiet]++;
    }

    bool speech = false;
    if (p <= 33954) {
        d = 0;
        seen[kBelowMinimum]++;
    } else if (d == 1 && m.quiet != 10) {
        speech = true;
        seen[kSpeech]++;
    } else if (d == 1) {
        // The history holds floors, not powers, and this frame's floor joins it only after the
        // decision.
        const int64_t rise = p - *std::min_element(m.history.begin(), m.history.end());
        if (rise >= kFloorCap) {
            speech = true;
            seen[kRisePasses]++;
        } else {
            d = 0;
            seen[rise < 0 ? kRiseNegative : kRiseTooSmall]++;
        }
    }

    int64_t g = f;
    if (speech) {
        m.quiet = 0;
    } else {
        if (m.quiet == 10) seen[kQuietHeld]++;
        m.quiet = std::min<int64_t>(m.quiet + 1, 10);
        g = p / 512 + f * 511 / 512;
    }
    if (g > kFloorCap) seen[kFloorCapped]++;
    m.floor = std::min(g, kFloorCap);
    m.history.pop_front();
    m.history.push_back(m.floor);
    m.last = d;
    return d;
}

} // namespace detector
} // namespace audtest
