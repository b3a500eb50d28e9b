#include <gtest/gtest.h>

#include <set>
#include <string>

#include "analysis/NameTable.h"
#include "analysis/RegisterIdMemo.h"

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

// Every spelling the memo remembers has a slot of its own, and any other spelling, however
// close, is left to the table.
TEST(RegisterIdMemo, RemembersOnlyTheLifterSpellingsEachInItsOwnSlot) {
    std::set<int> slots;
    auto remembered = [&](const std::string& name) {
        SCOPED_TRACE(name);
        const int slot = RegisterIdMemo<NameTable<true>>::Slot(name);
        EXPECT_GE(slot, 0);
        EXPECT_LT(slot, RegisterIdMemo<NameTable<true>>::kSlots);
        EXPECT_TRUE(slots.insert(slot).second) << "slot " << slot << " taken twice";
    };
    for (int k = 0; k < 32; ++k) remembered("r" + std::to_string(k)), remembered("f" + std::to_string(k));
    for (int k = 0; k < 8; ++k) remembered("cr" + std::to_string(k));
    for (const char* name : {"lr", "ctr", "xer"}) remembered(name);
    EXPECT_EQ(slots.size(), static_cast<size_t>(RegisterIdMemo<NameTable<true>>::kSlots));

    for (const char* name : {"", "r", "R3", "F1", "CR0", "LR", "Ctr", "r03", "r32", "r40", "f0x", "cr8", "cr",
                             "crb1", "r3_1", "lr_", "ctrl", "xe", "gqr0", "r-1", "r3 "})
        EXPECT_EQ(RegisterIdMemo<NameTable<true>>::Slot(name), RegisterIdMemo<NameTable<true>>::kNoSlot) << name;
}

// Through the memo a name gets the id the table alone gives it, in any order of first use,
// other spellings of a remembered register included.
TEST(RegisterIdMemo, GivesTheTablesIds) {
    const char* names[] = {"R3", "r3", "f3", "r3_rot", "cr0", "CR0", "r31", "f31", "lr", "ctr", "xer", "r3", "f3",
                           "Lr", "r30", "cr7", "r03", "lr", "R3"};
    NameTable<true> alone(4), remembered(4);
    RegisterIdMemo<NameTable<true>> memo;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const uint32_t id = memo.Intern(remembered, name);
        EXPECT_EQ(id, alone.Intern(name));
        EXPECT_EQ(remembered.Name(id), alone.Name(id));
    }
    EXPECT_EQ(remembered.Count(), alone.Count());
}

}  // namespace
}  // namespace recomp
