// Which conversions between sample rates the library has, and how much each
// delays its output: read from the library's generated list of conversions
// (resample_rates.h), so that a conversion added there reaches the command
// line with no edit here.
#pragma once

#include <string>
#include <vector>

#include "resample_rates.h"

namespace cli {

// The conversions between different rates, in the list's order.
inline const auto &LibraryConversions() { return kResampleRatePairs; }
// Whether one processor takes inRate to outRate (any rate to itself).
bool LibraryConverts(int inRate, int outRate);
// The library's own way from inRate to outRate: the rate after each of one or
// two conversions ({outRate} when one processor does it, equal rates
// included), through the highest rate between and never one below both ends,
// so that no band is lost on the way (44100 Hz reaches 16000 Hz through
// 48000 Hz); empty when it has none.
std::vector<int> LibraryWay(int inRate, int outRate);
// The rates the converter takes in and gives out, ascending.
std::vector<int> LibraryInRates();
std::vector<int> LibraryOutRates();
bool LibraryInRate(int rate);
bool LibraryOutRate(int rate);
// Seconds by which one of the library's conversions delays its output (the
// centre of its filter; 0 at equal rates).
double LibraryDelay(int inRate, int outRate);

// "8000, 16000, 32000 and 48000"
std::string RateList(const std::vector<int> &rates);

} // namespace cli
