// Branches, calls and returns. Conditions are either a condition kind the later stages
// read (a CR test on a field, or the count register) or, where the arm decodes BO and BI
// itself, a C++ boolean text. Conditional calls branch to labels whose blocks the
// driver builds when it assembles the function.
#include "lift/PpcLiftBranches.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/Text.h"
#include "core/TranslatorError.h"
#include "ir/IrArena.h"
#include "ir/IrInstructions.h"
#include "lift/PpcLiftFamily.h"
#include "lift/PpcLiftOperands.h"
#include "lift/PpcLifter.h"
#include "ppc/ProgramCounterRead.h"

namespace recomp {

namespace {

using C = const PpcLiftContext&;
using O = PpcIrList&;

// A guest address as an IR constant: 32 bits widened with their sign.
IrValue AddressConstant(uint32_t address) { return ConstValue(static_cast<int32_t>(address)); }

// Zero stands for "no target". In B it then fails the InFunction test, unless the function has an
// instruction at address 0, and Label reports the missing target.
uint32_t FirstTarget(C c) {
    auto targets = c.Instruction().BranchTargets();
    return targets.empty() ? 0 : targets.front();
}

// Without an index no address counts as inside, so B lifts its target as a call.
bool InFunction(C c, uint32_t address) {
    return c.FunctionInstructions() != nullptr && c.FunctionInstructions()->Contains(address);
}

// Passing false keeps a target outside the function as the label instead of replacing it with the
// next address.
std::string Label(C c) { return TargetLabel(c.Instruction(), c.FunctionInstructions(), false); }
std::string NextLabel(C c) { return FormatAddress(c.Instruction().EndAddress()); }

// The field a CR-test spelling reads: cr0 unless the decoder printed one first.
std::string TestedField(C c) {
    const PpcOperandList& operands = c.Instruction().Operands();
    if (!operands.empty())
        if (const auto* field = operands[0].As<PpcConditionRegisterOperand>()) return NormalizeRegister(field->Name);
    return "cr0";
}

// BO and BI are five bits each in the raw word: 0x41820008 gives BO 12 and BI 2.
int32_t BoField(C c) { return static_cast<int32_t>((c.Word() >> 21) & 31); }
int32_t BiField(C c) { return static_cast<int32_t>((c.Word() >> 16) & 31); }

// What the last argument holds depends on the condition: the CR field or "ctr" when the condition
// is a spelling, the C++ boolean text when it is "raw".
void EmitBranch(O out, std::string condition, std::string trueLabel, std::string falseLabel, std::string reg) {
    out.push_back(IrArena::Make<IrBranch>(std::move(condition), std::move(trueLabel), std::move(falseLabel),
                                          std::move(reg)));
}

void EmitGuestCall(O out, std::string target) {
    out.push_back(IrArena::Make<IrCall>("", std::move(target), PpcLifter::AbiCallArguments()));
}

void EmitIndirectGuestCall(O out, std::string target) {
    out.push_back(IrArena::Make<IrIndirectCall>("", RegisterValue(target), PpcLifter::AbiCallArguments()));
}

void EmitReturn(O out) { out.push_back(IrArena::Make<IrReturn>(std::nullopt)); }
void EmitJump(O out, std::string label) { out.push_back(IrArena::Make<IrJump>(std::move(label))); }

// The count-register decrement every decrementing form emits before its branch.
void EmitDecrement(O out) { EmitBinary(out, "ctr", RegisterValue("ctr"), ConstValue(-1), "add"); }
// The 4 bit of BO means "leave ctr alone": BO 16 decrements, BO 12 and 20 do not. Call this before
// the branch is emitted, because the condition text tests ctr after the decrement.
void DecrementUnlessIgnored(O out, int32_t bo) {
    if ((bo & 4) == 0) EmitDecrement(out);
}

void EmitLinkRegister(C c, O out) { EmitAssign(out, "lr", AddressConstant(c.Instruction().EndAddress())); }

// The label carries the instruction's own address and its return address: prefix call_lr_ at
// 0x80001000 gives call_lr_80001000_80001004.
std::string CallLabel(std::string_view prefix, C c) {
    std::string label(prefix);
    AppendHex8(label, c.Address());
    label += '_';
    AppendHex8(label, c.Instruction().EndAddress());
    return label;
}

// A target outside the function is a tail call, lifted as a call followed by a return. lr is left
// alone, since b does not link, so the callee sees the lr this function had at that point.
bool B(C c, O out) {
    uint32_t target = FirstTarget(c);
    if (InFunction(c, target)) {
        EmitJump(out, FormatAddress(target));
        return true;
    }
    EmitGuestCall(out, Label(c));
    EmitReturn(out);
    return true;
}

// lr is assigned ahead of the call so that the callee finds its return address there. The
// assignment stays even when no call is emitted.
bool Bl(C c, O out) {
    EmitLinkRegister(c, out);
    const PpcInstructionIndex* own = c.FunctionInstructions();
    // A bl that only reads the program counter needs nothing but the lr value, so its call is
    // dropped. The check looks up instructions of this function, so without an index each bl is
    // lifted as a call.
    bool readsPc = own != nullptr && ProgramCounterRead::Is(c.Instruction(), [own](uint32_t address) {
                       return own->Find(address);
                   });
    if (!readsPc) EmitGuestCall(out, Label(c));
    return true;
}

bool Blr(C, O out) {
    EmitReturn(out);
    return true;
}

// With known targets this becomes a jump table; with none it stays an indirect jump through ctr.
bool Bctr(C c, O out) {
    auto targets = c.Instruction().BranchTargets();
    if (targets.empty()) {
        out.push_back(IrArena::Make<IrIndirectJump>(RegisterValue("ctr")));
        return true;
    }
    std::vector<IrJumpTableCase> cases;
    std::vector<uint32_t> seen;
    // Cases are keyed by the address held in ctr, not by a table position, so one per distinct
    // address is enough. Targets A, B, A give the cases A, B, in the order first seen.
    for (uint32_t target : targets) {
        if (std::find(seen.begin(), seen.end(), target) != seen.end()) continue;
        seen.push_back(target);
        cases.emplace_back(target, FormatAddress(target));
    }
    out.push_back(IrArena::Make<IrJumpTable>("ctr", std::make_shared<const std::vector<IrJumpTableCase>>(std::move(cases))));
    return true;
}

// Writing lr does not disturb ctr, so the call can read ctr directly, with no saved copy as in
// Blrl.
bool Bctrl(C c, O out) {
    EmitLinkRegister(c, out);
    EmitIndirectGuestCall(out, "ctr");
    return true;
}

bool Blrl(C c, O out) {
    // The call goes where lr pointed before it receives the return address.
    std::string oldLr = fmt::format("addr_blrl_{}_loc", c.X8());
    EmitAssign(out, oldLr, RegisterValue("lr"));
    EmitLinkRegister(c, out);
    EmitIndirectGuestCall(out, oldLr);
    return true;
}

// blt .. bns: the decoder's spelling is the test; BO and BI are not read again.
bool ConditionTest(C c, O out) {
    EmitBranch(out, std::string(c.Mnemonic()), Label(c), NextLabel(c), TestedField(c));
    return true;
}

// The operands are BO, BI, an optional condition field and the target, so a printed field moves
// the target from index 2 to index 3. The field itself is not read here because BI already
// includes it.
bool Bc(C c, O out) {
    int32_t bo = c.Imm(0);
    int32_t bi = c.Imm(1);
    const PpcOperandList& operands = c.Instruction().Operands();
    bool fieldPrinted = operands.size() > 2 && operands[2].Is<PpcConditionRegisterOperand>();
    std::string target = c.Text(fieldPrinted ? 3 : 2);
    DecrementUnlessIgnored(out, bo);
    EmitBranch(out, "raw", std::move(target), NextLabel(c), BuildBoConditionExpression(bo, bi, true));
    return true;
}

// Only the form whose single operand is the target is lifted; other operand counts return false
// with nothing emitted. The spelling tells the two loops apart, and the test applies to the
// decremented ctr: bdnz entered with ctr at 1 falls through.
bool CountLoop(C c, O out) {
    if (c.OperandCount() != 1) return false;
    EmitDecrement(out);
    EmitBranch(out, std::string(c.Mnemonic()), c.Text(0), NextLabel(c), "ctr");
    return true;
}

// bcl and the linking CR tests: lr is written before the branch, since both paths see it.
bool ConditionalCall(C c, O out) {
    int32_t bo = BoField(c);
    DecrementUnlessIgnored(out, bo);
    EmitLinkRegister(c, out);
    // A bcl at 0x80001000 to 0x80002000 branches to link_branch_80001004_80002000. The other path
    // can use the plain next address, because lr has already been written.
    std::string taken = fmt::format("link_branch_{:08X}_{:08X}", c.Instruction().EndAddress(), FirstTarget(c));
    EmitBranch(out, "raw", std::move(taken), NextLabel(c), BuildBoConditionExpression(bo, BiField(c), true));
    return true;
}

// The taken side is the fixed label "return", not an address. The decrement comes first because it
// happens whether or not the return is taken.
bool Bclr(C c, O out) {
    int32_t bo = BoField(c);
    DecrementUnlessIgnored(out, bo);
    EmitBranch(out, "raw", "return", NextLabel(c), BuildBoConditionExpression(bo, BiField(c), true));
    return true;
}

// The call through lr must use lr from before the instruction, and both paths must end
// with lr = A + 4, so lr is only written in the two synthetic blocks.
bool Bclrl(C c, O out) {
    // The decrement is emitted ahead of the branch, so both synthetic blocks start with the
    // updated ctr.
    int32_t bo = BoField(c);
    DecrementUnlessIgnored(out, bo);
    EmitBranch(out, "raw", CallLabel("call_lr_", c), LinkedFallthroughLabel(c.Instruction()),
               BuildBoConditionExpression(bo, BiField(c), true));
    return true;
}

// "beqlr" tests as "beq" (the spelling is already lower case).
std::string WithoutSuffix(std::string_view spelling, std::string_view suffix) {
    std::string text(spelling);
    for (size_t at = 0; (at = text.find(suffix, at)) != std::string::npos;) text.erase(at, suffix.size());
    return text;
}

bool ConditionalReturn(C c, O out) {
    EmitBranch(out, WithoutSuffix(c.Mnemonic(), "lr"), "return", NextLabel(c), TestedField(c));
    return true;
}

// The suffix must go as a whole: cutting only "lr" from "beqlrl" would leave "beql", which is not
// a plain condition spelling. lr is not written here; the labels are formed as in Bclrl.
bool ConditionalReturnAndLink(C c, O out) {
    EmitBranch(out, WithoutSuffix(c.Mnemonic(), "lrl"), CallLabel("call_lr_", c),
               LinkedFallthroughLabel(c.Instruction()), TestedField(c));
    return true;
}

// The count register is the target here, so its decrement request is not honoured.
bool Bcctr(C c, O out) {
    // Passing false makes the counter half of the condition "true", leaving only the CR test.
    EmitBranch(out, "raw", fmt::format("indirect_ctr_{}", c.X8()), NextLabel(c),
               BuildBoConditionExpression(BoField(c), BiField(c), false));
    return true;
}

// No lr write is emitted here; as in Bclrl, both labels carry the return address.
bool Bcctrl(C c, O out) {
    EmitBranch(out, "raw", CallLabel("call_ctr_", c), LinkedFallthroughLabel(c.Instruction()),
               BuildBoConditionExpression(BoField(c), BiField(c), false));
    return true;
}

// Spellings can share an arm because the arm recovers the difference itself. ConditionalCall reads
// BO and BI from the raw word, so bcl, bdnzl and beql need no separate code, while ConditionTest,
// CountLoop and the conditional returns take their test from the mnemonic. A new spelling must
// suit the way its arm does this.
constexpr PpcLiftRow kRows[] = {
    {"b", B},
    {"bl", Bl},
    {"blr", Blr},
    {"bctr", Bctr},
    {"bctrl", Bctrl},
    {"blrl", Blrl},
    {"blt", ConditionTest},
    {"bgt", ConditionTest},
    {"beq", ConditionTest},
    {"bso", ConditionTest},
    {"bge", ConditionTest},
    {"ble", ConditionTest},
    {"bne", ConditionTest},
    {"bns", ConditionTest},
    {"bc", Bc},
    {"bdnz", CountLoop},
    {"bdz", CountLoop},
    {"bcl", ConditionalCall},
    {"bdnzl", ConditionalCall},
    {"bdzl", ConditionalCall},
    {"bltl", ConditionalCall},
    {"bgtl", ConditionalCall},
    {"beql", ConditionalCall},
    {"bsol", ConditionalCall},
    {"bgel", ConditionalCall},
    {"blel", ConditionalCall},
    {"bnel", ConditionalCall},
    {"bnsl", ConditionalCall},
    {"bclr", Bclr},
    {"bclrl", Bclrl},
    {"bltlr", ConditionalReturn},
    {"bgtlr", ConditionalReturn},
    {"beqlr", ConditionalReturn},
    {"bsolr", ConditionalReturn},
    {"bgelr", ConditionalReturn},
    {"blelr", ConditionalReturn},
    {"bnelr", ConditionalReturn},
    {"bnslr", ConditionalReturn},
    {"bltlrl", ConditionalReturnAndLink},
    {"bgtlrl", ConditionalReturnAndLink},
    {"beqlrl", ConditionalReturnAndLink},
    {"bsolrl", ConditionalReturnAndLink},
    {"bgelrl", ConditionalReturnAndLink},
    {"blelrl", ConditionalReturnAndLink},
    {"bnelrl", ConditionalReturnAndLink},
    {"bnslrl", ConditionalReturnAndLink},
    {"bcctr", Bcctr},
    {"bcctrl", Bcctrl},
};

}  // namespace

// Only the first target is used, and having none is an error. With fallThroughIfOutside set, a
// target not found in the index, or a null index, gives the address after the instruction instead.
std::string TargetLabel(const PpcInstruction& instruction, const PpcInstructionIndex* functionInstructions,
                        bool fallThroughIfOutside) {
    auto targets = instruction.BranchTargets();
    if (targets.empty())
        Fail(ErrorKind::BrokenInvariant,
             fmt::format("Branch target missing for instruction at 0x{:08X}", instruction.Address()));
    uint32_t target = targets.front();
    if (fallThroughIfOutside && (functionInstructions == nullptr || !functionInstructions->Contains(target)))
        return FormatAddress(instruction.EndAddress());
    return FormatAddress(target);
}

// The next address fills both places, including the one where ConditionalCall puts its target: an
// instruction at 0x80001000 gives link_branch_80001004_80001004.
std::string LinkedFallthroughLabel(const PpcInstruction& instruction) {
    const uint32_t next = instruction.EndAddress();
    std::string label = "link_branch_";
    AppendHex8(label, next);
    label += '_';
    AppendHex8(label, next);
    return label;
}

// Builds C++ text that is true when the branch is taken. BO 12 with BI 2 ignores ctr and gives
// ((true) && ((GetCRBit(ctx, 0, 2) == true))).
std::string BuildBoConditionExpression(int32_t bo, int32_t bi, bool countRegisterRelevant) {
    // The 2 bit of BO picks the sense by XOR: BO 16 is taken while ctr is nonzero, BO 18 once it
    // is zero. The caller must already have emitted the decrement.
    std::string counter = (bo & 4) != 0 || !countRegisterRelevant
                              ? std::string("true")
                              : fmt::format("(((ctx->ctr != 0) ^ {}))", (bo & 2) != 0 ? "true" : "false");
    // The 16 bit of BO drops the CR test, and the 8 bit is the value the CR bit must have. BI
    // counts across all the fields, four bits to each, so BI 6 is bit 2 of field 1.
    std::string condition = (bo & 16) != 0 ? std::string("true")
                                           : fmt::format("(GetCRBit(ctx, {}, {}) == {})", bi / 4, bi % 4,
                                                         (bo & 8) != 0 ? "true" : "false");
    return fmt::format("(({}) && ({}))", counter, condition);
}

const PpcLiftFamily& BranchFamily() {
    static const PpcLiftFamily family{"branches", kRows};
    return family;
}

}  // namespace recomp
