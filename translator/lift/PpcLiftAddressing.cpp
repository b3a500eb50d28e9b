/*
 * Reads displacement operands and emits the IR that forms memory addresses. DisplacementOperand
 * yields a base and offset, which DFormLoad and DFormStore turn into an access, while indexed
 * forms compute their sum into a temporary first. Register 0 as a base stands for zero, not for
 * the contents of r0, so these paths replace it before an access uses it.
 */
#include "lift/PpcLiftAddressing.h"

#include <fmt/format.h>

#include "core/Text.h"
#include "core/TranslatorError.h"
#include "lift/PpcLiftContext.h"
#include "lift/PpcLiftOperands.h"

namespace recomp {

namespace {
bool IsRegisterZero(std::string_view base) noexcept { return base == "r0" || base == "0"; }
}  // namespace

PpcDisplacement ParseDisplacement(std::string_view text) {
    size_t open = text.find('(');
    size_t close = text.find(')');
    if (open == std::string_view::npos && close == std::string_view::npos) {
        // Without parentheses, a leading "r" is enough to make the whole text a base name; the
        // rest, apart from "sp", must parse as a number.
        if ((!text.empty() && text[0] == 'r') || text == "sp" || text == "rtoc") return {std::string(text), 0};
        return {"0", ParseImmediate(text)};
    }
    if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
        std::string base(text.substr(open + 1, close - open - 1));
        if (open == 0) return {std::move(base), 0};
        // 65528(r1) gives base r1 and offset -8, since 65528 is 0xFFF8 in 16 bits.
        return {std::move(base), SignExtend16(ParseImmediate(text.substr(0, open)))};
    }
    Fail(ErrorKind::MalformedText, fmt::format("Unexpected displacement syntax '{}'.", text));
}

PpcDisplacement DisplacementOperand(const PpcLiftContext& c, size_t k) {
    const PpcOperandList& operands = c.Instruction().Operands();
    // An index past the end takes the text path, as does an operand of another kind.
    if (k < operands.size())
        if (const auto* displacement = operands[k].As<PpcDisplacementOperand>())
            return {std::string(displacement->BaseRegister.View()), SignExtend16(displacement->Offset)};
    return ParseDisplacement(c.Text(k));
}

// A load of r3 from offset 16 on base 0 becomes r3_ea := 16, then a load of r3 from r3_ea + 0.
void DFormLoad(PpcIrList& out, std::string_view destination, std::string_view base, int32_t offset, int32_t sizeBytes) {
    if (IsRegisterZero(base)) {
        std::string temporary = std::string(destination) + "_ea";
        EmitAssign(out, temporary, ConstValue(offset));
        EmitLoad(out, std::string(destination), std::move(temporary), 0, sizeBytes);
        return;
    }
    EmitLoad(out, std::string(destination), std::string(base), offset, sizeBytes);
}

void DFormStore(PpcIrList& out, std::string_view base, int32_t offset, const IrValue& source, int32_t sizeBytes) {
    if (IsRegisterZero(base)) {
        // The temporary gets a name of its own because the store still reads the source after this
        // assignment.
        std::string temporary = std::string(source.HasName() ? source.Name() : std::string_view("addr")) + "_ea";
        EmitAssign(out, temporary, ConstValue(offset));
        EmitStore(out, std::move(temporary), 0, source, sizeBytes);
        return;
    }
    EmitStore(out, std::string(base), offset, source, sizeBytes);
}

// Only rA has the zero rule; r0 as rB is an ordinary register and contributes its value.
void BuildIndexedAddress(PpcIrList& out, std::string_view rA, std::string_view rB, std::string_view temporary) {
    if (EqualsIgnoreCase(rA, "r0"))
        EmitAssign(out, std::string(temporary), RegisterValue(rB));
    else
        EmitBinary(out, std::string(temporary), RegisterValue(rA), RegisterValue(rB), "add");
}

// Call this before emitting the write to the destination, since the copy takes the source's value
// at this point in the list.
std::string PreserveIfAliased(PpcIrList& out, std::string_view destination, std::string_view source,
                              std::string_view suffix) {
    if (!EqualsIgnoreCase(destination, source)) return std::string(source);
    std::string preserved = fmt::format("{}_{}", source, suffix);
    EmitAssign(out, preserved, RegisterValue(source));
    return preserved;
}

// The address keeps the names of different instructions apart: lwzx at 0x80001234 gives
// addr_lwzx_80001234_loc.
std::string AddressTemporary(const PpcLiftContext& context, std::string_view mnemonic) {
    std::string name = "addr_";
    if (!mnemonic.empty()) {
        name += mnemonic;
        name += '_';
    }
    AppendHex8(name, context.Address());
    name += "_loc";
    return name;
}

void FailUpdateWithR0(const PpcLiftContext& context, std::string_view mnemonic) {
    Fail(ErrorKind::BrokenInvariant, fmt::format("{} with rA=0 is invalid @ 0x{:08X}", mnemonic, context.Address()));
}

std::string GprName(uint32_t n) {
    std::string name = "r";
    AppendDecimal(name, n);
    return name;
}
std::string FprName(uint32_t n) {
    std::string name = "f";
    AppendDecimal(name, n);
    return name;
}

}  // namespace recomp
