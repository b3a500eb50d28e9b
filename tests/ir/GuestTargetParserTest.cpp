/*
 * Checks which spellings of a guest address the parser's entry points accept, and how each reports
 * a refusal. Tables of text and expected value drive the tests. The two Try functions with an out
 * parameter share CheckTry, the local-label one returns an optional, and ParseHexAddress throws a
 * TranslatorError.
 */
#include "ir/GuestTargetParser.h"

#include <gtest/gtest.h>

#include "core/TranslatorError.h"

namespace recomp {
namespace {

// An absent text is a separate input from an empty one, and an absent expected value means the
// text must be refused.
struct AddressCase {
    std::optional<std::string_view> text;
    std::optional<uint32_t> expected;
};

// Runs a Try operation and checks that a failure leaves the out address at 0 even when
// it held something before.
template <typename Try>
void CheckTry(Try tryParse, const AddressCase& c) {
    uint32_t address = 0xDEADBEEF;
    bool ok = tryParse(c.text, address);
    SCOPED_TRACE(c.text ? std::string(*c.text) : std::string("<absent>"));
    EXPECT_EQ(ok, c.expected.has_value());
    EXPECT_EQ(address, c.expected.value_or(0));
}

// Blanks may surround the text or follow the prefix. The limit is on the value, not the digit
// count: sixteen digits with leading zeros pass, while 0x100000000 is one past the largest
// address.
TEST(GuestTargetParserTest, TryParseAddressAcceptsHexAndFuncPrefixesOnly) {
    const AddressCase cases[] = {
        {"0x1F0", 0x1F0u},
        {"func_1F0", 0x1F0u},
        {"FUNC_1f0", 0x1F0u},
        {"0X1F0", 0x1F0u},
        {"  0x1F0\t", 0x1F0u},
        {"\nfunc_1F0 ", 0x1F0u},
        {"0x 1F0", 0x1F0u},
        {"func_ 1F0", 0x1F0u},
        {"0x00000000ABCDEF12", 0xABCDEF12u},
        {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"1F0", std::nullopt},
        {"func1F0", std::nullopt},
        {"func-1F0", std::nullopt},
        {"0x", std::nullopt},
        {"func_", std::nullopt},
        {"0x100000000", std::nullopt},
        {"0x-1", std::nullopt},
        {"0x0x1", std::nullopt},
        {"0x1G", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) CheckTry(GuestTargetParser::TryParseAddress, c);
}

// Unlike TryParseAddress, this takes bare digits but refuses the func_ prefix.
TEST(GuestTargetParserTest, TryParseHexAddressAcceptsOptionalPrefix) {
    const AddressCase cases[] = {
        {"1F0", 0x1F0u},
        {"0x1F0", 0x1F0u},
        {" 0X1f0 ", 0x1F0u},
        {"\t1F0\r\n", 0x1F0u},
        {"00000000000001F0", 0x1F0u},
        {"func_1F0", std::nullopt},
        {"0x0x1", std::nullopt},
        {"g1", std::nullopt},
        {"0x", std::nullopt},
        {"-1", std::nullopt},
        {"100000000", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) CheckTry(GuestTargetParser::TryParseHexAddress, c);
}

// The message quotes the text as given, with its blanks untrimmed, and shows an absent text as an
// empty pair of quotes.
TEST(GuestTargetParserTest, ParseHexAddressFailsWithMalformedText) {
    EXPECT_EQ(GuestTargetParser::ParseHexAddress("80003100"), 0x80003100u);
    const std::pair<std::optional<std::string_view>, const char*> failures[] = {
        {"xyz", "'xyz' is not a hexadecimal guest address."},
        {" 0x ", "' 0x ' is not a hexadecimal guest address."},
        {std::nullopt, "'' is not a hexadecimal guest address."},
    };
    for (const auto& [text, message] : failures) {
        try {
            GuestTargetParser::ParseHexAddress(text);
            // Without this, a call that throws nothing would skip the catch block and the case
            // would pass unnoticed.
            ADD_FAILURE() << "no error for " << message;
        } catch (const TranslatorError& error) {
            EXPECT_EQ(error.Kind(), ErrorKind::MalformedText);
            EXPECT_STREQ(error.what(), message);
        }
    }
}

// Accepts loc_ in either case where TryParseAddress takes func_; bare digits and func_ are both
// refused, so a label cannot be confused with a function name.
TEST(GuestTargetParserTest, TryParseLocalLabelAddressAcceptsHexAndLocPrefixes) {
    const AddressCase cases[] = {
        {"0x1F0", 0x1F0u},
        {"loc_1F0", 0x1F0u},
        {"LOC_1f0", 0x1F0u},
        {" loc_ 80001234 ", 0x80001234u},
        {"1F0", std::nullopt},
        {"lbl_1F0", std::nullopt},
        {"loc1F0", std::nullopt},
        {"loc_", std::nullopt},
        {"func_1F0", std::nullopt},
        {"loc_100000000", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? std::string(*c.text) : std::string("<absent>"));
        EXPECT_EQ(GuestTargetParser::TryParseLocalLabelAddress(c.text), c.expected);
    }
}

}  // namespace
}  // namespace recomp
