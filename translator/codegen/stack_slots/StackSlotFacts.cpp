/*
 * Answers the stack-slot questions of the peepholes and rebuilds a function from what they decide.
 * The helpers keep no state: a slot is known only when StackAddressFacts resolves its address
 * register to an offset. Sites and accesses name an instruction by block label and position, and
 * Rewrite takes the same keys. They are therefore valid only for the function they were gathered
 * from, since dropping one instruction shifts the positions after it.
 */
#include "codegen/stack_slots/StackSlotFacts.h"

#include <limits>
#include <memory>

#include "codegen/registers/RegisterNames.h"
#include "core/Text.h"
#include "ir/IrRegisterDataFlow.h"

namespace recomp {

namespace {

// The walk behind both register queries; the flag selects at compile time whether uses or
// definitions are visited. Both sides are cut to their base name, so any version of a register
// matches.
template <bool Uses>
bool TouchesRegister(const IrInstruction& instruction, const std::string& registerName) {
    const std::string wanted(RegisterNames::RegisterBaseSpan(registerName));
    bool found = false;
    auto visit = [&](std::string_view name) {
        // Each visit overwrites the previous answer, so the walk has to end at the first match,
        // which is what returning false asks for. Otherwise a later, different name would clear
        // it.
        found = EqualsIgnoreCase(RegisterNames::RegisterBaseSpan(name), wanted);
        return !found;
    };
    if constexpr (Uses) IrRegisterDataFlow::ForEachUse(instruction, visit);
    else IrRegisterDataFlow::ForEachDefinition(instruction, visit);
    return found;
}

}  // namespace

std::string_view StackSlotFacts::RegisterOf(const IrValue& value) noexcept {
    return value.IsRegisterKind() ? value.Name() : std::string_view();
}

// The result is written only on success. A constant stored as 4294967295 is refused because it
// exceeds the signed range, while -1 is accepted.
bool StackSlotFacts::TryGetIntConstant(const IrValue& value, int32_t& result) {
    if (value.Kind() != IrValue::kConstKind || !value.Constant()) return false;
    const int64_t constant = *value.Constant();
    if (constant < std::numeric_limits<int32_t>::min() || constant > std::numeric_limits<int32_t>::max()) return false;
    result = static_cast<int32_t>(constant);
    return true;
}

bool StackSlotFacts::TryParseNonvolatileFpr(const std::string& name, int32_t& number) {
    // Set first, so that every refusal below leaves -1 in the output.
    number = -1;
    if (IsBlank(name)) return false;
    int32_t index = -1;
    // f13 is refused and f14 accepted; a register name that is not a float register fails the
    // parse before the comparison counts.
    if (!RegisterNames::TryParseFloatRegisterIndex(RegisterNames::RegisterBaseSpan(name), index) || index < 14) return false;
    number = index;
    return true;
}

bool StackSlotFacts::TryGetPsqStackAccess(const IrCall& call, const StackAddressFacts& facts, PsqStackAccess& access) {
    const bool isStore = call.Target() == "PPC_PsqSt";
    if (!isStore && call.Target() != "PPC_PsqL") return false;
    if (!call.Arguments() || call.Arguments()->size() < (isStore ? 4u : 3u)) return false;
    const std::vector<IrValue>& arguments = *call.Arguments();
    const std::string_view address = RegisterOf(arguments[0]);
    int32_t offset = 0;
    if (address.empty() || !facts.TryResolveRegister(address, offset)) return false;

    int32_t w = -1;
    int32_t i = -1;
    const bool hasW = TryGetIntConstant(arguments[isStore ? 2 : 1], w);
    const bool hasI = TryGetIntConstant(arguments[isStore ? 3 : 2], i);
    PsqStackAccess result;
    result.IsStore = isStore;
    result.Offset = offset;
    // A W that is not a known constant counts as 8 bytes, the larger size, so an overlap test may
    // report too much but does not miss the upper half of a slot.
    result.SizeBytes = hasW && w == 1 ? 4 : 8;
    int32_t fpr = -1;
    if (hasW && w == 0 && hasI && i == 0) {
        const std::string moved(isStore ? RegisterOf(arguments[1]) : std::string_view(call.Destination()));
        if (TryParseNonvolatileFpr(moved, fpr)) {
            result.IsSaveRestoreCandidate = true;
            result.Fpr = fpr;
        }
    }
    // The caller's structure is touched only here, after every refusal has been passed.
    access = result;
    return true;
}

bool StackSlotFacts::InstructionUsesRegister(const IrInstruction& instruction, const std::string& registerName) {
    return TouchesRegister<true>(instruction, registerName);
}

bool StackSlotFacts::InstructionDefinesRegister(const IrInstruction& instruction, const std::string& registerName) {
    return TouchesRegister<false>(instruction, registerName);
}

StackSlotFacts::RegisterUseCounts StackSlotFacts::CountRegisterUses(const IrFunction& function) {
    RegisterUseCounts counts;
    for (const IrBasicBlock& block : *function.Blocks())
        for (const IrInstructionPtr& instruction : *block.Instructions())
            IrRegisterDataFlow::ForEachUse(*instruction, [&](std::string_view name) {
                // The key is the full name and not the base, so two versions of one register are
                // counted apart, unlike in the register queries above.
                if (!IsBlank(name)) ++counts[std::string(name)];
            });
    return counts;
}

StackSlotFacts::StackAddressTemporaryDefinitions StackSlotFacts::CollectStackAddressTemporaryDefinitions(const IrFunction& function,
                                                                                         const StackAddressFacts& facts) {
    StackAddressTemporaryDefinitions definitions;
    int32_t order = 0;
    for (const IrBasicBlock& block : *function.Blocks()) {
        const std::vector<IrInstructionPtr>& instructions = *block.Instructions();
        // The position restarts in each block while the order runs on: after a first block of 3
        // instructions, position 1 of the second block has order 4.
        for (size_t i = 0; i < instructions.size(); ++i, ++order) {
            const IrInstruction& instruction = *instructions[i];
            const std::string* destination = nullptr;
            if (const auto* assign = instruction.As<IrAssign>()) destination = &assign->Destination();
            else if (const auto* binary = instruction.As<IrBinary>()) destination = &binary->Destination();
            int32_t offset = 0;
            if (destination != nullptr && facts.TryResolveRegister(*destination, offset))
                definitions[*destination] = InstructionSite{block.Label(), static_cast<int32_t>(i), order};
        }
    }
    return definitions;
}

bool StackSlotFacts::HasOverlappingStackAccess(const std::vector<StackAccess>& accesses,
                                               const std::set<InstructionKey>& excluded, int32_t offset, int32_t size) {
    // Both ranges are half-open and their ends are computed in 64 bits, so an offset near the
    // 32-bit limit cannot wrap. A query at 16 with size 8 ends at 24: an access of 4 bytes at 20
    // overlaps, one at 24 does not.
    const int64_t end = int64_t{offset} + size;
    for (const StackAccess& access : accesses) {
        if (excluded.contains(access.Site.Key())) continue;
        if (offset < int64_t{access.Offset} + access.SizeBytes && access.Offset < end) return true;
    }
    return false;
}

IrFunction StackSlotFacts::Rewrite(const IrFunction& function, const std::set<InstructionKey>& removed,
                                   const std::map<InstructionKey, IrInstructionPtr>& replacements,
                                   const std::vector<IrInstructionPtr>& entryPrologue) {
    std::vector<IrBasicBlock> blocks;
    blocks.reserve(function.Blocks()->size());
    bool prologuePlaced = false;
    for (const IrBasicBlock& block : *function.Blocks()) {
        const std::vector<IrInstructionPtr>& instructions = *block.Instructions();
        // Only the first block with the entry label receives the prologue. This comparison ignores
        // case, while the instruction keys below need the label's exact text.
        const bool isEntry = !prologuePlaced && EqualsIgnoreCase(block.Label(), function.EntryLabel());
        prologuePlaced = prologuePlaced || isEntry;
        std::vector<IrInstructionPtr> output;
        bool changed = isEntry && !entryPrologue.empty();
        if (isEntry) output = entryPrologue;
        for (size_t i = 0; i < instructions.size(); ++i) {
            // The key uses the position in the old list, not in the output, so earlier removals
            // and the prologue do not shift it. An instruction that is both removed and replaced
            // is dropped, because removal is tested first.
            const InstructionKey key{block.Label(), static_cast<int32_t>(i)};
            if (removed.contains(key)) {
                changed = true;
            } else if (auto replacement = replacements.find(key); replacement != replacements.end()) {
                output.push_back(replacement->second);
                changed = true;
            } else {
                output.push_back(instructions[i]);
            }
        }
        if (changed) blocks.emplace_back(block.Label(), std::make_shared<const std::vector<IrInstructionPtr>>(std::move(output)));
        else blocks.push_back(block);
    }
    return IrFunction(function.Name(), function.EntryLabel(), std::make_shared<const std::vector<IrBasicBlock>>(std::move(blocks)));
}

}  // namespace recomp
