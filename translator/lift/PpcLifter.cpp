/*
 * Lowers decoded guest instructions to IR. The list-producing entry points first index the whole
 * input by address, then pass each instruction to LiftInto, which offers it to the family
 * handlers, then to the arm found by mnemonic, and at last either fails or appends an undefined
 * instruction. Because LiftInto appends to a list it is given, LiftFunction can pack a whole
 * function into one vector while LiftInstruction wraps a separate list per instruction. The index
 * must be complete before the first lift, since each arm receives it through its context.
 */
#include "lift/PpcLifter.h"

#include <array>
#include <memory>

#include <fmt/format.h>

#include "core/Text.h"
#include "core/TranslatorError.h"
#include "ir/IrArena.h"
#include "ir/IrInstructions.h"
#include "lift/PpcLiftContext.h"
#include "lift/PpcLiftDispatch.h"
#include "lift/PpcLiftOperands.h"

namespace recomp {

namespace {

// Range check shared by the typed operand readers below; it runs before they test the operand's
// kind, so a bad position and a wrong kind give different errors.
const PpcOperand& OperandAt(const PpcOperandList& operands, size_t k) {
    if (k >= operands.size())
        Fail(ErrorKind::ArgumentOutOfRange,
             fmt::format("Operand {} is out of range: the instruction has {} operands.", k, operands.size()));
    return operands[k];
}

// "cr0lt", "cr0gt", "cr0eq", "cr0so", "cr1lt", ... "cr7so": bit 4F + {lt 0, gt 1, eq 2, so 3}.
const std::array<std::string, 32>& CrBitNames() {
    // Built on first use and then only read; the language makes this initialisation safe across
    // threads. Bit 14, for example, is "cr3eq": 14 / 4 = 3 and 14 % 4 = 2.
    static const std::array<std::string, 32> names = [] {
        static constexpr std::string_view kBits[4] = {"lt", "gt", "eq", "so"};
        std::array<std::string, 32> built;
        for (int i = 0; i < 32; ++i) built[static_cast<size_t>(i)] = fmt::format("cr{}{}", i / 4, kBits[i % 4]);
        return built;
    }();
    return names;
}

std::string Disassembly(const PpcInstruction& instruction) {
    std::string text(instruction.Mnemonic());
    std::string operands = instruction.OperandText();
    // An instruction without operands must not end in a stray space.
    if (!IsBlank(operands)) {
        text += ' ';
        text += operands;
    }
    return text;
}

}  // namespace

std::vector<LiftedInstruction> PpcLifter::Lift(const PpcInstructionList& instructions, bool allowUnsupported,
                                               std::optional<uint32_t> entry, const KnownEntries* knownEntries) const {
    std::vector<LiftedInstruction> lifted;
    // A null list is accepted and gives an empty result.
    if (!instructions) return lifted;
    PpcInstructionIndex index(*instructions);
    lifted.reserve(instructions->size());
    for (const PpcInstruction& instruction : *instructions) {
        // The origin shares ownership of the caller's list, so it stays the very object.
        std::shared_ptr<const PpcInstruction> origin(instructions, &instruction);
        lifted.emplace_back(std::move(origin),
                            LiftInstruction(instruction, index, allowUnsupported, entry, knownEntries));
    }
    return lifted;
}

PpcLifter::LiftedFunction PpcLifter::LiftFunction(std::span<const PpcInstruction> instructions,
                                                  bool allowUnsupported, std::optional<uint32_t> entry,
                                                  const KnownEntries* knownEntries) const {
    LiftedFunction lifted{PpcInstructionIndex(instructions), {}, {}};
    // Most guest instructions become one to three IR instructions.
    lifted.Ir.reserve(2 * instructions.size());
    lifted.Starts.reserve(instructions.size() + 1);
    for (const PpcInstruction& instruction : instructions) {
        // The offset is taken before lifting, so an instruction that emits nothing still has an
        // entry. Three instructions emitting 2, 0 and 3 give Starts 0, 2, 2, 5, and IrOf(1) is an
        // empty span.
        lifted.Starts.push_back(static_cast<uint32_t>(lifted.Ir.size()));
        LiftInto(lifted.Ir, instruction, lifted.Index, allowUnsupported, entry, knownEntries);
    }
    // The closing offset makes Starts one longer than the input, because IrOf reads Starts[k + 1]
    // even for the last instruction.
    lifted.Starts.push_back(static_cast<uint32_t>(lifted.Ir.size()));
    return lifted;
}

IrInstructionList PpcLifter::LiftInstruction(const PpcInstruction& instruction,
                                             const PpcInstructionIndex& functionInstructions, bool allowUnsupported,
                                             std::optional<uint32_t> entry, const KnownEntries* knownEntries) {
    PpcIrList out;
    out.reserve(4);
    LiftInto(out, instruction, functionInstructions, allowUnsupported, entry, knownEntries);
    return std::make_shared<const std::vector<IrInstructionPtr>>(std::move(out));
}

void PpcLifter::LiftInto(std::vector<IrInstructionPtr>& out, const PpcInstruction& instruction,
                         const PpcInstructionIndex& functionInstructions, bool allowUnsupported,
                         std::optional<uint32_t> entry, const KnownEntries* knownEntries) {
    PpcLiftContext context(instruction, &functionInstructions, allowUnsupported, entry, knownEntries);
    // In LiftFunction the list already holds the IR of earlier instructions, so a rollback has to
    // know where this one began.
    const size_t start = out.size();

    // The first family that returns true ends the lift; false means it declined and the search
    // goes on.
    for (const PpcLiftFamily* family : PpcLiftDispatch::Families())
        if (family->TryLift && family->TryLift(context, out)) return;

    // An arm can be found and still decline, as the special-register arms do when the operand
    // count does not fit. That ends in the same fallback as an unknown mnemonic.
    if (PpcLiftArm arm = PpcLiftDispatch::Find(context.Mnemonic()); arm && arm(context, out)) return;

    std::string reason = UnimplementedReason(instruction);
    if (!allowUnsupported) Fail(ErrorKind::BrokenInvariant, std::move(reason));
    // Cuts away only what declined handlers appended for this instruction: with start 5 and two
    // leftovers, 7 entries shrink back to 5 before the undefined one is added.
    out.resize(start);
    out.push_back(MakeUndefined(instruction, std::move(reason)));
}

IrInstructionPtr PpcLifter::MakeUndefined(const PpcInstruction& instruction, std::string reason) {
    return IrArena::Make<IrUndefined>(instruction.Address(), instruction.Word(), Disassembly(instruction),
                                      std::move(reason));
}

IrInstructionList PpcLifter::LiftUndefined(const PpcInstruction& instruction, std::string reason) {
    // The parentheses select the count-and-value constructor, giving a list of exactly one
    // element.
    return std::make_shared<const std::vector<IrInstructionPtr>>(1, MakeUndefined(instruction, std::move(reason)));
}

std::string PpcLifter::UnimplementedReason(const PpcInstruction& instruction) {
    std::string text = fmt::format("UNIMPLEMENTED 0x{:08X}: {} {} (0x{:08X})", instruction.Address(),
                                   instruction.Mnemonic(), instruction.OperandText(), instruction.Word());
    return std::string(Trim(text));
}

std::string PpcLifter::RegisterOperandName(const PpcOperandList& operands, size_t k) {
    const auto* reg = OperandAt(operands, k).As<PpcRegisterOperand>();
    if (!reg) Fail(ErrorKind::MalformedText, fmt::format("Operand {} is not a register", k));
    return NormalizeRegister(reg->Name);
}

int32_t PpcLifter::ImmediateOperandValue(const PpcOperandList& operands, size_t k) {
    const auto* imm = OperandAt(operands, k).As<PpcImmediateOperand>();
    if (!imm) Fail(ErrorKind::MalformedText, fmt::format("Operand {} is not an immediate", k));
    return imm->Value;
}

IrValueList PpcLifter::BuildAbiCallArguments() {
    std::vector<IrValue> arguments;
    // Eight general registers and thirteen float registers.
    arguments.reserve(21);
    for (int r = 3; r <= 10; ++r) arguments.push_back(IrValue::Register(fmt::format("r{}", r)));
    for (int f = 1; f <= 13; ++f) arguments.push_back(IrValue::Register(fmt::format("f{}", f)));
    return std::make_shared<const std::vector<IrValue>>(std::move(arguments));
}

const IrValueList& PpcLifter::AbiCallArguments() {
    static const IrValueList arguments = BuildAbiCallArguments();
    return arguments;
}

// The position in the table is the bit number, so "CR7SO" gives 31; a bare field name such as
// "cr7" matches nothing.
std::optional<int32_t> PpcLifter::CrBitIndexOfName(std::string_view name) noexcept {
    const auto& names = CrBitNames();
    for (size_t i = 0; i < names.size(); ++i)
        if (EqualsIgnoreCase(name, names[i])) return static_cast<int32_t>(i);
    return std::nullopt;
}

}  // namespace recomp
