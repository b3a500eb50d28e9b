/*
 * Short factory functions let a test write a function as nested calls: values go into
 * instructions, instructions into Block, and blocks into Function. Each one wraps its result in
 * the shared pointers and constant lists that the IR classes take, so the tests need not spell
 * them out. The two dump functions go the other way and turn finished IR back into text.
 */
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <ostream>

#include "analysis/ValueRepresentation.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"

namespace recomp {
// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// ValueRepresentation; otherwise failures would not print its name.
inline void PrintTo(const ValueRepresentation& representation, std::ostream* out) { *out << ToString(representation); }
}  // namespace recomp

// Terse construction of hand-written IR for the analysis tests, and a text dump of a
// function that shows every list (phi sources, call arguments) the record text hides.
namespace recomp::test {

inline IrValue R(std::string name) { return IrValue::Register(std::move(name)); }
inline IrValue C(int64_t value) { return IrValue::Imm(value); }

inline IrInstructionPtr Assign(std::string destination, IrValue value) {
    return std::make_shared<IrAssign>(std::move(destination), std::move(value));
}
// The operation comes last so that it can default to "add", although the dump prints it before the
// operands.
inline IrInstructionPtr Binary(std::string destination, IrValue left, IrValue right, std::string op = "add") {
    return std::make_shared<IrBinary>(std::move(destination), std::move(left), std::move(right), std::move(op));
}
inline IrInstructionPtr Load(std::string destination, std::string base, int32_t offset, int32_t size = 4) {
    return std::make_shared<IrLoad>(std::move(destination), IrAddress(std::move(base), offset), size);
}
inline IrInstructionPtr Store(std::string base, int32_t offset, IrValue source, int32_t size = 4) {
    return std::make_shared<IrStore>(IrAddress(std::move(base), offset), std::move(source), size);
}
// The argument list is never null, only empty when no arguments are given.
inline IrInstructionPtr Call(std::string destination, std::string target, std::vector<IrValue> arguments = {}) {
    return std::make_shared<IrCall>(std::move(destination), std::move(target),
                                    std::make_shared<const std::vector<IrValue>>(std::move(arguments)));
}
inline IrInstructionPtr SetCr(int32_t field, IrValue left, IrValue right) {
    return std::make_shared<IrSetCrField>(field, std::move(left), std::move(right), false);
}
// The labels come first and the kind last, while IrBranch takes the kind first. All four are
// strings, so a mix-up would compile.
inline IrInstructionPtr Branch(std::string trueLabel, std::string falseLabel, std::string condition = "cr0",
                               std::string kind = "beq") {
    return std::make_shared<IrBranch>(std::move(kind), std::move(trueLabel), std::move(falseLabel),
                                      std::move(condition));
}
inline IrInstructionPtr Jump(std::string label) { return std::make_shared<IrJump>(std::move(label)); }
inline IrInstructionPtr Return(std::optional<IrValue> value = std::nullopt) {
    return std::make_shared<IrReturn>(std::move(value));
}
inline IrInstructionPtr Comment(std::string text) { return std::make_shared<IrComment>(std::move(text)); }
// Built from iterators because the phi's list type differs from the vector passed in.
inline IrInstructionPtr Phi(std::string destination, std::vector<std::pair<std::string, std::string>> sources) {
    return std::make_shared<IrPhi>(std::move(destination),
                                   std::make_shared<const IrPhiSourceList>(sources.begin(), sources.end()));
}
inline IrInstructionPtr JumpTable(std::string selector, std::vector<std::string> labels) {
    std::vector<IrJumpTableCase> cases;
    uint32_t address = 0x80000000u;
    // The address is advanced before use, so the cases get 0x80000004, 0x80000008 and so on,
    // distinct for each label.
    for (std::string& label : labels) cases.emplace_back(address += 4, std::move(label));
    return std::make_shared<IrJumpTable>(std::move(selector),
                                         std::make_shared<const std::vector<IrJumpTableCase>>(std::move(cases)));
}

// An initializer list can't be moved from, so the pointers are copied and an instruction passed to
// two blocks is shared between them.
inline IrBasicBlock Block(std::string label, std::initializer_list<IrInstructionPtr> instructions) {
    return IrBasicBlock(std::move(label), std::make_shared<const std::vector<IrInstructionPtr>>(instructions));
}
inline IrFunction Function(std::vector<IrBasicBlock> blocks, std::string entry = "") {
    // The first block becomes the entry unless one is named. Its label must be read here, before
    // the next statement moves the blocks away; with no blocks the entry stays empty.
    if (entry.empty() && !blocks.empty()) entry = blocks.front().Label();
    return IrFunction("func_TEST", std::move(entry), std::make_shared<const std::vector<IrBasicBlock>>(std::move(blocks)));
}

// One line per instruction in a compact assembly-like form, blocks introduced by
// "<label>:". This is the text the golden files hold.
std::string DumpFunction(const IrFunction& function);
// Gives the bare text of one instruction; DumpFunction adds the indent and the line end.
std::string DumpInstruction(const IrInstruction& instruction);

}  // namespace recomp::test
