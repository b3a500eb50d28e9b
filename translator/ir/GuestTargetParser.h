#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace recomp {

// Reads guest addresses written as text: command-line and index-file addresses,
// callee names of IR calls ("0x..." or "func_...") and block labels ("0x..." or "loc_...").
// An absent text is std::nullopt. Digits are hexadecimal, at most 0xFFFFFFFF, any
// number of leading zeros; white space around the digits is skipped.
class GuestTargetParser {
public:
    // "0x" or "func_" (the latter in any case but the "_") followed by hex digits.
    // `address` is 0 whenever the result is false.
    static bool TryParseAddress(std::optional<std::string_view> text, uint32_t& address) noexcept;
    // Hex digits with or without "0x". `address` is 0 whenever the result is false.
    static bool TryParseHexAddress(std::optional<std::string_view> text, uint32_t& address) noexcept;
    // As TryParseHexAddress, but raises a malformed-text error instead of returning false.
    static uint32_t ParseHexAddress(std::optional<std::string_view> text);
    // "0x" or "loc_" (the latter in any case but the "_") followed by hex digits.
    static std::optional<uint32_t> TryParseLocalLabelAddress(std::optional<std::string_view> label) noexcept;
};

}  // namespace recomp
