/*
 * Infers value representations for the registers and temporaries of an SSA function by passing
 * over its instructions, in block order, until a pass changes nothing or the bound is reached. The
 * environment is the state the passes share: Propagate looks operands up in it and merges results
 * back, so later instructions see them within the same pass.
 */
#include "analysis/RepresentationClassifier.h"

#include "core/Text.h"
#include "ir/IrInstructions.h"
#include "ir/RegisterNameUtils.h"

namespace recomp {

namespace {

ValueRepresentation RepresentationOf(const RepresentationEnvironment& environment, const IrValue& value) {
    if (value.HasName()) return environment.Get(value.Name());
    if (value.Kind() == IrValue::kConstKind) return ValueRepresentation::Int32;
    return ValueRepresentation::Unknown;
}

// The destination's name alone picks the representation: f1_3 is offered as Double, r3_2 as
// UInt32. A blank destination counts as no change.
bool UnifyCallResult(RepresentationEnvironment& environment, const std::string& destination) {
    if (IsBlank(destination)) return false;
    return environment.Unify(destination, RepresentationClassifier::IsFloatRegister(destination)
                                              ? ValueRepresentation::Double
                                              : ValueRepresentation::UInt32);
}

// True when an entry changed, which keeps Classify going. Store and JumpTable type a name they
// read, not a destination.
bool Propagate(RepresentationEnvironment& environment, const IrInstruction& instruction) {
    switch (instruction.KindId()) {
        case IrKind::Assign: {
            const auto* x = instruction.As<IrAssign>();
            return environment.Unify(x->Destination(), RepresentationOf(environment, x->Value()));
        }
        case IrKind::Binary: {
            const auto* x = instruction.As<IrBinary>();
            // A condition field is offered UInt32 whatever its operands are, so comparing two
            // Double values does not make cr0 a Double.
            ValueRepresentation result = RepresentationClassifier::IsCrField(x->Destination())
                                             ? ValueRepresentation::UInt32
                                             : ValueRepresentation::Merge(RepresentationOf(environment, x->Left()),
                                                                          RepresentationOf(environment, x->Right()));
            return environment.Unify(x->Destination(), result);
        }
        case IrKind::Load: {
            const auto* x = instruction.As<IrLoad>();
            return environment.Unify(x->Destination(), RepresentationClassifier::RepresentationFromSize(x->SizeBytes()));
        }
        case IrKind::Store:
            return environment.Unify(instruction.As<IrStore>()->Address().Base(), ValueRepresentation::UInt32);
        case IrKind::Call: return UnifyCallResult(environment, instruction.As<IrCall>()->Destination());
        case IrKind::IndirectCall: return UnifyCallResult(environment, instruction.As<IrIndirectCall>()->Destination());
        case IrKind::Phi: {
            const auto* x = instruction.As<IrPhi>();
            ValueRepresentation merged = ValueRepresentation::Unknown;
            if (x->Sources())
                for (const auto& [label, name] : *x->Sources())
                    merged = ValueRepresentation::Merge(merged, environment.Get(name));
            return environment.Unify(x->Destination(), merged);
        }
        case IrKind::JumpTable:
            return environment.Unify(instruction.As<IrJumpTable>()->Selector(), ValueRepresentation::UInt32);
        default: return false;
    }
}

}  // namespace

bool RepresentationClassifier::IsCrField(std::string_view name) noexcept {
    std::string_view base = RegisterNameUtils::StripNumericSuffix(name);
    // The length test comes first because it makes base[2] valid; it also turns away cr and cr10.
    return base.size() == 3 && StartsWithIgnoreCase(base, "cr") && base[2] >= '0' && base[2] <= '7';
}

bool RepresentationClassifier::IsFloatRegister(std::string_view name) noexcept {
    std::string_view base = RegisterNameUtils::StripNumericSuffix(name);
    if (base.size() <= 1 || (base[0] != 'f' && base[0] != 'F')) return false;
    auto number = ParseDecimalInt32(base.substr(1));
    // The unsigned cast checks both bounds at once: -1 would become 4294967295 and fail, just as
    // 32 does.
    return number && static_cast<uint32_t>(*number) < 32;
}

// Only the width counts, so a 4-byte load into f1 offers UInt32 and the merge with f1's entry
// decides the outcome.
ValueRepresentation RepresentationClassifier::RepresentationFromSize(int32_t sizeBytes) noexcept {
    if (sizeBytes == 8) return ValueRepresentation::UInt64;
    if (sizeBytes == 1 || sizeBytes == 2 || sizeBytes == 4) return ValueRepresentation::UInt32;
    return ValueRepresentation::Unknown;
}

RepresentationEnvironment RepresentationClassifier::Classify(
    const IrFunction& function, const std::optional<RepresentationEnvironment::Seed>& seed) const {
    RepresentationEnvironment environment = seed ? RepresentationEnvironment(*seed) : RepresentationEnvironment();
    if (!function.Blocks()) return environment;
    // Entries only move up the size order, so this settles in a few passes; the bound
    // caps the worst case and is not an error.
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        // Loops need further passes: a phi ahead of the 4-byte load that defines its temporary
        // source finds no entry in pass one, picks up UInt32 in pass two, and pass three settles.
        bool changed = false;
        for (const IrBasicBlock& block : *function.Blocks()) {
            if (!block.Instructions()) continue;
            // Propagate stands left of the || so that it runs for every instruction; the other way
            // round, the first change would skip the rest of the pass.
            for (const IrInstructionPtr& instruction : *block.Instructions())
                changed = Propagate(environment, *instruction) || changed;
        }
        if (!changed) break;
    }
    return environment;
}

}  // namespace recomp
