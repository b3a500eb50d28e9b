/*
 * Turns operator words, IR register names and call targets into the values the GQR analyses work
 * with, and folds operators on 32-bit constants. An operator word is first parsed to an enum value
 * and then evaluated, with Unknown carrying through as an absent result. Everything is a pure
 * lookup over constant tables, so there is no shared state and no call order to keep.
 */
#include "analysis/GqrRules.h"

#include <array>
#include <bit>

#include "core/Text.h"
#include "ir/GuestTargetParser.h"
#include "ir/RegisterNameUtils.h"

namespace recomp {

namespace {

struct OperatorWord {
    std::string_view word;
    GqrBinaryOperation operation;
};

// Signed and unsigned spellings share one operation because folding works on raw 32-bit patterns;
// both right shifts fill with zeros.
constexpr std::array<OperatorWord, 11> kOperatorWords = {{
    {"add", GqrBinaryOperation::Add},
    {"add_u", GqrBinaryOperation::Add},
    {"sub", GqrBinaryOperation::Subtract},
    {"sub_u", GqrBinaryOperation::Subtract},
    {"or", GqrBinaryOperation::Or},
    {"and", GqrBinaryOperation::And},
    {"xor", GqrBinaryOperation::Xor},
    {"shl", GqrBinaryOperation::ShiftLeft},
    {"rotl", GqrBinaryOperation::RotateLeft},
    {"shr", GqrBinaryOperation::ShiftRight},
    {"shr_u", GqrBinaryOperation::ShiftRight},
}};

// Indexed by the enum's numeric value, so the order must follow GqrBinaryOperation: ShiftLeft is 6
// and sits at index 6.
constexpr std::array<std::string_view, 9> kOperationNames = {
    "Unknown", "Add", "Subtract", "Or", "And", "Xor", "ShiftLeft", "RotateLeft", "ShiftRight",
};

constexpr std::array<std::string_view, 8> kRegisterKeys = {"gqr0", "gqr1", "gqr2", "gqr3",
                                                           "gqr4", "gqr5", "gqr6", "gqr7"};

// Parsing in 64 bits lets out-of-range numbers be seen and refused instead of wrapped:
// "4294967295" is accepted, "4294967296" and "-1" are absent.
std::optional<uint32_t> ReadUnsignedDecimal(std::string_view text) noexcept {
    std::optional<int64_t> value = ParseDecimalInt64(text);
    if (!value || *value < 0 || *value > static_cast<int64_t>(UINT32_MAX)) return std::nullopt;
    return static_cast<uint32_t>(*value);
}

}  // namespace

std::string_view ToString(GqrBinaryOperation operation) noexcept {
    auto index = static_cast<size_t>(operation);
    return index < kOperationNames.size() ? kOperationNames[index] : std::string_view("Unknown");
}

GqrBinaryOperation ParseGqrBinaryOperation(std::string_view op) noexcept {
    for (const OperatorWord& entry : kOperatorWords)
        if (EqualsIgnoreCase(entry.word, op)) return entry.operation;
    return GqrBinaryOperation::Unknown;
}

std::optional<uint32_t> EvaluateGqrBinary(GqrBinaryOperation operation, uint32_t a, uint32_t b) noexcept {
    // Shifting a 32-bit value by 32 or more is undefined in C++, so only the low five bits count:
    // b = 33 shifts by 1.
    const int count = static_cast<int>(b & 31u);
    switch (operation) {
    case GqrBinaryOperation::Add: return a + b;
    case GqrBinaryOperation::Subtract: return a - b;
    case GqrBinaryOperation::Or: return a | b;
    case GqrBinaryOperation::And: return a & b;
    case GqrBinaryOperation::Xor: return a ^ b;
    case GqrBinaryOperation::ShiftLeft: return a << count;
    case GqrBinaryOperation::RotateLeft: return std::rotl(a, count);
    case GqrBinaryOperation::ShiftRight: return a >> count;
    case GqrBinaryOperation::Unknown: break;
    }
    return std::nullopt;
}

std::optional<uint32_t> GqrRegisterOf(std::string_view name) noexcept {
    std::string_view base = RegisterNameUtils::StripNumericSuffix(name);
    if (base.size() != 4 || !StartsWithIgnoreCase(base, "gqr")) return std::nullopt;
    if (base[3] < '0' || base[3] > '7') return std::nullopt;
    return static_cast<uint32_t>(base[3] - '0');
}

// The mask keeps every index inside the table, so 9 yields "gqr1".
std::string_view GqrRegisterKey(uint32_t index) noexcept { return kRegisterKeys[index & 7u]; }

bool IsGqrGuestCall(std::string_view target) noexcept {
    // The prefix alone decides here, so a true result does not promise that TryReadGqrCallTarget
    // finds an address.
    if (StartsWithIgnoreCase(target, "func_") || StartsWithIgnoreCase(target, "0x")) return true;
    return ReadUnsignedDecimal(target).has_value();
}

std::optional<uint32_t> TryReadGqrCallTarget(std::string_view target) noexcept {
    uint32_t address = 0;
    // Decimal is only the fallback; text that the address parser accepts never reaches it.
    if (GuestTargetParser::TryParseAddress(target, address)) return address;
    return ReadUnsignedDecimal(target);
}

}  // namespace recomp
