/*
 * Finds the names in a function whose 32-bit value follows from constants alone. The walk in
 * BuildKnownUIntConstants hands assignments and binary operations to the two Try methods, which
 * read operands from the map filled so far, so a result found early feeds later ones. Control flow
 * is not looked at, which relies on a name having a single definition.
 */
#include "analysis/KnownUIntConstants.h"

#include <bit>

namespace recomp {

bool KnownUIntConstantBuilder::TryGetUIntConstant(const IrValue& value, const KnownUIntConstants& known,
                                                  uint32_t& result) {
    result = 0;
    if (value.Kind() == IrValue::kConstKind && value.Constant()) {
        // Keeps the low 32 bits, so the constant -1 becomes 0xFFFFFFFF.
        result = static_cast<uint32_t>(static_cast<uint64_t>(*value.Constant()));
        return true;
    }
    if (value.IsRegisterKind() && value.HasName()) {
        auto found = known.find(value.Name());
        if (found != known.end()) {
            result = found->second;
            return true;
        }
    }
    return false;
}

bool KnownUIntConstantBuilder::TryEvaluateUIntBinary(const IrBinary& binary, const KnownUIntConstants& known,
                                                     uint32_t& result) {
    result = 0;
    uint32_t l = 0, r = 0;
    // Both operands must be known; there is no shortcut for cases such as an and with zero.
    if (!TryGetUIntConstant(binary.Left(), known, l) || !TryGetUIntConstant(binary.Right(), known, r)) return false;
    const std::string& op = binary.Op();
    // Unsigned arithmetic wraps: 0 - 1 gives 0xFFFFFFFF. Shift counts use their low five bits, so
    // a shift by 33 shifts by 1, which also keeps the C++ shift defined.
    if (op == "add") result = l + r;
    else if (op == "sub") result = l - r;
    else if (op == "and") result = l & r;
    else if (op == "or") result = l | r;
    else if (op == "xor") result = l ^ r;
    else if (op == "shl") result = l << (r & 31);
    else if (op == "shr") result = l >> (r & 31);
    else if (op == "rotl") result = std::rotl(l, static_cast<int>(r & 31));
    else return false;
    return true;
}

KnownUIntConstants KnownUIntConstantBuilder::BuildKnownUIntConstants(const IrFunction& function) {
    KnownUIntConstants known;
    if (!function.Blocks()) return known;
    for (const IrBasicBlock& block : *function.Blocks()) {
        if (!block.Instructions()) continue;
        for (const IrInstructionPtr& instruction : *block.Instructions()) {
            uint32_t value = 0;
            if (const IrAssign* assign = instruction->As<IrAssign>()) {
                if (TryGetUIntConstant(assign->Value(), known, value)) known.insert_or_assign(assign->Destination(), value);
            } else if (const IrBinary* binary = instruction->As<IrBinary>()) {
                if (TryEvaluateUIntBinary(*binary, known, value)) known.insert_or_assign(binary->Destination(), value);
            }
        }
    }
    return known;
}

}  // namespace recomp
