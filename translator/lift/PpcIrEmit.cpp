/*
 * Appends IR to the end of a caller's list, building each instruction through IrArena and moving
 * its operands in where it can. The plain Emit functions add one instruction each. The record-form
 * builders chain them, first the operation and then the cr0 update, and that order matters because
 * the update reads the destination the operation has just written.
 */
#include "lift/PpcIrEmit.h"

#include <memory>

#include "ir/IrArena.h"
#include "lift/PpcLiftOperands.h"

namespace recomp {

void EmitAssign(PpcIrList& out, std::string destination, IrValue value) {
    out.push_back(IrArena::Make<IrAssign>(std::move(destination), std::move(value)));
}

void EmitBinary(PpcIrList& out, std::string destination, IrValue left, IrValue right, std::string_view op) {
    out.push_back(IrArena::Make<IrBinary>(std::move(destination), std::move(left), std::move(right), std::string(op)));
}

void EmitLoad(PpcIrList& out, std::string destination, std::string base, int32_t offset, int32_t sizeBytes) {
    out.push_back(IrArena::Make<IrLoad>(std::move(destination), IrAddress(std::move(base), offset), sizeBytes));
}

void EmitStore(PpcIrList& out, std::string base, int32_t offset, IrValue source, int32_t sizeBytes) {
    out.push_back(IrArena::Make<IrStore>(IrAddress(std::move(base), offset), std::move(source), sizeBytes));
}

// The initializer list's storage ends with the caller's expression, so the arguments are copied
// into a vector that the call shares ownership of.
void EmitCall(PpcIrList& out, std::string destination, std::string_view target, std::initializer_list<IrValue> arguments) {
    out.push_back(IrArena::Make<IrCall>(std::move(destination), std::string(target),
                                        std::make_shared<const std::vector<IrValue>>(arguments)));
}

void EmitSetCrField(PpcIrList& out, int32_t fieldIndex, IrValue left, IrValue right, bool isUnsigned) {
    out.push_back(IrArena::Make<IrSetCrField>(fieldIndex, std::move(left), std::move(right), isUnsigned));
}

void EmitComment(PpcIrList& out, std::string text) { out.push_back(IrArena::Make<IrComment>(std::move(text))); }

// PowerPC record forms compare the result as signed whatever the operation was, so 0xFFFFFFFF
// counts as -1 and is less than zero.
void EmitCr0Update(PpcIrList& out, std::string_view destination) {
    EmitSetCrField(out, 0, RegisterValue(destination), ConstValue(0), false);
}

void BinWithCrFlag(PpcIrList& out, std::string_view destination, IrValue left, IrValue right, std::string_view op,
                   bool record) {
    // The operands are moved away here, but the destination is copied, because the cr0 update
    // below still needs its name.
    EmitBinary(out, std::string(destination), std::move(left), std::move(right), op);
    if (record) EmitCr0Update(out, destination);
}

void CallBinaryWithCr(PpcIrList& out, std::string_view destination, std::string_view target, std::string_view a,
                      std::string_view b, bool record) {
    EmitCall(out, std::string(destination), target, {RegisterValue(a), RegisterValue(b)});
    if (record) EmitCr0Update(out, destination);
}

void CallUnaryWithCr(PpcIrList& out, std::string_view destination, std::string_view target, std::string_view a,
                     bool record) {
    EmitCall(out, std::string(destination), target, {RegisterValue(a)});
    if (record) EmitCr0Update(out, destination);
}

// A compare has no destination register: the condition field is its only result, so no cr0 update
// follows.
void LiftCompare(PpcIrList& out, std::string_view fieldText, IrValue left, IrValue right, bool isUnsigned) {
    EmitSetCrField(out, ParseCrFieldIndex(fieldText), std::move(left), std::move(right), isUnsigned);
}

}  // namespace recomp
