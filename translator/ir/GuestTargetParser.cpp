/*
 * Reads guest addresses from text by trimming it, taking off a prefix and passing the digits to
 * ParseHexUInt32. Call targets and block labels share one prefix helper and differ only in the
 * word it accepts, while the plain hexadecimal form needs no prefix. Failure is reported through
 * the result, except in ParseHexAddress, which raises an error.
 */
#include "ir/GuestTargetParser.h"

#include "core/Text.h"
#include "core/TranslatorError.h"

namespace recomp {

namespace {

bool HasHexPrefix(std::string_view text) noexcept {
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// `word` in any case followed by exactly "_".
bool HasWordPrefix(std::string_view text, std::string_view word) noexcept {
    // The size test guards the read of the underscore just past the word. "FUNC_80003100" passes
    // for "func"; "func80003100" doesn't.
    return text.size() >= word.size() + 1 && StartsWithIgnoreCase(text, word) && text[word.size()] == '_';
}

// The digits after a "0x" or "<word>_" prefix, or nullopt when neither prefix is there.
std::optional<std::string_view> DigitsAfterPrefix(std::optional<std::string_view> text,
                                                  std::string_view word) noexcept {
    if (!text) return std::nullopt;
    std::string_view trimmed = Trim(*text);
    if (trimmed.empty()) return std::nullopt;
    if (HasHexPrefix(trimmed)) return trimmed.substr(2);
    if (HasWordPrefix(trimmed, word)) return trimmed.substr(word.size() + 1);
    return std::nullopt;
}

// Leaves the address untouched on failure, so callers set it to 0 beforehand.
bool Store(std::optional<uint32_t> value, uint32_t& address) noexcept {
    if (!value) return false;
    address = *value;
    return true;
}

}  // namespace

bool GuestTargetParser::TryParseAddress(std::optional<std::string_view> text, uint32_t& address) noexcept {
    address = 0;
    auto digits = DigitsAfterPrefix(text, "func");
    return digits && Store(ParseHexUInt32(*digits), address);
}

bool GuestTargetParser::TryParseHexAddress(std::optional<std::string_view> text, uint32_t& address) noexcept {
    address = 0;
    if (!text) return false;
    std::string_view trimmed = Trim(*text);
    if (trimmed.empty()) return false;
    // The prefix is optional here: "80003100" is accepted, while TryParseAddress refuses it.
    if (HasHexPrefix(trimmed)) trimmed.remove_prefix(2);
    return Store(ParseHexUInt32(trimmed), address);
}

uint32_t GuestTargetParser::ParseHexAddress(std::optional<std::string_view> text) {
    uint32_t address = 0;
    if (!TryParseHexAddress(text, address)) {
        std::string message = "'";
        // Absent text is shown as empty quotes in the message.
        if (text) message += *text;
        message += "' is not a hexadecimal guest address.";
        Fail(ErrorKind::MalformedText, std::move(message));
    }
    return address;
}

std::optional<uint32_t> GuestTargetParser::TryParseLocalLabelAddress(std::optional<std::string_view> label) noexcept {
    auto digits = DigitsAfterPrefix(label, "loc");
    if (!digits) return std::nullopt;
    return ParseHexUInt32(*digits);
}

}  // namespace recomp
