#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ir/IrInstructions.h"

// The small vocabulary every lifter arm writes its IR in, plus the record-form builders
// that append the cr0 update of "." spellings.
namespace recomp {

using PpcIrList = std::vector<IrInstructionPtr>;

inline IrValue RegisterValue(std::string_view name) { return IrValue::Register(std::string(name)); }
// A 32-bit constant widened with its sign, as every integer arm makes them.
inline IrValue ConstValue(int64_t value) { return IrValue::Imm(value); }

void EmitAssign(PpcIrList& out, std::string destination, IrValue value);
void EmitBinary(PpcIrList& out, std::string destination, IrValue left, IrValue right, std::string_view op);
void EmitLoad(PpcIrList& out, std::string destination, std::string base, int32_t offset, int32_t sizeBytes);
void EmitStore(PpcIrList& out, std::string base, int32_t offset, IrValue source, int32_t sizeBytes);
// A runtime-helper call; an empty destination means the call yields nothing.
void EmitCall(PpcIrList& out, std::string destination, std::string_view target, std::initializer_list<IrValue> arguments);
void EmitSetCrField(PpcIrList& out, int32_t fieldIndex, IrValue left, IrValue right, bool isUnsigned);
void EmitComment(PpcIrList& out, std::string text);

// set_cr_field(0, reg(D), imm(0), false): field 0 from the signed comparison of the new D with 0.
void EmitCr0Update(PpcIrList& out, std::string_view destination);
// binary(D, left, right, op), then the cr0 update when `record`.
void BinWithCrFlag(PpcIrList& out, std::string_view destination, IrValue left, IrValue right, std::string_view op,
                   bool record);
// call(D, target, reg(a), reg(b)), then the cr0 update when `record`.
void CallBinaryWithCr(PpcIrList& out, std::string_view destination, std::string_view target, std::string_view a,
                      std::string_view b, bool record);
// call(D, target, reg(a)), then the cr0 update when `record`.
void CallUnaryWithCr(PpcIrList& out, std::string_view destination, std::string_view target, std::string_view a,
                     bool record);
// One set_cr_field for a compare into the field named by `fieldText` (see ParseCrFieldIndex).
void LiftCompare(PpcIrList& out, std::string_view fieldText, IrValue left, IrValue right, bool isUnsigned);

}  // namespace recomp
