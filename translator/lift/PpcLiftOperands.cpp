/*
 * Turns operand texts into immediates, register numbers, condition fields and rotate masks.
 * ParseImmediate strips one minus sign and passes the rest to ParseHexPattern or ParseDecimal,
 * which report bad input through two shared Fail wrappers that quote the caller's whole text.
 * ParseRegisterNumber also fails on bad input, while ParseCrFieldIndex falls back to field 0 and
 * NormalizeRegister hands the text back as it came. Nothing here keeps state between calls.
 */
#include "lift/PpcLiftOperands.h"

#include <fmt/format.h>

#include "core/Text.h"
#include "core/TranslatorError.h"

namespace recomp {

namespace {

int HexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

[[noreturn]] void FailMalformed(std::string_view text) {
    Fail(ErrorKind::MalformedText, fmt::format("'{}' is not an immediate.", text));
}

[[noreturn]] void FailOverflow(std::string_view text) {
    Fail(ErrorKind::ArithmeticOverflow, fmt::format("The immediate '{}' does not fit in 32 bits.", text));
}

uint32_t ParseHexPattern(std::string_view digits, std::string_view original) {
    digits = Trim(digits);
    if (digits.empty()) FailMalformed(original);
    uint64_t value = 0;
    for (char c : digits) {
        int digit = HexDigit(c);
        if (digit < 0) FailMalformed(original);
        value = value * 16 + static_cast<uint64_t>(digit);
        // Testing after each digit keeps value within 32 bits before the next multiplication, so
        // the 64-bit arithmetic cannot wrap however long the text is.
        if (value > 0xFFFFFFFFull) FailOverflow(original);
    }
    return static_cast<uint32_t>(value);
}

int32_t ParseDecimal(std::string_view digits, std::string_view original) {
    std::string_view body = Trim(digits);
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    if (body.empty()) FailMalformed(original);
    for (char c : body)
        if (c < '0' || c > '9') FailMalformed(original);
    // The loop above has already rejected stray characters, so an empty result here is reported as
    // a range error, not as malformed text.
    auto value = ParseDecimalInt32(digits);
    if (!value) FailOverflow(original);
    return *value;
}

}  // namespace

int32_t ParseImmediate(std::string_view text) {
    std::string_view rest = Trim(text);
    bool negate = false;
    if (!rest.empty() && rest[0] == '-') {
        negate = true;
        rest.remove_prefix(1);
    }
    uint32_t pattern;
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'))
        pattern = ParseHexPattern(rest.substr(2), text);
    else
        pattern = static_cast<uint32_t>(ParseDecimal(rest, text));
    // Unsigned negation wraps where signed negation could overflow: "-0x10" gives 0u - 16 =
    // 0xFFFFFFF0, which is -16.
    return static_cast<int32_t>(negate ? 0u - pattern : pattern);
}

IrValue BaseOrZero(std::string_view text) {
    if (text == "r0" || text == "0") return IrValue::Imm(0);
    return IrValue::Register(std::string(text));
}

int32_t ParseRegisterNumber(std::string_view text) {
    if (!text.empty() && (text[0] == 'r' || text[0] == 'R')) {
        if (auto number = ParseDecimalInt32(text.substr(1))) return *number;
    }
    Fail(ErrorKind::MalformedText, fmt::format("Invalid register: {}", text));
}

int32_t ParseCrFieldIndex(std::optional<std::string_view> text) noexcept {
    if (!text || IsBlank(*text)) return 0;
    // With no "_" the find gives npos and the whole text is kept; "cr6_eq" is cut to "cr6" and
    // yields 6.
    std::string_view name = text->substr(0, text->find('_'));
    if (name.size() <= 2 || !StartsWithIgnoreCase(name, "cr")) return 0;
    auto value = ParseDecimalInt32(name.substr(2));
    return value && *value >= 0 && *value <= 7 ? *value : 0;
}

uint32_t GetMask(int32_t mb, int32_t me) noexcept {
    // Bits lo..hi (numbered from the most significant, modulo 32); a run of 32 or more
    // covers every bit, which also keeps absurd texts from looping for long.
    auto bits = [](int64_t lo, int64_t hi) -> uint32_t {
        if (hi < lo) return 0;
        if (hi - lo >= 31) return 0xFFFFFFFFu;
        uint32_t mask = 0;
        for (int64_t i = lo; i <= hi; ++i) mask |= 0x80000000u >> static_cast<unsigned>(((i % 32) + 32) % 32);
        return mask;
    };
    if (mb <= me) return bits(mb, me);
    // A wrapped mask is two runs joined: mb = 30, me = 1 gives 0x00000003 | 0xC0000000 =
    // 0xC0000003.
    uint32_t mask = 0;
    if (mb <= 31) mask |= bits(mb, 31);
    if (me >= 0) mask |= bits(0, me);
    return mask;
}

std::string NormalizeRegister(std::string_view name) {
    if (name.size() >= 2 && StartsWithIgnoreCase(name, "cr")) {
        auto number = ParseDecimalInt32(name.substr(2));
        // "cr14" becomes "cr3" (14 / 4); numbers up to 7 already read as a field and stay
        // unchanged.
        if (number && *number > 7) return fmt::format("cr{}", *number / 4);
    }
    return std::string(name);
}

}  // namespace recomp
