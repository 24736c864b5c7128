// Which conversions between sample rates the library has, and how much each
// delays its output: the one place the command line knows them.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct LibraryConversion {
    int inRate, outRate;
};

// The conversions between different rates.
const std::vector<LibraryConversion> &LibraryConversions();
// Whether one processor takes inRate to outRate (any rate to itself).
bool LibraryConverts(int inRate, int outRate);
// The rates the converter takes in and gives out, ascending.
std::vector<int> LibraryInRates();
std::vector<int> LibraryOutRates();
bool LibraryInRate(int rate);
bool LibraryOutRate(int rate);
// Seconds by which one of the library's conversions delays its output.
double LibraryDelay(int inRate, int outRate);

// "8000, 16000, 32000 and 48000"
std::string RateList(const std::vector<int> &rates);

} // namespace cli
