/*
 * Writes lifted IR as short text lines that the lift tests compare with expected strings. A raw
 * word goes through PpcDecoder, then PpcLifter, and the resulting IR through the Notation
 * overloads, which build on each other: a function from its blocks, a block from its instructions.
 * LiftBuilt enters after the decoder, with an instruction put together from the operand helpers at
 * the end. The Expect functions report through gtest and keep no state between calls.
 */
#include "LiftTestSupport.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/TranslatorError.h"
#include "ir/IrInstructions.h"
#include "lift/PpcLifter.h"
#include "ppc/PpcDecoder.h"

namespace recomp::test {

namespace {

// A constant of 5 reads imm(5). A value of constant kind that carries no constant falls through to
// the register form, and one without a name shows as reg(<absent>) rather than failing.
std::string Value(const IrValue& value) {
    if (value.Kind() == IrValue::kConstKind && value.Constant()) return fmt::format("imm({})", *value.Constant());
    return fmt::format("reg({})", value.HasName() ? value.Name() : "<absent>");
}

std::string Address(const IrAddress& address) { return fmt::format("[{} + {}]", address.Base(), address.Offset()); }

std::string Arguments(const IrValueList& arguments) {
    // A list that is absent and a list that is empty must stay distinguishable: the first gives
    // <absent>, the second [].
    if (!arguments) return "<absent>";
    // The lifter's standard argument list is shortened, so an expected call need not spell out
    // each register; a list that differs from it is written in full.
    if (arguments == PpcLifter::AbiCallArguments()) return "ARGS";
    std::string text = "[";
    for (size_t i = 0; i < arguments->size(); ++i) {
        if (i) text += ", ";
        text += Value((*arguments)[i]);
    }
    return text + "]";
}

}  // namespace

// The node types are tried in turn and the first match decides the form. Labels, targets and other
// texts are quoted while registers are bare, so a call of f with its result in r3 reads call(r3,
// "f", ARGS). Changing a form here changes what the expected strings must hold.
std::string Notation(const IrInstruction& ir) {
    if (auto* x = ir.As<IrAssign>()) return fmt::format("assign({}, {})", x->Destination(), Value(x->Value()));
    if (auto* x = ir.As<IrBinary>())
        return fmt::format("binary({}, {}, {}, \"{}\")", x->Destination(), Value(x->Left()), Value(x->Right()), x->Op());
    if (auto* x = ir.As<IrLoad>()) return fmt::format("load({}, {}, {})", x->Destination(), Address(x->Address()), x->SizeBytes());
    if (auto* x = ir.As<IrStore>()) return fmt::format("store({}, {}, {})", Address(x->Address()), Value(x->Source()), x->SizeBytes());
    // A call without a destination prints a pair of quotes in its place, which keeps the number of
    // fields the same.
    if (auto* x = ir.As<IrCall>())
        return fmt::format("call({}, \"{}\", {})", x->Destination().empty() ? "\"\"" : x->Destination(), x->Target(),
                           Arguments(x->Arguments()));
    if (auto* x = ir.As<IrIndirectCall>())
        return fmt::format("indirect_call({}, {}, {})", x->Destination().empty() ? "\"\"" : x->Destination(),
                           Value(x->Target()), Arguments(x->Arguments()));
    if (auto* x = ir.As<IrBranch>())
        return fmt::format("branch(\"{}\", \"{}\", \"{}\", \"{}\")", x->Condition(), x->TrueLabel(), x->FalseLabel(),
                           x->ConditionRegister());
    if (auto* x = ir.As<IrJump>()) return fmt::format("jump(\"{}\")", x->TargetLabel());
    if (auto* x = ir.As<IrIndirectJump>()) return fmt::format("indirect_jump({})", Value(x->Target()));
    if (auto* x = ir.As<IrJumpTable>()) {
        std::string cases;
        // The separator depends on whether text has been gathered already, so two cases read
        // 0x80001000 -> "a", 0x80001004 -> "b" with no comma at either end.
        for (const IrJumpTableCase& c : *x->Cases())
            cases += fmt::format("{}0x{:08X} -> \"{}\"", cases.empty() ? "" : ", ", c.TargetAddress(), c.TargetLabel());
        return fmt::format("jump_table({}, [{}])", x->Selector(), cases);
    }
    if (auto* x = ir.As<IrReturn>()) return x->Value() ? fmt::format("return({})", Value(*x->Value())) : "return()";
    if (auto* x = ir.As<IrTracePpc>())
        return fmt::format("trace_ppc(0x{:08X}, \"{}\", \"{}\")", x->Address(), x->Disassembly(), x->RawHex());
    if (auto* x = ir.As<IrSetCrField>())
        return fmt::format("set_cr_field({}, {}, {}, {})", x->FieldIndex(), Value(x->Left()), Value(x->Right()),
                           x->IsUnsigned() ? "true" : "false");
    if (auto* x = ir.As<IrComment>()) return fmt::format("comment(\"{}\")", x->Text());
    if (auto* x = ir.As<IrUndefined>())
        return fmt::format("undefined(0x{:08X}, 0x{:08X}, \"{}\", \"{}\")", x->Address(), x->RawInstruction(),
                           x->Disassembly(), x->Reason().value_or("<absent>"));
    // A node type without a form above still yields text, its own ToString.
    return ir.ToString();
}

std::vector<std::string> Notation(const IrInstructionList& ir) {
    std::vector<std::string> lines;
    for (const auto& instruction : *ir) lines.push_back(Notation(*instruction));
    return lines;
}

// Instructions are indented by two spaces under the label, which sets them apart from labels once
// blocks are joined into one list.
std::vector<std::string> Notation(const IrBasicBlock& block) {
    std::vector<std::string> lines{block.Label() + ":"};
    for (const auto& instruction : *block.Instructions()) lines.push_back("  " + Notation(*instruction));
    return lines;
}

std::vector<std::string> Notation(const IrFunction& function) {
    std::vector<std::string> lines{fmt::format("function {} entry {}", function.Name(), function.EntryLabel())};
    for (const IrBasicBlock& block : *function.Blocks())
        for (std::string& line : Notation(block)) lines.push_back(std::move(line));
    return lines;
}

IrInstructionList LiftWord(uint32_t word, bool allowUnsupported, uint32_t address) {
    PpcInstruction instruction = PpcDecoder::Decode(address, word);
    // The index is a view of this one local instruction, so the lifter sees no neighbours, and the
    // index must not outlive the instruction.
    PpcInstructionIndex index(std::span<const PpcInstruction>(&instruction, 1));
    return PpcLifter::LiftInstruction(instruction, index, allowUnsupported);
}

std::vector<std::vector<std::string>> LiftWords(std::initializer_list<uint32_t> words, bool allowUnsupported,
                                                uint32_t address) {
    std::vector<PpcInstruction> instructions;
    for (uint32_t word : words) {
        instructions.push_back(PpcDecoder::Decode(address, word));
        // Each word takes four bytes: three words starting at 0x80000000 are decoded at
        // 0x80000000, 0x80000004 and 0x80000008.
        address += 4;
    }
    auto lifted = PpcLifter().Lift(std::make_shared<const std::vector<PpcInstruction>>(std::move(instructions)),
                                   allowUnsupported);
    std::vector<std::vector<std::string>> ir;
    // Each lifted instruction keeps its own list of lines, so a test can tell which one produced
    // them.
    for (const LiftedInstruction& one : lifted) ir.push_back(Notation(one.Ir()));
    return ir;
}

void ExpectLifts(const std::vector<LiftCase>& cases) {
    for (const LiftCase& c : cases) {
        SCOPED_TRACE(fmt::format("0x{:08X} {}", c.word, c.disassembly));
        EXPECT_EQ(PpcDecoder::Decode(kLiftAddress, c.word).ToString(), fmt::format("0x{:08X}: {}", kLiftAddress, c.disassembly));
        // A refused word is recorded as a failure of its own case and the loop goes on; uncaught,
        // the exception would end the test before the remaining cases.
        try {
            EXPECT_EQ(Notation(LiftWord(c.word)), c.ir);
        } catch (const TranslatorError& error) {
            ADD_FAILURE() << "lift failed: " << error.what();
        }
    }
}

void ExpectLiftError(uint32_t word, ErrorKind kind, const std::string& message, bool allowUnsupported) {
    SCOPED_TRACE(fmt::format("0x{:08X}", word));
    // LiftWord decodes inside the lambda too, so an error from the decoder is held to the same
    // expectation as one from the lifter.
    ExpectError([&] { LiftWord(word, allowUnsupported); }, kind, message);
}

IrInstructionList LiftBuilt(std::string_view mnemonic, PpcOperandList operands, uint32_t word, bool allowUnsupported) {
    // The mnemonic and operands are taken as given and not compared with the word here, which
    // allows combinations that decoding would not yield. The instruction has no branch targets and
    // all three flags are off.
    PpcInstruction instruction(kLiftAddress, word, mnemonic, operands, PpcBranchTargets(), false, false, false);
    PpcInstructionIndex index(std::span<const PpcInstruction>(&instruction, 1));
    return PpcLifter::LiftInstruction(instruction, index, allowUnsupported);
}

PpcOperand R(uint32_t n) { return PpcDecoder::Reg(n); }
PpcOperand F(uint32_t n) { return PpcDecoder::FReg(n); }
PpcOperand Imm(int32_t value, bool preferHex) { return PpcImmediateOperand{value, preferHex}; }
PpcOperand Disp(int32_t offset, uint32_t base) {
    // The base is stored both as a name and as a number, derived from the same argument so that
    // the two agree.
    return PpcDisplacementOperand{offset, PpcDecoder::GprName(base), static_cast<int32_t>(base)};
}

}  // namespace recomp::test
