/*
 * Tests the text helpers for formatting, strict number parsing and UTF-8 decoding, along with the
 * kind hierarchy of TranslatorError. Most checks sit at a boundary, such as the last value that
 * fits a type and the first that does not.
 */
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
        // Separators start at 1000, and neither a sign nor a full leading group may gain one:
        // -1234 gives "-1,234" and 100000 gives "100,000".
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
    // The value limits the input, not the digit count: sixteen digits pass because the leading
    // zeros add nothing, while 100000000 needs 33 bits and fails.
    EXPECT_EQ(ParseHexUInt32(" 00000000FFFFFFFF "), 0xFFFFFFFFu);
    EXPECT_EQ(ParseHexUInt32("100000000"), std::nullopt);
    EXPECT_EQ(ParseHexUInt32("0x1"), std::nullopt);
    EXPECT_EQ(ParseHexUInt32(""), std::nullopt);
    EXPECT_TRUE(EqualsIgnoreCase("Func_", "fUNC_"));
    EXPECT_EQ(Trim("\t a b \r\n"), "a b");
}

TEST(Text, Utf8Characters) {
    // Malformed input has no code point and a length of 1, so a scan can step over one byte and
    // try again at the next.
    struct Case {
        std::string_view text;
        std::optional<char32_t> codePoint;
        size_t length;
    } cases[] = {
        {"A", U'A', 1},
        {"\xC3\xA9", U'\u00E9', 2},
        {"\xE2\x82\xAC", U'\u20AC', 3},
        {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
        {"\x80", std::nullopt, 1},              // stray continuation byte
        {"\xC0\xAF", std::nullopt, 1},          // overlong "/"
        {"\xED\xA0\x80", std::nullopt, 1},     // encoded surrogate
        {"\xF4\x90\x80\x80", std::nullopt, 1}, // beyond U+10FFFF
        {"\xE2\x82", std::nullopt, 1},          // cut short
        {"\xC3" "A", std::nullopt, 1},           // continuation missing
    };
    for (const Case& c : cases) {
        Utf8Character character = DecodeUtf8At(c.text, 0);
        EXPECT_EQ(character.CodePoint, c.codePoint) << testing::PrintToString(c.text);
        EXPECT_EQ(character.Length, c.length) << testing::PrintToString(c.text);
    }
    // The position counts bytes, so 1 is the lead byte of the two-byte character after "a".
    EXPECT_EQ(DecodeUtf8At("a\xC3\xA9", 1).Length, 2u);
}

// Is runs one way only: a missing file is also an input/output error, but a general input/output
// error is not a missing file.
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
