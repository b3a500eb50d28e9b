/*
 * Formats and parses text by working directly on bytes, so the results do not depend on a locale.
 * The hex writers fill fixed buffers from the lowest digit backwards, and the Append forms extend
 * the caller's string in place. The parsers trim first, then accept the text only if all of it is
 * a number in range, and report failure as nullopt. Case folding touches ASCII letters only.
 */
#include "core/Text.h"

#include <charconv>

#include <fmt/format.h>

namespace recomp {

namespace {

// Addresses are formatted for every guest instruction's trace, so the digits are written
// directly rather than through a format string.
void WriteHex8(char* out, uint32_t value) noexcept {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // The lowest four bits go to the last place, so leading zeros appear by themselves: 0x1A
    // becomes 0000001A. The caller must provide eight writable characters; no terminator is
    // written.
    for (int i = 7; i >= 0; --i) {
        out[i] = kDigits[value & 0xF];
        value >>= 4;
    }
}

}  // namespace

std::string FormatAddress(uint32_t address) {
    // Ten zeros already contain the leading 0 of the prefix, so only the x and the eight digits
    // are overwritten.
    std::string text(10, '0');
    text[1] = 'x';
    WriteHex8(text.data() + 2, address);
    return text;
}

std::string Hex8(uint32_t value) {
    std::string text(8, '0');
    WriteHex8(text.data(), value);
    return text;
}

std::string HexUpper(uint64_t value) {
    std::string text;
    AppendHexUpper(text, value);
    return text;
}

void AppendHex8(std::string& out, uint32_t value) {
    const size_t at = out.size();
    out.resize(at + 8);
    WriteHex8(out.data() + at, value);
}

void AppendHexUpper(std::string& out, uint64_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char digits[16];
    size_t count = 0;
    // The body runs once even for zero, which therefore prints as "0". For 0x1AF the digits land
    // at places 15, 14 and 13, count ends at 3 and the append starts at place 13.
    do {
        digits[15 - count++] = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    out.append(digits + 16 - count, count);
}

void AppendDecimal(std::string& out, int64_t value) {
    // The longest int64_t text is 20 characters with its sign, so to_chars cannot run out of room
    // and its error code needs no check.
    char digits[24];
    out.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
}

std::string FormatCount(int64_t value) {
    std::string digits = fmt::format("{}", value);
    size_t start = (!digits.empty() && digits[0] == '-') ? 1 : 0;
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    out.append(digits, 0, start);
    size_t count = digits.size() - start;
    for (size_t i = 0; i < count; ++i) {
        // A comma goes in where the digits still to come form whole groups. For -1234567 the sign
        // is copied first, count is 7, and commas precede i = 1 and i = 4, giving -1,234,567. The
        // i != 0 test keeps 123456 from starting with a comma.
        if (i != 0 && (count - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[start + i]);
    }
    return out;
}

bool IsWhiteSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view Trim(std::string_view text) noexcept {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsWhiteSpace(text[begin])) ++begin;
    while (end > begin && IsWhiteSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool IsBlank(std::string_view text) noexcept { return Trim(text).empty(); }

// Bytes of 0x80 and above pass unchanged, so UTF-8 text stays well formed after lowering.
static char LowerAscii(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

Utf8Character DecodeUtf8At(std::string_view text, size_t offset) noexcept {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(offset);
    if (lead < 0x80) return {char32_t{lead}, 1};
    size_t length;
    char32_t value;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        // The minimum is the smallest code point that needs this length; the final test uses it to
        // refuse overlong forms. C0 80, for example, yields 0, which is below 0x80.
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return {};
    }
    if (text.size() - offset < length) return {};
    for (size_t i = 1; i < length; ++i) {
        if ((byte(offset + i) & 0xC0) != 0x80) return {};
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (byte(offset + i) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
    return {value, length};
}

std::optional<int64_t> ParseDecimalInt64(std::string_view text) noexcept {
    text = Trim(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // The magnitude is parsed unsigned because that of INT64_MIN, 2^63, does not fit in int64_t.
    // from_chars accepts neither a sign nor a space here, so "--5" and "+ 5" fail.
    uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, 10);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
    if (negative) {
        if (magnitude > kMaxPositive + 1) return std::nullopt;
        // INT64_MIN is returned directly, as its magnitude cannot be cast to a positive int64_t
        // and then negated.
        return magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
    }
    if (magnitude > kMaxPositive) return std::nullopt;
    return static_cast<int64_t>(magnitude);
}

std::optional<int32_t> ParseDecimalInt32(std::string_view text) noexcept {
    auto value = ParseDecimalInt64(text);
    if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(*value);
}

std::optional<uint32_t> ParseHexUInt32(std::string_view text) noexcept {
    text = Trim(text);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        value = value * 16 + static_cast<uint64_t>(digit);
        // Testing after each digit keeps value within 32 bits, so the next multiplication by 16
        // cannot overflow 64 bits however long the text is.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace recomp
