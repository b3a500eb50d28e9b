/*
 * Decides by spelling which names are guest registers, and turns one instruction's reads or writes
 * into callbacks or lists. The list builders go through the header's visitor templates, which wrap
 * the visitor in a type-erased sink and come back here to reach the walks. Nothing is kept between
 * calls, and a list holds names in walk order with duplicates intact.
 */
#include "ir/IrRegisterDataFlow.h"

#include <array>

#include "core/Text.h"
#include "ir/IrRegisterDataFlowWalk.h"
#include "ir/RegisterNameUtils.h"

namespace recomp {

namespace {

constexpr std::array<std::string_view, 17> kSpecialRegisters = {
    "cr",  "lr",  "ctr", "xer",  "fpscr", "msr",  "dar",  "dsisr", "iccr",
    "tbr", "tbl", "tbu", "hid0", "hid1",  "hid2", "srr0", "srr1",
};

// The lenient register-number reading: sign, leading zeros and surrounding blanks allowed.
bool IsRegisterNumber(std::string_view digits) noexcept {
    auto value = ParseDecimalInt32(digits);
    return value && *value >= 0 && *value <= 31;
}

bool IsFieldDigit(char c) noexcept { return c >= '0' && c <= '7'; }

std::vector<std::string> Collect(const IrInstruction& instruction, bool uses) {
    std::vector<std::string> names;
    // A yielded view may point at a string local to the walk, so the name is copied before the
    // callback returns.
    auto add = [&names](std::string_view name) { names.emplace_back(name); };
    if (uses) IrRegisterDataFlow::ForEachUse(instruction, add);
    else IrRegisterDataFlow::ForEachDefinition(instruction, add);
    return names;
}

}  // namespace

bool IrRegisterDataFlow::IsRegisterName(std::optional<std::string_view> name) noexcept {
    if (!name || IsBlank(*name)) return false;
    std::string_view s = RegisterNameUtils::StripNumericSuffix(*name);
    size_t n = s.size();
    // The length test bounds the lenient number reading: "r31" passes, "r32" fails on range and
    // "r007" on length.
    if ((n == 2 || n == 3) && (s[0] == 'r' || s[0] == 'f') && IsRegisterNumber(s.substr(1))) return true;
    if (n == 3 && StartsWithIgnoreCase(s, "cr") && IsFieldDigit(s[2])) return true;
    if ((n == 4 || n == 5) && StartsWithIgnoreCase(s, "crb") && IsRegisterNumber(s.substr(3))) return true;
    if (n == 4 && StartsWithIgnoreCase(s, "gqr") && IsFieldDigit(s[3])) return true;
    for (std::string_view special : kSpecialRegisters)
        if (EqualsIgnoreCase(s, special)) return true;
    return false;
}

bool IrRegisterDataFlow::TryRegister(const IrValue& value, std::string_view& name) noexcept {
    // Set before the test, so the caller gets the name even when the answer is false.
    name = value.Name();
    return value.IsRegisterKind() && !name.empty();
}

bool IrRegisterDataFlow::TryRegister(const IrValue& value, std::string& name) {
    std::string_view view;
    bool ok = TryRegister(value, view);
    name.assign(view);
    return ok;
}

void IrRegisterDataFlow::Walk(const IrInstruction& instruction, bool uses, OperandSink sink) {
    if (uses) ir_data_flow::WalkUses(instruction, sink);
    else ir_data_flow::WalkDefinitions(instruction, sink);
}

std::string_view IrRegisterDataFlow::FirstNamedDefinition(const IrInstruction& instruction) {
    std::string_view destination;
    ForEachDefinitionOperand(instruction, [&destination](IrOperand operand) {
        // Returning true skips an implied operand and goes on; a compare's only definition is
        // implied, so it ends with an empty result.
        if (operand.Form == IrOperandForm::Implied) return true;
        // This view may outlive the walk because named definitions refer to strings held by the
        // instruction, not to a formatted temporary.
        destination = operand.Name;
        return false;
    });
    return destination;
}

std::vector<std::string> IrRegisterDataFlow::Definitions(const IrInstruction& instruction) {
    return Collect(instruction, false);
}

std::vector<std::string> IrRegisterDataFlow::Uses(const IrInstruction& instruction) { return Collect(instruction, true); }

}  // namespace recomp
