// Tables of docs/host-guide.md checked by the test programs that measure
// them.  A table lies in the guide between a line "<!-- table: NAME -->" and
// a line "<!-- end -->"; a test renders the rows it measured and the guide
// must show exactly those.  AUDPROC_PRINT_GUIDE=1 in the environment prints
// every rendered table, ready to paste after a deliberate change.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace audtest {

// The block of the guide between "<!-- table: name -->" and "<!-- end -->",
// without those lines; empty when the guide has no such block.
inline std::string GuideTable(const std::string &name) {
    std::ifstream file(AUDPROC_HOST_GUIDE);
    std::stringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    const std::string open = "<!-- table: " + name + " -->\n";
    const size_t begin = all.find(open);
    if (begin == std::string::npos) return std::string();
    const size_t start = begin + open.size();
    const size_t end = all.find("<!-- end -->", start);
    return end == std::string::npos ? std::string() : all.substr(start, end - start);
}

// The guide must show `rendered` as its table `name`.
inline void ExpectGuideShows(const std::string &name, const std::string &rendered) {
    if (std::getenv("AUDPROC_PRINT_GUIDE") != nullptr) {
        std::printf("<!-- table: %s -->\n%s<!-- end -->\n\n", name.c_str(), rendered.c_str());
    }
    EXPECT_EQ(GuideTable(name), rendered) << "docs/host-guide.md, table " << name;
}

} // namespace audtest
