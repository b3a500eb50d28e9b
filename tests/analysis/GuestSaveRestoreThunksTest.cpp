/*
 * Feeds small hand-written function maps through the parser into a thunk table and checks the
 * outcome in one of two ways. Valid maps are judged by the ranges the table reports and by address
 * lookups; malformed ones are judged by the full text of the error. FromText is the single route
 * in, and ErrorOf wraps it to turn a thrown error into a string.
 */
#include <gtest/gtest.h>

#include "analysis/GuestSaveRestoreThunks.h"
#include "core/TranslatorError.h"

namespace recomp {
namespace {

GuestSaveRestoreThunks FromText(std::string_view text) {
    return GuestSaveRestoreThunks::FromFunctionMap(FunctionMap::ParseText(text, "map.txt"));
}

// Returns "no error" when nothing is thrown, so a layout wrongly accepted shows up as a text
// mismatch in the caller.
std::string ErrorOf(std::string_view text) {
    try {
        FromText(text);
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
        return error.what();
    }
    return "no error";
}

TEST(GuestSaveRestoreThunks, RunNeedsOnlyItsEndPointsAndPresentEntries) {
    auto table = FromText(
        "80001000 _save_gpr_14\n80001044 _save_gpr_31\n80001010 _save_gpr_18\n"
        "80002000 _rest_fpr_14\n"      // one member: no range
        "80003000 _save_fprx_1\n80003004 _save_fprx_2\n");  // not a family
    ASSERT_TRUE(table.SaveGpr());
    EXPECT_EQ(*table.SaveGpr(), (GuestSaveRestoreThunkRange{0x80001000, 14, 31}));
    EXPECT_FALSE(table.RestoreGpr());
    EXPECT_FALSE(table.SaveFpr());
    EXPECT_FALSE(table.RestoreFpr());

    EXPECT_EQ(table.Lookup(0x80001000), (GuestThunkHit{GuestThunkKind::SaveGpr, 14}));
    EXPECT_EQ(table.Lookup(0x80001044), (GuestThunkHit{GuestThunkKind::SaveGpr, 31}));
    // Inside the run but not on a slot boundary: slots are four bytes apart, so only multiples of
    // four from the base match.
    EXPECT_EQ(table.Lookup(0x80001002), std::nullopt);
    EXPECT_EQ(table.Lookup(0x80001048), std::nullopt);
    EXPECT_EQ(table.Lookup(0x80000FFC), std::nullopt);
}

TEST(GuestSaveRestoreThunks, LookupTriesFamiliesInOrder) {
    auto table = FromText("80001000 _save_gpr_14\n80001004 _save_gpr_15\n80001000 x\n"
                          "80001000 _rest_gpr_14\n80001004 _rest_gpr_15\n");
    // The later names of the same addresses replaced the save names.
    EXPECT_FALSE(table.SaveGpr());
    // Slot 1 of a run starting at r14 gives register 15.
    EXPECT_EQ(table.Lookup(0x80001004), (GuestThunkHit{GuestThunkKind::RestoreGpr, 15}));
}

TEST(GuestSaveRestoreThunks, LayoutErrors) {
    // Registers 14 to 31 span 17 steps of four bytes, so r31 belongs at 0x80001044; 0x80001048 is
    // one slot too far.
    EXPECT_EQ(ErrorOf("80001000 _save_gpr_14\n80001048 _save_gpr_31\n"),
              "Function map map.txt describes '_save_gpr_' thunks at 0x80001000..0x80001048 for registers 14..31, "
              "which is not a four-byte-per-register run.");
    // The end points agree here, so the entry between them is checked: r20 is six slots after r14,
    // 6 * 4 = 0x18.
    EXPECT_EQ(ErrorOf("80001000 _rest_fpr_14\n80001020 _rest_fpr_20\n80001044 _rest_fpr_31\n"),
              "Function map map.txt places '_rest_fpr_20' at 0x80001020; the surrounding run requires 0x80001018.");
    // Slots that wrap past 4 GiB (r29 at 0xFFFFFFF8 puts r31 at 0x00000000 in 32 bits).
    EXPECT_EQ(ErrorOf("FFFFFFF8 _save_gpr_29\n00000000 _save_gpr_31\n"),
              "Function map map.txt describes '_save_gpr_' thunks at 0xFFFFFFF8..0x00000000 for registers 29..31, "
              "which is not a four-byte-per-register run.");
    EXPECT_EQ(ErrorOf("FFFFFFF8 _rest_gpr_29\nFFFFFFFC _rest_gpr_30\n00000000 _rest_gpr_31\n"),
              "Function map map.txt describes '_rest_gpr_' thunks at 0xFFFFFFF8..0x00000000 for registers 29..31, "
              "which is not a four-byte-per-register run.");
}

TEST(GuestSaveRestoreThunks, ProcessWideTableDefaultsToEmpty) {
    EXPECT_EQ(GuestSaveRestoreThunks::Current(), GuestSaveRestoreThunks());
    EXPECT_EQ(GuestSaveRestoreThunks::Current().Lookup(0x80001000), std::nullopt);
}

}  // namespace
}  // namespace recomp
