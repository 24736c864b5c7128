// The library's conversions, as its converter's ratio table has them.
#include "library_conversions.h"

#include <algorithm>

namespace cli {

const std::vector<LibraryConversion> &LibraryConversions() {
    static const std::vector<LibraryConversion> table = {
        {8000, 16000},  {8000, 32000},  {8000, 48000}, {16000, 8000},  {16000, 32000}, {16000, 48000}, {32000, 8000},
        {32000, 16000}, {32000, 48000}, {48000, 8000}, {48000, 16000}, {48000, 32000}, {44100, 48000},
    };
    return table;
}

bool LibraryConverts(int inRate, int outRate) {
    if (inRate == outRate) return true;
    for (const LibraryConversion &c : LibraryConversions())
        if (c.inRate == inRate && c.outRate == outRate) return true;
    return false;
}

namespace {
std::vector<int> Rates(int LibraryConversion::*side) {
    std::vector<int> rates;
    for (const LibraryConversion &c : LibraryConversions())
        if (std::find(rates.begin(), rates.end(), c.*side) == rates.end()) rates.push_back(c.*side);
    std::sort(rates.begin(), rates.end());
    return rates;
}
} // namespace

std::vector<int> LibraryInRates() { return Rates(&LibraryConversion::inRate); }
std::vector<int> LibraryOutRates() { return Rates(&LibraryConversion::outRate); }

bool LibraryInRate(int rate) {
    const std::vector<int> r = LibraryInRates();
    return std::find(r.begin(), r.end(), rate) != r.end();
}

bool LibraryOutRate(int rate) {
    const std::vector<int> r = LibraryOutRates();
    return std::find(r.begin(), r.end(), rate) != r.end();
}

double LibraryDelay(int inRate, int outRate) {
    if (inRate == outRate) return 0;
    // The filters are symmetric: their delay is half their length, at the
    // rate they run at (the higher of the two for the L/M = 2/3 and 3/2
    // pairs, L times the input rate for the others), and one sample more
    // for where the kernels take their newest sample.
    if (inRate == 44100) return 10.0 / 44100; // 20 taps
    const int lo = std::min(inRate, outRate), hi = std::max(inRate, outRate);
    if (hi * 2 == lo * 3) return 30.0 / (hi * 2.0); // 60 taps at twice the higher rate
    return 56.5 / hi;                               // 112 taps at the higher rate
}

std::string RateList(const std::vector<int> &rates) {
    std::string text;
    for (size_t k = 0; k < rates.size(); ++k)
        text += (k == 0 ? "" : k + 1 == rates.size() ? " and " : ", ") + std::to_string(rates[k]);
    return text;
}

} // namespace cli
