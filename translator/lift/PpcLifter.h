#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ir/IrNode.h"
#include "ir/IrValue.h"
#include "lift/LiftedInstruction.h"
#include "lift/PpcInstructionIndex.h"
#include "ppc/KnownFunctionEntries.h"
#include "ppc/PpcInstruction.h"

namespace recomp {

// Turns decoded guest instructions into linear IR, one instruction at a time, through the
// family dispatch of PpcLiftDispatch. Stateless: callers make one per use and any number
// may run on different threads; the only shared data are tables built once.
class PpcLifter {
public:
    using KnownEntries = KnownFunctionEntries;

    // One LiftedInstruction per input instruction, in input order. Two instructions with
    // one address are an invalid-argument error. An instruction without an arm fails the
    // lift with a broken-invariant error, or becomes an IrUndefined when `allowUnsupported`;
    // errors raised by an arm fail the lift either way. `entry` and `knownEntries` do not
    // change the result.
    std::vector<LiftedInstruction> Lift(const PpcInstructionList& instructions, bool allowUnsupported,
                                        std::optional<uint32_t> entry = std::nullopt,
                                        const KnownEntries* knownEntries = nullptr) const;

    // The IR of a whole function in one list: instruction k of the input became
    // Ir[Starts[k]] up to Ir[Starts[k + 1]]. Same instructions, errors and order as Lift, without
    // a list of its own per guest instruction (two allocations each); `Index` is the address
    // index the arms consulted, over the caller's instructions.
    struct LiftedFunction {
        PpcInstructionIndex Index;
        std::vector<IrInstructionPtr> Ir;
        std::vector<uint32_t> Starts;

        std::span<const IrInstructionPtr> IrOf(size_t k) const noexcept {
            return std::span<const IrInstructionPtr>(Ir).subspan(Starts[k], Starts[k + 1] - Starts[k]);
        }
    };
    LiftedFunction LiftFunction(std::span<const PpcInstruction> instructions, bool allowUnsupported,
                                std::optional<uint32_t> entry = std::nullopt,
                                const KnownEntries* knownEntries = nullptr) const;

    static IrInstructionList LiftInstruction(const PpcInstruction& instruction,
                                             const PpcInstructionIndex& functionInstructions, bool allowUnsupported,
                                             std::optional<uint32_t> entry = std::nullopt,
                                             const KnownEntries* knownEntries = nullptr);

    // One undefined(A, W, "<mnemonic> <operands>", reason), the mnemonic as decoded.
    static IrInstructionList LiftUndefined(const PpcInstruction& instruction, std::string reason);
    // "UNIMPLEMENTED 0x<A>: <mnemonic> <operands> (0x<W>)".
    static std::string UnimplementedReason(const PpcInstruction& instruction);

    // Operand k must be a register operand / an immediate operand: its normalised name /
    // its value; otherwise "Operand <k> is not a register" / "... is not an immediate".
    static std::string RegisterOperandName(const PpcOperandList& operands, size_t k);
    static int32_t ImmediateOperandValue(const PpcOperandList& operands, size_t k);
    static uint32_t ReadRawInstruction(const PpcInstruction& instruction) noexcept { return instruction.Word(); }

    // A new guest-call argument list: r3..r10 then f1..f13.
    static IrValueList BuildAbiCallArguments();
    // The one shared list every guest call carries; never to be modified.
    static const IrValueList& AbiCallArguments();
    // The bit number (0..31) of a CR bit name "cr0lt".."cr7so", in any case.
    static std::optional<int32_t> CrBitIndexOfName(std::string_view name) noexcept;

private:
    // Appends the instruction's IR to `out`; what an arm left there before failing over to
    // an undefined instruction is dropped again.
    static void LiftInto(std::vector<IrInstructionPtr>& out, const PpcInstruction& instruction,
                         const PpcInstructionIndex& functionInstructions, bool allowUnsupported,
                         std::optional<uint32_t> entry, const KnownEntries* knownEntries);
    static IrInstructionPtr MakeUndefined(const PpcInstruction& instruction, std::string reason);
};

}  // namespace recomp
