/*
 * Reduces one IrFunction to numbered records, so that the interprocedural solver can evaluate it
 * repeatedly without touching names or labels. Create builds the control-flow graph, walks its
 * blocks in order and turns the instructions that matter into GqrSummaryInstruction records,
 * passing names through one VariableNumbering shared by the whole function. The same walk gathers
 * the registers assigned directly, the readable guest call targets and whether some call is
 * unknown, which is what the write masks are computed from. Block indices of the graph serve as
 * block numbers throughout, so the block order must not change afterwards. The ToString overloads
 * print shared lists by their size only.
 */
#include "analysis/GqrFunctionSummary.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "analysis/IrCfg.h"
#include "analysis/NameTable.h"
#include "core/RecordText.h"
#include "core/Text.h"
#include "ir/IrInstructions.h"

namespace recomp {

namespace {


// A null list gives empty text, which keeps it distinct from a list that exists but has no
// elements ("Count = 0").
template <typename T>
std::string CountText(std::string_view kind, const std::shared_ptr<const std::vector<T>>& list) {
    return list ? fmt::format("{} (Count = {})", kind, list->size()) : std::string();
}
template <typename T>
std::string CountText(std::string_view kind, const std::vector<T>& list) {
    return fmt::format("{} (Count = {})", kind, list.size());
}

// Numbers the names of one function as the summary meets them.
class VariableNumbering {
public:
    // Fills slots 0 to 7 with their own index, so that slot v describes variable v from the start
    // and the first other name lands in slot 8. The vector is held by reference and must outlive
    // the numbering.
    explicit VariableNumbering(std::vector<int8_t>& gqrIndices) : gqrIndices_(gqrIndices) {
        for (int8_t r = 0; r < 8; ++r) gqrIndices_.push_back(r);
    }

    int32_t Number(std::string_view name) {
        // The bare register keys have four characters, so longer names skip this lookup. A longer
        // name that GqrRegisterOf recognizes is still a variable of its own, with the register
        // noted only in gqrIndices_.
        if (name.size() == 4) {
            if (std::optional<uint32_t> index = GqrRegisterOf(name)) return static_cast<int32_t>(*index);
        }
        uint32_t id = names_.Find(name);
        // A new name and its gqrIndices_ slot are added together. The third distinct name has id
        // 2, becomes variable 10 and owns slot 10; interning a name without the push would shift
        // every later slot.
        if (id == NameTable<true>::kNone) {
            id = names_.Intern(name);
            std::optional<uint32_t> index = GqrRegisterOf(name);
            gqrIndices_.push_back(index ? static_cast<int8_t>(*index) : int8_t{-1});
        }
        return static_cast<int32_t>(id) + 8;
    }

    // A constant keeps its low 32 bits, so -1 becomes 0xFFFFFFFF. A value that is neither a
    // constant nor a named register comes back as kUnknown, which stops the solver from folding
    // through it.
    GqrSummaryValue Convert(const IrValue& value) {
        if (value.Kind() == IrValue::kConstKind && value.Constant())
            return {GqrSummaryValue::kConstant, 0, static_cast<uint32_t>(static_cast<uint64_t>(*value.Constant()))};
        if (value.IsRegisterKind() && value.HasName()) return {GqrSummaryValue::kVariable, Number(value.Name()), 0};
        return {};
    }

private:
    NameTable<true> names_;
    std::vector<int8_t>& gqrIndices_;
};

std::string ValueText(const GqrSummaryValue& value) { return ToString(value); }

}  // namespace

std::string_view ToString(GqrSummaryOperation operation) noexcept {
    // The position in this array is the enum value, so both must be changed together. A value past
    // the end gives an empty view.
    static constexpr std::array<std::string_view, 6> names = {"Assign", "Binary", "Phi", "Kill", "GuestCall", "IndirectCall"};
    auto index = static_cast<size_t>(operation);
    return index < names.size() ? names[index] : std::string_view();
}

GqrSummaryInstruction GqrSummaryInstruction::Phi(int32_t destination, GqrPhiSourceList sources) {
    GqrSummaryInstruction instruction;
    instruction.Operation = GqrSummaryOperation::Phi;
    instruction.Destination = destination;
    instruction.PhiSources = std::move(sources);
    return instruction;
}

GqrSummaryInstruction GqrSummaryInstruction::Kill(int32_t destination) {
    GqrSummaryInstruction instruction;
    instruction.Operation = GqrSummaryOperation::Kill;
    instruction.Destination = destination;
    return instruction;
}

// The flag is what tells an unreadable target from a real callee at address 0, since both carry
// CallTarget 0.
GqrSummaryInstruction GqrSummaryInstruction::GuestCall(uint32_t target, bool known) {
    GqrSummaryInstruction instruction;
    instruction.Operation = GqrSummaryOperation::GuestCall;
    instruction.CallTarget = target;
    instruction.CallTargetKnown = known;
    return instruction;
}

GqrSummaryInstruction GqrSummaryInstruction::IndirectCall() {
    GqrSummaryInstruction instruction;
    instruction.Operation = GqrSummaryOperation::IndirectCall;
    return instruction;
}

GqrFunctionSummary GqrFunctionSummary::Create(const IrFunction& function) {
    IrCfgPtr cfg = IrCfg::Build(function);
    GqrFunctionSummary summary;
    VariableNumbering numbering(summary.VariableGqrIndices);
    summary.Blocks.reserve(cfg->BlockCount());
    for (IrCfg::BlockIndex b = 0; b < cfg->BlockCount(); ++b) {
        auto instructions = std::make_shared<std::vector<GqrSummaryInstruction>>();
        for (const IrInstructionPtr& instruction : *cfg->Block(b).Instructions()) {
            switch (instruction->KindId()) {
            case IrKind::Assign: {
                const auto& assign = *instruction->As<IrAssign>();
                GqrSummaryInstruction out;
                out.Operation = GqrSummaryOperation::Assign;
                // An assignment that resolves to a register is stored under the register's own
                // number and sets its bit in the write mask: gqr3 adds 0x08.
                if (std::optional<uint32_t> index = GqrRegisterOf(assign.Destination())) {
                    out.Destination = static_cast<int32_t>(*index);
                    summary.DirectGqrWriteMask |= static_cast<uint8_t>(1u << *index);
                } else {
                    // The destination is numbered before the operands, so in an assignment between
                    // two new names the destination gets the lower number.
                    out.Destination = numbering.Number(assign.Destination());
                }
                out.Left = numbering.Convert(assign.Value());
                instructions->push_back(out);
                break;
            }
            case IrKind::Binary: {
                const auto& binary = *instruction->As<IrBinary>();
                GqrSummaryInstruction out;
                out.Operation = GqrSummaryOperation::Binary;
                out.Destination = numbering.Number(binary.Destination());
                out.Left = numbering.Convert(binary.Left());
                out.Right = numbering.Convert(binary.Right());
                out.BinaryOperation = ParseGqrBinaryOperation(binary.Op());
                instructions->push_back(out);
                break;
            }
            case IrKind::Phi: {
                const auto& phi = *instruction->As<IrPhi>();
                int32_t destination = numbering.Number(phi.Destination());
                auto sources = std::make_shared<std::vector<GqrPhiSource>>();
                if (phi.Sources()) {
                    for (const auto& [label, name] : *phi.Sources()) {
                        // A label that names no block is kept as -1 instead of being skipped. The
                        // solver then treats the phi as unknown; without the entry, the remaining
                        // sources could seem to agree on a value.
                        std::optional<IrCfg::BlockIndex> predecessor = cfg->IndexOf(label);
                        sources->push_back({predecessor ? static_cast<int32_t>(*predecessor) : -1, numbering.Number(name)});
                    }
                }
                instructions->push_back(GqrSummaryInstruction::Phi(destination, std::move(sources)));
                break;
            }
            // Memory contents are not tracked, so a load just makes its destination unknown.
            case IrKind::Load:
                instructions->push_back(GqrSummaryInstruction::Kill(numbering.Number(instruction->As<IrLoad>()->Destination())));
                break;
            case IrKind::Call: {
                const auto& call = *instruction->As<IrCall>();
                // An unreadable target also sets HasUnknownCalls, which later raises the
                // function's write mask to 0xFF. The call's own destination is not recorded,
                // because the solver forgets every variable from 8 up at a guest call anyway.
                if (IsGqrGuestCall(call.Target())) {
                    std::optional<uint32_t> target = TryReadGqrCallTarget(call.Target());
                    if (target)
                        summary.DirectCallTargets.push_back(*target);
                    else
                        summary.HasUnknownCalls = true;
                    instructions->push_back(GqrSummaryInstruction::GuestCall(target.value_or(0), target.has_value()));
                } else if (!IsBlank(call.Destination())) {
                    instructions->push_back(GqrSummaryInstruction::Kill(numbering.Number(call.Destination())));
                }
                break;
            }
            case IrKind::IndirectCall:
                summary.HasUnknownCalls = true;
                instructions->push_back(GqrSummaryInstruction::IndirectCall());
                break;
            // Remaining kinds leave no record, so positions in the summary list do not match
            // positions in the block.
            default: break;
            }
        }
        // The predecessors are copied, so the summary does not depend on the graph once Create
        // returns.
        const IrCfg::IndexList predecessors = cfg->PredecessorIndices(b);
        summary.Blocks.push_back(
            {std::make_shared<const std::vector<int32_t>>(predecessors.begin(), predecessors.end()), std::move(instructions)});
    }
    // When the entry label names no block, EntryBlock keeps its default of 0.
    if (std::optional<IrCfg::BlockIndex> entry = cfg->IndexOf(function.EntryLabel()))
        summary.EntryBlock = static_cast<int32_t>(*entry);
    // unique removes only adjacent duplicates, hence the sort first: 0x30, 0x10, 0x30 becomes
    // 0x10, 0x30.
    std::sort(summary.DirectCallTargets.begin(), summary.DirectCallTargets.end());
    summary.DirectCallTargets.erase(std::unique(summary.DirectCallTargets.begin(), summary.DirectCallTargets.end()),
                                    summary.DirectCallTargets.end());
    return summary;
}

std::string ToString(const GqrSummaryValue& value) {
    return RecordText("GqrSummaryValue")
        .Field("Kind", static_cast<uint32_t>(value.Kind))
        .Field("Variable", value.Variable)
        .Field("Constant", value.Constant)
        .Done();
}

std::string ToString(const GqrPhiSource& source) {
    return RecordText("GqrPhiSource").Field("Predecessor", source.Predecessor).Field("Variable", source.Variable).Done();
}

// All fields are printed whatever the operation is, so unused ones show their defaults, such as
// CallTarget 0 for a phi.
std::string ToString(const GqrSummaryInstruction& instruction) {
    return RecordText("GqrSummaryInstruction")
        .Field("Operation", ToString(instruction.Operation))
        .Field("Destination", instruction.Destination)
        .Field("Left", ValueText(instruction.Left))
        .Field("Right", ValueText(instruction.Right))
        .Field("BinaryOperation", ToString(instruction.BinaryOperation))
        .Field("CallTarget", instruction.CallTarget)
        .Field("CallTargetKnown", instruction.CallTargetKnown)
        .Field("PhiSources", CountText("Array", instruction.PhiSources))
        .Done();
}

std::string ToString(const GqrSummaryBlock& block) {
    return RecordText("GqrSummaryBlock")
        .Field("Predecessors", CountText("Array", block.Predecessors))
        .Field("Instructions", CountText("Array", block.Instructions))
        .Done();
}

std::string ToString(const GqrFunctionSummary& summary) {
    return RecordText("GqrFunctionSummary")
        .Field("Blocks", CountText("List", summary.Blocks))
        .Field("DirectCallTargets", CountText("List", summary.DirectCallTargets))
        .Field("VariableGqrIndices", CountText("Array", summary.VariableGqrIndices))
        .Field("EntryBlock", summary.EntryBlock)
        .Field("DirectGqrWriteMask", static_cast<uint32_t>(summary.DirectGqrWriteMask))
        .Field("HasUnknownCalls", summary.HasUnknownCalls)
        .Done();
}

}  // namespace recomp
