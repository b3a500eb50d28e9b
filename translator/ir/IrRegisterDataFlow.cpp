#include "ir/IrRegisterDataFlow.h"

#include <array>

#include <fmt/format.h>

#include "core/Text.h"
#include "ir/IrInstructions.h"
#include "ir/IrResolvedInstructions.h"
#include "ir/RegisterNameUtils.h"

namespace recomp {

namespace {

constexpr std::array<std::string_view, 17> kSpecialRegisters = {
    "cr",  "lr",  "ctr", "xer",  "fpscr", "msr",  "dar",  "dsisr", "iccr",
    "tbr", "tbl", "tbu", "hid0", "hid1",  "hid2", "srr0", "srr1",
};

constexpr std::array<std::string_view, 8> kCrFieldNames = {"cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7"};
constexpr std::array<std::string_view, 8> kGqrNames = {"gqr0", "gqr1", "gqr2", "gqr3", "gqr4", "gqr5", "gqr6", "gqr7"};

// The lenient register-number reading: sign, leading zeros and surrounding blanks allowed.
bool IsRegisterNumber(std::string_view digits) noexcept {
    auto value = ParseDecimalInt32(digits);
    return value && *value >= 0 && *value <= 31;
}

bool IsFieldDigit(char c) noexcept { return c >= '0' && c <= '7'; }

using Sink = IrRegisterDataFlow::OperandSink;
constexpr IrOperandForm kValue = IrOperandForm::Value;
constexpr IrOperandForm kName = IrOperandForm::Name;
constexpr IrOperandForm kImplied = IrOperandForm::Implied;

// Yields `prefix` + number as an implied operand, from a static name when there is one.
bool EmitNumbered(const Sink& sink, const std::array<std::string_view, 8>& names, std::string_view prefix,
                  int64_t number) {
    if (number >= 0 && number < 8) return sink(names[static_cast<size_t>(number)], kImplied);
    std::string name = fmt::format("{}{}", prefix, number);
    return sink(name, kImplied);
}

bool EmitIfRegister(const Sink& sink, const IrValue& value) {
    std::string_view name;
    return !IrRegisterDataFlow::TryRegister(value, name) || sink(name, kValue);
}

bool EmitIfRegister(const Sink& sink, const std::optional<IrValue>& value) {
    return !value || EmitIfRegister(sink, *value);
}

// A call without a destination writes nothing of its own.
bool EmitUnlessBlank(const Sink& sink, const std::string& destination) {
    return IsBlank(destination) || sink(destination, kName);
}

// A quantized access reads its GQR unless it was specialised to an unguarded known value.
bool EmitGqrUse(const Sink& sink, uint32_t index, const std::optional<uint32_t>& known, bool guarded) {
    if (known && !guarded) return true;
    return EmitNumbered(sink, kGqrNames, "gqr", index);
}

void WalkDefinitions(const IrInstruction& instruction, const Sink& sink) {
    switch (instruction.KindId()) {
        case IrKind::Assign: sink(instruction.As<IrAssign>()->Destination(), kName); return;
        case IrKind::Binary: sink(instruction.As<IrBinary>()->Destination(), kName); return;
        case IrKind::Load: sink(instruction.As<IrLoad>()->Destination(), kName); return;
        case IrKind::ResolveGuestMemoryRange:
            sink(instruction.As<IrResolveGuestMemoryRange>()->Destination(), kName);
            return;
        case IrKind::ResolvedLoad: sink(instruction.As<IrResolvedLoad>()->Destination(), kName); return;
        case IrKind::ResolvedPsqLoad: sink(instruction.As<IrResolvedPsqLoad>()->Destination(), kName); return;
        case IrKind::ResolvedLoadPair: {
            const auto* pair = instruction.As<IrResolvedLoadPair>();
            if (sink(pair->FirstDestination(), kName)) sink(pair->SecondDestination(), kName);
            return;
        }
        case IrKind::Call: EmitUnlessBlank(sink, instruction.As<IrCall>()->Destination()); return;
        case IrKind::IndirectCall: EmitUnlessBlank(sink, instruction.As<IrIndirectCall>()->Destination()); return;
        case IrKind::Phi: sink(instruction.As<IrPhi>()->Destination(), kName); return;
        case IrKind::SetCrField:
            EmitNumbered(sink, kCrFieldNames, "cr", instruction.As<IrSetCrField>()->FieldIndex());
            return;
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

bool EmitArguments(const Sink& sink, const IrValueList& arguments) {
    if (!arguments) return true;
    for (const IrValue& argument : *arguments)
        if (!EmitIfRegister(sink, argument)) return false;
    return true;
}

void WalkUses(const IrInstruction& instruction, const Sink& sink) {
    switch (instruction.KindId()) {
        case IrKind::Assign: EmitIfRegister(sink, instruction.As<IrAssign>()->Value()); return;
        case IrKind::Binary: {
            const auto* binary = instruction.As<IrBinary>();
            if (EmitIfRegister(sink, binary->Left())) EmitIfRegister(sink, binary->Right());
            return;
        }
        case IrKind::Load: sink(instruction.As<IrLoad>()->Address().Base(), kName); return;
        case IrKind::Store: {
            const auto* store = instruction.As<IrStore>();
            if (sink(store->Address().Base(), kName)) EmitIfRegister(sink, store->Source());
            return;
        }
        case IrKind::ResolveGuestMemoryRange:
            EmitIfRegister(sink, instruction.As<IrResolveGuestMemoryRange>()->Base());
            return;
        case IrKind::ResolvedLoad: sink(instruction.As<IrResolvedLoad>()->OriginalAddress().Base(), kName); return;
        case IrKind::ResolvedStore: {
            const auto* store = instruction.As<IrResolvedStore>();
            if (sink(store->OriginalAddress().Base(), kName)) EmitIfRegister(sink, store->Source());
            return;
        }
        case IrKind::ResolvedPsqLoad: {
            const auto* load = instruction.As<IrResolvedPsqLoad>();
            if (EmitIfRegister(sink, load->OriginalAddress()))
                EmitGqrUse(sink, load->I(), load->KnownGqr(), load->GuardKnownGqr());
            return;
        }
        case IrKind::ResolvedPsqStore: {
            const auto* store = instruction.As<IrResolvedPsqStore>();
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
            if (sink(pair->FirstOriginalAddress().Base(), kName) && sink(pair->SecondOriginalAddress().Base(), kName) &&
                EmitIfRegister(sink, pair->FirstSource()))
                EmitIfRegister(sink, pair->SecondSource());
            return;
        }
        // A direct call's target is a callee name, never a register.
        case IrKind::Call: EmitArguments(sink, instruction.As<IrCall>()->Arguments()); return;
        case IrKind::IndirectCall: {
            const auto* call = instruction.As<IrIndirectCall>();
            if (EmitIfRegister(sink, call->Target())) EmitArguments(sink, call->Arguments());
            return;
        }
        case IrKind::SetCrField: {
            // Every compare copies XER's summary-overflow bit into the field.
            const auto* set = instruction.As<IrSetCrField>();
            if (EmitIfRegister(sink, set->Left()) && EmitIfRegister(sink, set->Right())) sink("xer", kImplied);
            return;
        }
        case IrKind::Phi: {
            const IrPhiSources& sources = instruction.As<IrPhi>()->Sources();
            if (!sources) return;
            for (const auto& [label, name] : *sources)
                if (!sink(name, kName)) return;
            return;
        }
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

std::vector<std::string> Collect(const IrInstruction& instruction, bool uses) {
    std::vector<std::string> names;
    auto add = [&names](std::string_view name) { names.emplace_back(name); };
    if (uses) IrRegisterDataFlow::ForEachUse(instruction, add);
    else IrRegisterDataFlow::ForEachDefinition(instruction, add);
    return names;
}

}  // namespace

bool IrRegisterDataFlow::IsRegisterName(std::optional<std::string_view> name) noexcept {
    if (!name || IsBlank(*name)) return false;
    std::string_view s = RegisterNameUtils::StripNumericSuffix(*name);
    size_t n = s.size();
    if ((n == 2 || n == 3) && (s[0] == 'r' || s[0] == 'f') && IsRegisterNumber(s.substr(1))) return true;
    if (n == 3 && StartsWithIgnoreCase(s, "cr") && IsFieldDigit(s[2])) return true;
    if ((n == 4 || n == 5) && StartsWithIgnoreCase(s, "crb") && IsRegisterNumber(s.substr(3))) return true;
    if (n == 4 && StartsWithIgnoreCase(s, "gqr") && IsFieldDigit(s[3])) return true;
    for (std::string_view special : kSpecialRegisters)
        if (EqualsIgnoreCase(s, special)) return true;
    return false;
}

bool IrRegisterDataFlow::TryRegister(const IrValue& value, std::string_view& name) noexcept {
    name = value.Name();
    return value.IsRegisterKind() && !name.empty();
}

bool IrRegisterDataFlow::TryRegister(const IrValue& value, std::string& name) {
    std::string_view view;
    bool ok = TryRegister(value, view);
    name.assign(view);
    return ok;
}

void IrRegisterDataFlow::Walk(const IrInstruction& instruction, bool uses, OperandSink sink) {
    if (uses) WalkUses(instruction, sink);
    else WalkDefinitions(instruction, sink);
}

std::string_view IrRegisterDataFlow::FirstNamedDefinition(const IrInstruction& instruction) {
    std::string_view destination;
    ForEachDefinitionOperand(instruction, [&destination](IrOperand operand) {
        if (operand.Form == IrOperandForm::Implied) return true;
        destination = operand.Name;
        return false;
    });
    return destination;
}

std::vector<std::string> IrRegisterDataFlow::Definitions(const IrInstruction& instruction) {
    return Collect(instruction, false);
}

std::vector<std::string> IrRegisterDataFlow::Uses(const IrInstruction& instruction) { return Collect(instruction, true); }

}  // namespace recomp
