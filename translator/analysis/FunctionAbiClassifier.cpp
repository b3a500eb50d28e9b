/*
 * Infers a function's return representation in two stages. If any return instruction carries a
 * value, those values alone are merged into the answer. Otherwise each block that ends in a return
 * starts a backward search through its predecessors for the nearest definition of r3, r4 or f1,
 * and what the searches find is merged. Registers are compared without their version suffix and
 * without regard to case.
 */
#include "analysis/FunctionAbiClassifier.h"

#include <algorithm>
#include <optional>

#include "core/RecordText.h"
#include "core/Text.h"
#include "ir/IrInstructions.h"
#include "ir/IrRegisterDataFlow.h"
#include "ir/RegisterNameUtils.h"

namespace recomp {

namespace {

template <size_t N>
bool IsOneOf(std::string_view name, const std::array<std::string_view, N>& names) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return EqualsIgnoreCase(name, n); });
}

// The register an instruction's destination names, without its version suffix; empty for
// none. The CR field a compare sets carries no return value.
std::string_view TryGetDefinedRegister(const IrInstruction& instruction) {
    std::string_view destination = IrRegisterDataFlow::FirstNamedDefinition(instruction);
    if (IsBlank(destination)) return {};
    return RegisterNameUtils::StripNumericSuffix(destination);
}

// Work that may follow the f1 result of a function before it returns: frame teardown,
// register restores from the stack and notes.
bool IsDirectReturnFloatEpilogueInstruction(const IrInstruction& instruction) {
    switch (instruction.KindId()) {
        case IrKind::Assign:
        case IrKind::Binary:
        case IrKind::Comment:
        case IrKind::TracePpc: return true;
        case IrKind::Load:
            // Only a load based on r1 counts as a register restore; a load through another base is
            // real work and ends the claim of an earlier f1.
            return EqualsIgnoreCase(RegisterNameUtils::StripNumericSuffix(instruction.As<IrLoad>()->Address().Base()),
                                    "r1");
        default: return false;
    }
}

// Needs a non-empty list, since the last instruction is read at once. The block must end in a
// return or a jump, and everything strictly between the definition and that end must be epilogue
// work. With the definition at index 2 of 6 instructions, 3 and 4 are checked and 5 is the
// terminator.
bool CanFloatDefineImplicitReturn(const std::vector<IrInstructionPtr>& instructions, size_t definition) {
    const IrInstruction& last = *instructions.back();
    if (!last.Is<IrReturn>() && !last.Is<IrJump>()) return false;
    for (size_t k = definition + 1; k + 1 < instructions.size(); ++k)
        if (!IsDirectReturnFloatEpilogueInstruction(*instructions[k])) return false;
    return true;
}

// Scans backwards so that the latest definition wins. An f1 definition that fails the epilogue
// test is passed over rather than ending the scan, so an r3 defined before it can still be
// reported.
std::optional<ValueRepresentation> FindRecentAbiReturnRepresentation(const IrBasicBlock& block,
                                                                     const RepresentationEnvironment& environment) {
    if (!block.Instructions() || block.Instructions()->empty()) return std::nullopt;
    const std::vector<IrInstructionPtr>& instructions = *block.Instructions();
    size_t count = instructions.size();
    if (instructions.back()->Is<IrReturn>()) --count;
    // The test comes before the decrement, so the unsigned index runs from count - 1 down to 0
    // without wrapping, and a block holding only a return runs no step.
    for (size_t k = count; k-- > 0;) {
        std::string_view name = TryGetDefinedRegister(*instructions[k]);
        if (name.empty()) continue;
        if (IsOneOf(name, FunctionAbiClassifier::IntegerReturnRegisters)) return environment.Get(name);
        if (IsOneOf(name, FunctionAbiClassifier::FloatReturnRegisters) && CanFloatDefineImplicitReturn(instructions, k))
            return environment.Get(name);
    }
    return std::nullopt;
}

// Depth first from the exit through predecessors; a path ends at its first block that
// defines a return register.
void CollectAbiReturnRepresentationsNearExit(const IrCfg& cfg, IrCfg::BlockIndex exit,
                                             const RepresentationEnvironment& environment,
                                             std::vector<ValueRepresentation>& out) {
    std::vector<char> visited(cfg.BlockCount(), 0);
    std::vector<IrCfg::BlockIndex> stack{exit};
    while (!stack.empty()) {
        IrCfg::BlockIndex block = stack.back();
        stack.pop_back();
        // Several successors can push the same block before it is visited, so the mark is checked
        // on popping; it also ends the walk on loops.
        if (visited[block]) continue;
        visited[block] = 1;
        if (auto found = FindRecentAbiReturnRepresentation(cfg.Block(block), environment)) {
            out.push_back(*found);
            continue;
        }
        const IrCfg::IndexList preds = cfg.PredecessorIndices(block);
        // Pushing in reverse makes the first predecessor pop first. The order matters because the
        // merge may answer with the first representation found.
        for (auto it = preds.rbegin(); it != preds.rend(); ++it) stack.push_back(*it);
    }
}

}  // namespace

std::string ToString(const FunctionAbiClassification& classification) {
    return RecordText("FunctionAbiClassification")
        .Field("Name", classification.Name)
        .Field("ReturnRepresentation", ToString(classification.ReturnRepresentation))
        .Done();
}

// First-seen order is kept while duplicates go, so the front is the earliest find. Nothing found
// means void. Two different integer kinds, or two different float kinds, give the first one, while
// a float beside anything not marked IsFloat gives Int32.
ValueRepresentation FunctionAbiClassifier::MergeReturnRepresentations(
    const std::vector<ValueRepresentation>& representations) {
    std::vector<ValueRepresentation> unique;
    for (const ValueRepresentation& r : representations)
        if (std::find(unique.begin(), unique.end(), r) == unique.end()) unique.push_back(r);
    if (unique.empty()) return ValueRepresentation::Void;
    if (unique.size() == 1) return unique.front();
    bool anyFloat = std::any_of(unique.begin(), unique.end(), [](const auto& r) { return r.IsFloat; });
    bool allFloat = std::all_of(unique.begin(), unique.end(), [](const auto& r) { return r.IsFloat; });
    if (allFloat || !anyFloat) return unique.front();
    return ValueRepresentation::Int32;
}

ValueRepresentation FunctionAbiClassifier::InferReturnRepresentation(const IrFunction& function,
                                                                     const RepresentationEnvironment& environment) {
    std::vector<ValueRepresentation> explicitValues;
    if (function.Blocks()) {
        for (const IrBasicBlock& block : *function.Blocks()) {
            if (!block.Instructions()) continue;
            for (const IrInstructionPtr& instruction : *block.Instructions()) {
                const auto* ret = instruction->As<IrReturn>();
                if (!ret || !ret->Value()) continue;
                const IrValue& value = *ret->Value();
                // A returned constant or unnamed value counts as Int32 without asking the
                // environment.
                explicitValues.push_back(value.IsRegisterKind() && value.HasName() ? environment.Get(value.Name())
                                                                                   : ValueRepresentation::Int32);
            }
        }
    }
    if (!explicitValues.empty()) return MergeReturnRepresentations(explicitValues);

    IrCfgPtr cfg = IrCfg::Build(function);
    std::vector<ValueRepresentation> found;
    // Each exit is searched with its own visited marks, so a defining block shared by two exits is
    // reported twice; the merge removes the repeat.
    for (IrCfg::BlockIndex b = 0; b < cfg->BlockCount(); ++b) {
        const IrInstructionList& instructions = cfg->Block(b).Instructions();
        // A conditional return (a branch to "return") is no exit here.
        if (!instructions || instructions->empty() || !instructions->back()->Is<IrReturn>()) continue;
        CollectAbiReturnRepresentationsNearExit(*cfg, b, environment, found);
    }
    return MergeReturnRepresentations(found);
}

}  // namespace recomp
