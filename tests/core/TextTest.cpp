#include <gtest/gtest.h>

#include "core/Text.h"
#include "core/TranslatorError.h"

namespace recomp {
namespace {

TEST(Text, Formatting) {
    EXPECT_EQ(FormatAddress(0x8000A1F0), "0x8000A1F0");
    EXPECT_EQ(FormatAddress(0x1F), "0x0000001F");
    EXPECT_EQ(HexUpper(0x1800000), "1800000");
    struct Case {
        int64_t value;
        const char* text;
    } counts[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {-1234, "-1,234"},
                  {100000, "100,000"}};
    for (const Case& c : counts) EXPECT_EQ(FormatCount(c.value), c.text);
}

TEST(Text, Parsing) {
    EXPECT_EQ(ParseDecimalInt32(" +12 "), 12);
    EXPECT_EQ(ParseDecimalInt32("-2147483648"), INT32_MIN);
    EXPECT_EQ(ParseDecimalInt32("2147483648"), std::nullopt);
    EXPECT_EQ(ParseDecimalInt32("1 2"), std::nullopt);
    EXPECT_EQ(ParseDecimalInt32("+"), std::nullopt);
    EXPECT_EQ(ParseDecimalInt64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(ParseHexUInt32(" 00000000FFFFFFFF "), 0xFFFFFFFFu);
    EXPECT_EQ(ParseHexUInt32("100000000"), std::nullopt);
    EXPECT_EQ(ParseHexUInt32("0x1"), std::nullopt);
    EXPECT_EQ(ParseHexUInt32(""), std::nullopt);
    EXPECT_TRUE(EqualsIgnoreCase("Func_", "fUNC_"));
    EXPECT_EQ(Trim("\t a b \r\n"), "a b");
}

TEST(TranslatorError, FamiliesCoverTheirSpecialCases) {
    TranslatorError missing(ErrorKind::MissingFile, "m", "/p");
    EXPECT_TRUE(missing.Is(ErrorKind::InputOutput));
    EXPECT_TRUE(missing.Is(ErrorKind::MissingFile));
    EXPECT_FALSE(missing.Is(ErrorKind::InvalidData));
    EXPECT_TRUE(TranslatorError(ErrorKind::ArgumentOutOfRange, "r").Is(ErrorKind::InvalidArgument));
    EXPECT_TRUE(TranslatorError(ErrorKind::BudgetExhausted, "b").Is(ErrorKind::BrokenInvariant));
    EXPECT_FALSE(TranslatorError(ErrorKind::InputOutput, "io").Is(ErrorKind::MissingFile));
}

}  // namespace
}  // namespace recomp
