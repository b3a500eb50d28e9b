#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Locale-free text helpers: every number the translator prints or parses goes through
// here (or fmt), never through the C or C++ locale.
namespace recomp {

// "0x" + eight upper-case hex digits: the one spelling of a guest address.
std::string FormatAddress(uint32_t address);
// Eight upper-case hex digits without prefix.
std::string Hex8(uint32_t value);
// Upper-case hex without padding.
std::string HexUpper(uint64_t value);
// The same spellings appended to `out`, for text built per guest instruction (operand
// texts, temporaries), where a format string's parsing would cost more than the digits.
void AppendHex8(std::string& out, uint32_t value);
void AppendHexUpper(std::string& out, uint64_t value);
void AppendDecimal(std::string& out, int64_t value);
// Decimal with "," between groups of three digits.
std::string FormatCount(int64_t value);

bool IsWhiteSpace(char c) noexcept;
std::string_view Trim(std::string_view text) noexcept;
bool IsBlank(std::string_view text) noexcept;
std::string ToLowerAscii(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept;
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) noexcept;

// One character of UTF-8 text: its code point and byte length. A byte that starts no
// well-formed sequence (stray continuation, overlong form, surrogate, beyond U+10FFFF,
// cut short) decodes alone, with no code point, the way a decoder substitutes U+FFFD.
struct Utf8Character {
    std::optional<char32_t> CodePoint;
    size_t Length = 1;
};
// `offset` must be below text.size().
Utf8Character DecodeUtf8At(std::string_view text, size_t offset) noexcept;

// Decimal integer with optional leading sign and surrounding white space.
std::optional<int64_t> ParseDecimalInt64(std::string_view text) noexcept;
std::optional<int32_t> ParseDecimalInt32(std::string_view text) noexcept;
// Hexadecimal digits only (no sign, no prefix), surrounding white space allowed;
// any number of leading zeros; nullopt when empty or above 0xFFFFFFFF.
std::optional<uint32_t> ParseHexUInt32(std::string_view text) noexcept;

}  // namespace recomp
