// The library's conversions, as its generated list has them.
#include "library_conversions.h"

#include <algorithm>
#include <iterator>

namespace cli {

namespace {
// Looks for a listed pair only. Equal rates have no entry and give null, which is why
// LibraryConverts tests them separately.
const ResampleRatePair *Find(int inRate, int outRate) {
    for (const ResampleRatePair &c : LibraryConversions())
        if (c.inRate == inRate && c.outRate == outRate) return &c;
    return nullptr;
}
} // namespace

bool LibraryConverts(int inRate, int outRate) { return inRate == outRate || Find(inRate, outRate) != nullptr; }

std::vector<int> LibraryWay(int inRate, int outRate) {
    if (LibraryConverts(inRate, outRate)) return {outRate};
    // Through a rate below both ends the band above its half would be lost:
    // libsoxr does better.
    int mid = 0;
    // For 44100 to 16000, a middle rate of 48000 qualifies if both 44100->48000 and 48000->16000
    // are listed; the highest that qualifies wins. It can equal neither end, since direct
    // conversions have already returned.
    for (const ResampleRatePair &c : LibraryConversions())
        if (c.inRate == inRate && c.outRate >= std::min(inRate, outRate) && LibraryConverts(c.outRate, outRate))
            mid = std::max(mid, static_cast<int>(c.outRate));
    if (mid) return {mid, outRate};
    return {};
}

std::vector<int> LibraryInRates() { return {std::begin(kResampleInRates), std::end(kResampleInRates)}; }
std::vector<int> LibraryOutRates() { return {std::begin(kResampleOutRates), std::end(kResampleOutRates)}; }

bool LibraryInRate(int rate) {
    return std::find(std::begin(kResampleInRates), std::end(kResampleInRates), rate) != std::end(kResampleInRates);
}

bool LibraryOutRate(int rate) {
    return std::find(std::begin(kResampleOutRates), std::end(kResampleOutRates), rate) != std::end(kResampleOutRates);
}

// Covers a single conversion, so a two-stage way needs the delays of its stages added up. An
// unlisted pair also gives 0, so 0 does not show that a conversion exists.
double LibraryDelay(int inRate, int outRate) {
    const ResampleRatePair *c = Find(inRate, outRate);
    return c ? c->delay : 0;
}

// The first rate gets no separator and the last gets " and ", so two rates read "8000 and 16000",
// one stands alone and an empty list gives an empty string.
std::string RateList(const std::vector<int> &rates) {
    std::string text;
    for (size_t k = 0; k < rates.size(); ++k)
        text += (k == 0 ? "" : k + 1 == rates.size() ? " and " : ", ") + std::to_string(rates[k]);
    return text;
}

} // namespace cli
