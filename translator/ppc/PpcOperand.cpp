#include "ppc/PpcOperand.h"

#include "core/RecordText.h"
#include "core/Text.h"

namespace recomp {

namespace {

// "0x1F" / "-0x10": the magnitude of a negative value is taken as unsigned so that
// INT32_MIN prints as -0x80000000 instead of overflowing.
void AppendSignedHex(std::string& out, int32_t value) {
    if (value < 0) {
        out += "-0x";
        AppendHexUpper(out, 0u - static_cast<uint32_t>(value));
    } else {
        out += "0x";
        AppendHexUpper(out, static_cast<uint32_t>(value));
    }
}

}  // namespace

void PpcImmediateOperand::AppendOperandText(std::string& out) const {
    if (PreferHex)
        AppendSignedHex(out, Value);
    else
        AppendDecimal(out, Value);
}

void PpcDisplacementOperand::AppendOperandText(std::string& out) const {
    if (Offset == 0)
        out += '0';
    else
        AppendSignedHex(out, Offset);
    out += '(';
    out += BaseRegister;
    out += ')';
}

void PpcBranchTargetOperand::AppendOperandText(std::string& out) const {
    out += "0x";
    AppendHex8(out, TargetAddress);
}

void PpcOperand::AppendOperandText(std::string& out) const {
    std::visit([&out](const auto& operand) { operand.AppendOperandText(out); }, value_);
}

std::string PpcOperand::ToOperandString() const {
    std::string text;
    AppendOperandText(text);
    return text;
}

std::string ToString(const PpcRegisterOperand& operand) {
    return RecordText("PpcRegisterOperand").Field("Name", operand.Name).Field("Number", operand.Number).Done();
}

std::string ToString(const PpcImmediateOperand& operand) {
    return RecordText("PpcImmediateOperand").Field("Value", operand.Value).Field("PreferHex", operand.PreferHex).Done();
}

std::string ToString(const PpcDisplacementOperand& operand) {
    return RecordText("PpcDisplacementOperand")
        .Field("Offset", operand.Offset)
        .Field("BaseRegister", operand.BaseRegister)
        .Field("BaseRegisterNumber", operand.BaseRegisterNumber)
        .Done();
}

std::string ToString(const PpcBranchTargetOperand& operand) {
    return RecordText("PpcBranchTargetOperand").Field("TargetAddress", operand.TargetAddress).Done();
}

std::string ToString(const PpcConditionRegisterOperand& operand) {
    return RecordText("PpcConditionRegisterOperand")
        .Field("Name", operand.Name)
        .Field("BitIndex", operand.BitIndex)
        .Done();
}

std::string ToString(const PpcOperand& operand) {
    return std::visit([](const auto& value) { return ToString(value); }, operand.Value());
}

}  // namespace recomp
