/*
 * Runs tables of register names through the two trimming functions and compares each result with
 * its expected text. One table covers removal of a single trailing version suffix, the other
 * reduction to the leading register name. Each table case is tried as a string_view and as a
 * std::string, and a last test checks that string_view results point into the input.
 */
#include "ir/RegisterNameUtils.h"

#include <gtest/gtest.h>

namespace recomp {
namespace {

struct NameCase {
    std::string_view name;
    std::string_view expected;
};

TEST(RegisterNameUtilsTest, StripNumericSuffixRemovesOneVersionSuffix) {
    // Just the last suffix goes: "r3_2_5" keeps "_2". A bare trailing underscore counts as a
    // suffix, but "_5" stays whole because nothing would remain before it.
    const NameCase cases[] = {
        {"r3_12", "r3"},
        {"r3_", "r3"},
        {"r3", "r3"},
        {"_5", "_5"},
        {"addr_lwz_1F0_loc", "addr_lwz_1F0_loc"},
        {"cr0_x", "cr0_x"},
        {"r3_2_5", "r3_2"},
        {"f1_0", "f1"},
        {"", ""},
        {"r3_\xD9\xA3", "r3"},          // ARABIC-INDIC DIGIT THREE is a decimal digit
        {"r3_\xEF\xBC\x97", "r3"},      // FULLWIDTH DIGIT SEVEN
        {"r3_\xC2\xB2", "r3_\xC2\xB2"},  // SUPERSCRIPT TWO is not
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(RegisterNameUtils::StripNumericSuffix(c.name), c.expected);
        EXPECT_EQ(RegisterNameUtils::StripNumericSuffix(std::string(c.name)), c.expected);
    }
}

TEST(RegisterNameUtilsTest, HardwareBaseFindsRegisterAtFront) {
    // The cut falls at the first underscore, so "r3_2_5" gives "r3". Names that begin with an
    // underscore lose just a numeric suffix: "_ea_2" gives "_ea", while "_ea_x" is unchanged.
    const NameCase cases[] = {
        {"lr_4", "lr"},
        {"r3_7", "r3"},
        {"r4_stbu_ea", "r4"},
        {"f1_ea", "f1"},
        {"subfc_min", "subfc"},
        {"addr_lwz_8000A1F0_loc", "addr"},
        {"cr0lt_3", "cr0lt"},
        {"_ea", "_ea"},
        {"_ea_2", "_ea"},
        {"r3_2_5", "r3"},
        {"ctr", "ctr"},
        {"", ""},
        {"r3_", "r3"},
        {"r3_\xD9\xA3", "r3"},
        {"r3_x_\xC2\xB2", "r3"},
        {"_", "_"},
        {"_5", "_5"},
        {"__2", "_"},
        {"_ea_x", "_ea_x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(RegisterNameUtils::HardwareBase(c.name), c.expected);
        EXPECT_EQ(RegisterNameUtils::HardwareBase(std::string(c.name)), c.expected);
    }
}

TEST(RegisterNameUtilsTest, SpanFormsReturnSubSpansOfTheirInput) {
    std::string_view name = "r3_2_5";
    std::string_view stripped = RegisterNameUtils::StripNumericSuffix(name);
    std::string_view base = RegisterNameUtils::HardwareBase(name);
    // Comparing pointers catches a result copied elsewhere, which a text comparison would accept.
    EXPECT_EQ(stripped.data(), name.data());
    EXPECT_EQ(base.data(), name.data());
}

}  // namespace
}  // namespace recomp
