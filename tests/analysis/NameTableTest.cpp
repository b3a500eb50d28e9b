#include <gtest/gtest.h>

#include <string>

#include "analysis/NameTable.h"

namespace recomp {
namespace {

// Without regard to case only letters fold: names that differ in a character whose case bit
// is not a letter's ('_' and DEL, '@' and '`', '[' and '{') hash alike but stay apart.
TEST(NameTable, IgnoringCaseFoldsLettersOnly) {
    struct Case {
        const char* first;
        const char* second;
        bool same;
    };
    const Case cases[] = {
        {"r3_1", "R3_1", true},      {"Cr0", "cR0", true},       {"r_1", "r\x7f" "1", false},
        {"a@b", "a`b", false},       {"x[0", "x{0", false},      {"lr", "lr_", false},
        {"ctr", "CTR", true},        {"r3", "r4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        NameTable<true> table(4);
        const uint32_t first = table.Intern(c.first);
        EXPECT_EQ(table.Intern(c.second) == first, c.same);
        EXPECT_EQ(table.Find(c.second) == first, c.same);
        EXPECT_EQ(table.Name(first), c.first);  // the first spelling is kept
    }
}

// Exact tables keep every spelling apart; growing keeps each id on its name.
TEST(NameTable, ExactIdsSurviveGrowth) {
    NameTable<false> table(2);
    for (int k = 0; k < 200; ++k) EXPECT_EQ(table.Intern("t" + std::to_string(k)), static_cast<uint32_t>(k));
    EXPECT_NE(table.Find("T1"), table.Find("t1"));
    for (int k = 0; k < 200; ++k) EXPECT_EQ(table.Find("t" + std::to_string(k)), static_cast<uint32_t>(k));
    EXPECT_EQ(table.Find("t200"), NameTable<false>::kNone);
    EXPECT_EQ(table.Count(), 200u);
}

}  // namespace
}  // namespace recomp
