/*
 * Maps each instruction kind to the names it writes and reads, handing them one by one to a sink.
 * One switch covers definitions and another covers uses, both leaning on small emit helpers that
 * return true to go on and false once the sink has asked to stop. The order of the calls is the
 * order callers see, so chained operands are joined by tests on those results. The inlined entry
 * points at the end run the same switches without type erasure.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/Text.h"
#include "ir/IrInstructions.h"
#include "ir/IrRegisterDataFlow.h"
#include "ir/IrResolvedInstructions.h"

// The walks behind IrRegisterDataFlow, over any sink called as sink(name, form) and returning
// false to stop: IrRegisterDataFlow runs them through its type-erased sink, and a caller that
// walks every instruction of every function can run them with its visitor inlined.
namespace recomp {

namespace ir_data_flow {

// Indexed by field number, so the position of an entry must match the digit in its name. The
// literals have static storage, so views of them stay valid after the sink returns.
inline constexpr std::array<std::string_view, 8> kCrFieldNames = {"cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7"};
inline constexpr std::array<std::string_view, 8> kGqrNames = {"gqr0", "gqr1", "gqr2", "gqr3", "gqr4", "gqr5", "gqr6", "gqr7"};

inline constexpr IrOperandForm kValue = IrOperandForm::Value;
inline constexpr IrOperandForm kName = IrOperandForm::Name;
inline constexpr IrOperandForm kImplied = IrOperandForm::Implied;

// Yields `prefix` + number as an implied operand, from a static name when there is one.
template <typename Sink>
bool EmitNumbered(const Sink& sink, const std::array<std::string_view, 8>& names, std::string_view prefix,
                  int64_t number) {
    // Number 3 with the GQR table yields the static "gqr3" with no formatting; the range test also
    // keeps a negative number from becoming a huge index.
    if (number >= 0 && number < 8) return sink(names[static_cast<size_t>(number)], kImplied);
    // A number outside 0 to 7, such as 9, yields a formatted "gqr9". The string dies when this
    // function returns, so a sink that keeps the name must copy it.
    std::string name = fmt::format("{}{}", prefix, number);
    return sink(name, kImplied);
}

template <typename Sink>
bool EmitIfRegister(const Sink& sink, const IrValue& value) {
    // True means "go on", not "a name was yielded": a constant operand yields nothing and still
    // lets the walk reach the next operand.
    std::string_view name;
    return !IrRegisterDataFlow::TryRegister(value, name) || sink(name, kValue);
}

template <typename Sink>
bool EmitIfRegister(const Sink& sink, const std::optional<IrValue>& value) {
    // An absent operand is treated like a constant: nothing is yielded and the walk goes on.
    return !value || EmitIfRegister(sink, *value);
}

// A call without a destination writes nothing of its own.
template <typename Sink>
bool EmitUnlessBlank(const Sink& sink, const std::string& destination) {
    return IsBlank(destination) || sink(destination, kName);
}

// A quantized access reads its GQR unless it was specialised to an unguarded known value.
template <typename Sink>
bool EmitGqrUse(const Sink& sink, uint32_t index, const std::optional<uint32_t>& known, bool guarded) {
    // A known value with no guard needs no register read. A known value with a guard still yields
    // the GQR, since the run-time check has to read it, and so does an unknown value.
    if (known && !guarded) return true;
    return EmitNumbered(sink, kGqrNames, "gqr", index);
}

template <typename Sink>
void WalkDefinitions(const IrInstruction& instruction, const Sink& sink) {
    // Each As<> must name the type that belongs to its case label. There is no default, so a
    // compiler's switch warning can point out a new kind that has no rule; at run time such a kind
    // would yield nothing.
    switch (instruction.KindId()) {
        case IrKind::Assign: sink(instruction.As<IrAssign>()->Destination(), kName); return;
        case IrKind::Binary: sink(instruction.As<IrBinary>()->Destination(), kName); return;
        case IrKind::Load: sink(instruction.As<IrLoad>()->Destination(), kName); return;
        case IrKind::ResolveGuestMemoryRange:
            // The name written here is a host pointer, not a guest register; it is yielded all the
            // same, and callers that want guest registers must filter with IsRegisterName.
            sink(instruction.As<IrResolveGuestMemoryRange>()->Destination(), kName);
            return;
        case IrKind::ResolvedLoad: sink(instruction.As<IrResolvedLoad>()->Destination(), kName); return;
        case IrKind::ResolvedPsqLoad: sink(instruction.As<IrResolvedPsqLoad>()->Destination(), kName); return;
        case IrKind::ResolvedLoadPair: {
            const auto* pair = instruction.As<IrResolvedLoadPair>();
            // The second destination is offered only if the sink did not stop at the first. Equal
            // destinations would be yielded twice.
            if (sink(pair->FirstDestination(), kName)) sink(pair->SecondDestination(), kName);
            return;
        }
        case IrKind::Call: EmitUnlessBlank(sink, instruction.As<IrCall>()->Destination()); return;
        case IrKind::IndirectCall: EmitUnlessBlank(sink, instruction.As<IrIndirectCall>()->Destination()); return;
        case IrKind::Phi: sink(instruction.As<IrPhi>()->Destination(), kName); return;
        case IrKind::SetCrField:
            // The field goes out as implied because the instruction holds only its number;
            // FirstNamedDefinition depends on this form to skip it.
            EmitNumbered(sink, kCrFieldNames, "cr", instruction.As<IrSetCrField>()->FieldIndex());
            return;
        // Stores change memory and the control-flow kinds change where execution goes, so none of
        // these has a destination name to yield.
        case IrKind::Store:
        case IrKind::Branch:
        case IrKind::Jump:
        case IrKind::IndirectJump:
        case IrKind::JumpTable:
        case IrKind::Return:
        case IrKind::Comment:
        case IrKind::TracePpc:
        case IrKind::Undefined:
        case IrKind::ResolvedStore:
        case IrKind::ResolvedPsqStore:
        case IrKind::ResolvedStorePair: return;
    }
}

template <typename Sink>
bool EmitArguments(const Sink& sink, const IrValueList& arguments) {
    // An absent list means no arguments, which must count as "go on" like any other operand that
    // yields nothing.
    if (!arguments) return true;
    for (const IrValue& argument : *arguments)
        if (!EmitIfRegister(sink, argument)) return false;
    return true;
}

template <typename Sink>
void WalkUses(const IrInstruction& instruction, const Sink& sink) {
    switch (instruction.KindId()) {
        case IrKind::Assign: EmitIfRegister(sink, instruction.As<IrAssign>()->Value()); return;
        case IrKind::Binary: {
            const auto* binary = instruction.As<IrBinary>();
            // Left comes before right, and the right operand is skipped when the sink stops at the
            // left. For r3 + 5 only "r3" is yielded.
            if (EmitIfRegister(sink, binary->Left())) EmitIfRegister(sink, binary->Right());
            return;
        }
        // The base is passed as it stands, with no register test here, unlike operands held as an
        // IrValue.
        case IrKind::Load: sink(instruction.As<IrLoad>()->Address().Base(), kName); return;
        case IrKind::Store: {
            const auto* store = instruction.As<IrStore>();
            // The address base is yielded before the stored value, which may be a constant and is
            // therefore tested first.
            if (sink(store->Address().Base(), kName)) EmitIfRegister(sink, store->Source());
            return;
        }
        case IrKind::ResolveGuestMemoryRange:
            EmitIfRegister(sink, instruction.As<IrResolveGuestMemoryRange>()->Base());
            return;
        // The base of the address from before lowering is what counts as read; the name of the
        // range pointer is not yielded.
        case IrKind::ResolvedLoad: sink(instruction.As<IrResolvedLoad>()->OriginalAddress().Base(), kName); return;
        case IrKind::ResolvedStore: {
            const auto* store = instruction.As<IrResolvedStore>();
            if (sink(store->OriginalAddress().Base(), kName)) EmitIfRegister(sink, store->Source());
            return;
        }
        case IrKind::ResolvedPsqLoad: {
            const auto* load = instruction.As<IrResolvedPsqLoad>();
            // The address is an IrValue here, so a constant address yields nothing, yet the GQR is
            // still considered after it.
            if (EmitIfRegister(sink, load->OriginalAddress()))
                EmitGqrUse(sink, load->I(), load->KnownGqr(), load->GuardKnownGqr());
            return;
        }
        case IrKind::ResolvedPsqStore: {
            const auto* store = instruction.As<IrResolvedPsqStore>();
            // The order is address, stored value, GQR; a stop at either of the first two leaves
            // the GQR unvisited.
            if (EmitIfRegister(sink, store->OriginalAddress()) && EmitIfRegister(sink, store->Source()))
                EmitGqrUse(sink, store->I(), store->KnownGqr(), store->GuardKnownGqr());
            return;
        }
        case IrKind::ResolvedLoadPair: {
            const auto* pair = instruction.As<IrResolvedLoadPair>();
            if (sink(pair->FirstOriginalAddress().Base(), kName)) sink(pair->SecondOriginalAddress().Base(), kName);
            return;
        }
        case IrKind::ResolvedStorePair: {
            const auto* pair = instruction.As<IrResolvedStorePair>();
            // Both bases come before both stored values, so the names are not grouped access by
            // access. Two stores off r1 yield "r1" twice.
            if (sink(pair->FirstOriginalAddress().Base(), kName) && sink(pair->SecondOriginalAddress().Base(), kName) &&
                EmitIfRegister(sink, pair->FirstSource()))
                EmitIfRegister(sink, pair->SecondSource());
            return;
        }
        // A direct call's target is a callee name, never a register.
        case IrKind::Call: EmitArguments(sink, instruction.As<IrCall>()->Arguments()); return;
        case IrKind::IndirectCall: {
            const auto* call = instruction.As<IrIndirectCall>();
            // The target of an indirect call is a value that may sit in a register, so it is
            // yielded ahead of the arguments.
            if (EmitIfRegister(sink, call->Target())) EmitArguments(sink, call->Arguments());
            return;
        }
        case IrKind::SetCrField: {
            // Every compare copies XER's summary-overflow bit into the field.
            const auto* set = instruction.As<IrSetCrField>();
            // The implied "xer" comes last and does not depend on the operands: comparing two
            // constants still reads it.
            if (EmitIfRegister(sink, set->Left()) && EmitIfRegister(sink, set->Right())) sink("xer", kImplied);
            return;
        }
        case IrKind::Phi: {
            const IrPhiSources& sources = instruction.As<IrPhi>()->Sources();
            if (!sources) return;
            // Only the incoming name is a read; the label paired with it is passed over. A name
            // arriving under two labels is yielded twice.
            for (const auto& [label, name] : *sources)
                if (!sink(name, kName)) return;
            return;
        }
        // The text is not examined here. The Condition form tells callers to decide, as ReadsAName
        // does, whether it is a register.
        case IrKind::Branch: sink(instruction.As<IrBranch>()->ConditionRegister(), IrOperandForm::Condition); return;
        case IrKind::IndirectJump: EmitIfRegister(sink, instruction.As<IrIndirectJump>()->Target()); return;
        case IrKind::JumpTable: sink(instruction.As<IrJumpTable>()->Selector(), kName); return;
        case IrKind::Return: EmitIfRegister(sink, instruction.As<IrReturn>()->Value()); return;
        case IrKind::Jump:
        case IrKind::Comment:
        case IrKind::TracePpc:
        case IrKind::Undefined: return;
    }
}

}  // namespace ir_data_flow

// IrRegisterDataFlow::ForEachDefinition and ForEachUse with the visitor inlined into the
// walk: the same names in the same order.
template <typename Visit>
void ForEachDefinitionInlined(const IrInstruction& instruction, Visit&& visit) {
    // The constant true means a visitor cannot stop this walk; whatever it returns is ignored,
    // unlike in ForEachDefinition.
    ir_data_flow::WalkDefinitions(instruction, [&visit](std::string_view name, IrOperandForm) {
        visit(name);
        return true;
    });
}
template <typename Visit>
void ForEachUseInlined(const IrInstruction& instruction, Visit&& visit) {
    ir_data_flow::WalkUses(instruction, [&visit](std::string_view name, IrOperandForm form) {
        // Applies the same filter as ForEachUse: a condition "cr0" reaches the visitor, while raw
        // text such as "a < b" is dropped and the walk goes on.
        if (IrRegisterDataFlow::ReadsAName(IrOperand{name, form})) visit(name);
        return true;
    });
}

}  // namespace recomp
