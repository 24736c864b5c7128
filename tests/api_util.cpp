// The host's helper header (include/audproc_util.h) against the library it
// describes, through the public header only.
#include <gtest/gtest.h>

#include <audproc_util.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {

// Every status code audproc.h defines, by name, read from the header's text,
// so a code added there without a text here fails.
std::map<std::string, int32_t> CodesOfTheHeader() {
    std::ifstream file(AUDPROC_PUBLIC_HEADER);
    std::stringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    const std::regex define(R"(#define\s+(AUDPROC_OK|AUD(?:PROC|MIX)_(?:RESAMPLE_)?ERR_\w+)\s+\(?(-?\w+)\)?)");
    std::map<std::string, int32_t> codes;
    for (auto it = std::sregex_iterator(all.begin(), all.end(), define); it != std::sregex_iterator(); ++it) {
        codes[(*it)[1]] = static_cast<int32_t>(std::stoll((*it)[2], nullptr, 0));
    }
    return codes;
}

TEST(Util, StrerrorNamesEveryCode) {
    const std::map<std::string, int32_t> codes = CodesOfTheHeader();
    ASSERT_EQ(codes.size(), 43u) << "AUDPROC_OK, the arena's -1, and 23 + 8 + 10 codes of the three families";
    std::map<std::string, std::string> seen; // text -> the code that has it
    for (const auto &code : codes) {
        SCOPED_TRACE(code.first);
        const char *text = audproc_strerror(code.second);
        ASSERT_NE(text, nullptr);
        EXPECT_STRNE(text, "unknown code");
        EXPECT_GT(std::strlen(text), 5u);
        EXPECT_TRUE(seen.emplace(text, code.first).second) << "the same text as " << seen[text];
    }
    EXPECT_STREQ(audproc_strerror(AUDPROC_OK), "success");
}

TEST(Util, StrerrorOfOtherValues) {
    // Beside each family's range, in its gap, and other bits of a code.
    const int32_t others[] = {1,          -2,         0x6000000C, 0x6000000E, 0x60000019,
                              0x60000027, 0x08600000, 0x08600009, 0x08400000, 0x0840000B,
                              0x0000000D, 0x7000000D, 0x40000025, INT32_MAX,  INT32_MIN};
    for (int32_t code : others) {
        SCOPED_TRACE(code);
        EXPECT_STREQ(audproc_strerror(code), "unknown code");
    }
}

// A code the library really returns gets its own text.
TEST(Util, StrerrorOfLiveCodes) {
    AudProcInstance *instance = nullptr;
    const AudProcParams badMode = {0, 7, 320, 8000, 16, 1, 8000, 16, 1};
    EXPECT_STREQ(audproc_strerror(AudProcOpen(&instance, &badMode)), "mode not 0..3");
    const AudProcParams noRatio = {0, 0, 320, 44100, 16, 1, 16000, 16, 1};
    EXPECT_STREQ(audproc_strerror(AudProcOpen(&instance, &noRatio)), "no conversion between these two rates");
    EXPECT_STREQ(audproc_strerror(AudMixOpen(nullptr, nullptr)), "AudMixOpen: null out or params");
    EXPECT_EQ(instance, nullptr);
}

} // namespace
