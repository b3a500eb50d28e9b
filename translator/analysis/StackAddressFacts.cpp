/*
 * Walks a function once and remembers which names stand for r1 plus a constant, then answers
 * lookups from that map. Build uses the lookups on its own half-filled map, so a fact found early
 * feeds later ones: x = r1 + 16 records 16, and y = x - 4 then records 12. Address and value
 * queries both end in TryResolveRegister, the one place that treats r1 specially.
 */
#include "analysis/StackAddressFacts.h"

#include <limits>

#include "core/Text.h"
#include "core/TranslatorError.h"
#include "ir/IrInstructions.h"

namespace recomp {

namespace {

// Callers add in 64 bits and narrow here, so 2147483647 + 1 arrives as 2147483648 and fails
// instead of wrapping to a negative offset.
int32_t CheckedOffset(int64_t value) {
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        Fail(ErrorKind::ArithmeticOverflow, "A stack offset left the signed 32-bit range.");
    return static_cast<int32_t>(value);
}

// A constant outside the signed 32-bit range yields no fact rather than an error: 4294967280 is
// refused, not read as -16. Only use the output when the result is true, as it is written before
// the range test.
bool TryGetIntConstant(const IrValue& value, int64_t& constant) {
    if (value.Kind() != IrValue::kConstKind || !value.Constant()) return false;
    constant = *value.Constant();
    return constant >= std::numeric_limits<int32_t>::min() && constant <= std::numeric_limits<int32_t>::max();
}

bool TryApplyOffset(std::string_view op, int32_t base, int64_t constant, int32_t& result) {
    if (op == "add") result = CheckedOffset(int64_t{base} + constant);
    else if (op == "sub") result = CheckedOffset(int64_t{base} - constant);
    else return false;
    return true;
}

}  // namespace

// "r1_12" gives "r1", while "r1_", "r1_x" and "a_b_3" come back whole, because everything after
// the first underscore must be digits.
std::string_view StackAddressFacts::GetRegisterBaseName(std::string_view name) noexcept {
    size_t underscore = name.find('_');
    if (underscore == std::string_view::npos || underscore + 1 == name.size()) return name;
    for (size_t k = underscore + 1; k < name.size(); ++k)
        if (name[k] < '0' || name[k] > '9') return name;
    return name.substr(0, underscore);
}

bool StackAddressFacts::TryResolveRegister(std::string_view name, int32_t& offset) const {
    offset = 0;
    if (IsBlank(name)) return false;
    // Tested before the map, so a recorded fact can never override the zero offset of an r1
    // version. Other names are looked up with their suffix, which keeps r3_1 and r3_2 apart.
    if (EqualsIgnoreCase(GetRegisterBaseName(name), "r1")) return true;
    auto it = offsets_.find(name);
    if (it == offsets_.end()) return false;
    offset = it->second;
    return true;
}

bool StackAddressFacts::TryResolve(const IrAddress& address, int32_t& offset) const {
    int32_t base = 0;
    if (!TryResolveRegister(address.Base(), base)) {
        offset = 0;
        return false;
    }
    offset = CheckedOffset(int64_t{base} + address.Offset());
    return true;
}

bool StackAddressFacts::TryResolve(const IrValue& value, int32_t& offset) const {
    offset = 0;
    if (!value.IsRegisterKind() || !value.HasName()) return false;
    return TryResolveRegister(value.Name(), offset);
}

StackAddressFacts StackAddressFacts::Build(const IrFunction& function) {
    StackAddressFacts facts;
    if (!function.Blocks()) return facts;
    for (const IrBasicBlock& block : *function.Blocks()) {
        if (!block.Instructions()) continue;
        for (const IrInstructionPtr& instruction : *block.Instructions()) {
            int32_t offset = 0;
            if (const auto* assign = instruction->As<IrAssign>()) {
                if (assign->Value().Kind() == IrValue::kRegisterKind && facts.TryResolve(assign->Value(), offset))
                    facts.offsets_.insert_or_assign(assign->Destination(), offset);
            } else if (const auto* binary = instruction->As<IrBinary>()) {
                int32_t base = 0;
                int64_t constant = 0;
                // The order matters: base and constant are filled by the first two tests before
                // the third reads them. Only the left operand may be the stack address.
                if (facts.TryResolve(binary->Left(), base) && TryGetIntConstant(binary->Right(), constant) &&
                    TryApplyOffset(binary->Op(), base, constant, offset))
                    facts.offsets_.insert_or_assign(binary->Destination(), offset);
            }
        }
    }
    return facts;
}

}  // namespace recomp
