/*
 * Walks a block once from its top and picks the range resolutions that can be made before its
 * first instruction. For each register written so far it keeps what is known of the value, as an
 * entry value plus a constant. A resolution whose base is known that way goes into the result,
 * with its offset restated from the entry value. An instruction that Qualifies refuses, or a range
 * local resolved twice, gives up the whole block with an empty result.
 */
#include "codegen/memory_ranges/BlockRangeVersions.h"

#include <algorithm>
#include <map>
#include <set>

#include "codegen/expr/CxxIdentifiers.h"
#include "codegen/memory_ranges/GuestMemoryRangeLowering.h"
#include "codegen/memory_ranges/LocalIdentity.h"
#include "codegen/registers/RegisterNames.h"
#include "core/Text.h"
#include "ir/IrInstructions.h"
#include "ir/IrRegisterDataFlow.h"
#include "ir/IrResolvedInstructions.h"

namespace recomp {

namespace {

// A block written twice costs its text twice: only blocks of a moderate size are.
constexpr size_t kLargestBlock = 1024;
// Offsets stay far from the 32-bit limits.
constexpr int64_t kLargestOffset = int64_t{1} << 24;

bool Qualifies(const IrInstruction& instruction, const RepresentationEnvironment& representations) {
    switch (instruction.KindId()) {
        case IrKind::Phi: break;
        case IrKind::Call:
            if (CxxIdentifiers::IsGuestCallTarget(instruction.As<IrCall>()->Target())) return false;
            break;
        default:
            if (!IsStraightLineKind(instruction.KindId())) return false;
    }
    bool floating = false;
    // The flag is overwritten for each name, so the answer relies on the walk stopping once check
    // returns false.
    auto check = [&](std::string_view name) {
        floating = IsFloatValueName(name, representations);
        return !floating;
    };
    IrRegisterDataFlow::ForEachDefinition(instruction, check);
    if (!floating) IrRegisterDataFlow::ForEachUse(instruction, check);
    return !floating;
}

}  // namespace

std::vector<EarlyRangeResolution> BlockRangeVersions::Find(const IrBasicBlock& block,
                                                           const RepresentationEnvironment& representations) {
    if (!block.Instructions() || block.Instructions()->empty()) return {};
    const std::vector<IrInstructionPtr>& instructions = *block.Instructions();
    if (instructions.size() > kLargestBlock) return {};
    // Without a resolution there is nothing to resolve early, and the block's registers
    // need no look.
    if (std::none_of(instructions.begin(), instructions.end(),
                     [](const IrInstructionPtr& instruction) { return instruction->Is<IrResolveGuestMemoryRange>(); }))
        return {};
    // A value as a register's value on entry (its name then) plus a constant.
    struct Derived {
        std::string EntryName;
        int64_t Delta = 0;
    };
    // An absent identity still has its entry value, a filled one is an entry value plus a
    // constant, and an empty one is unknown.
    std::map<std::string, std::optional<Derived>> written;  // identities written so far
    auto lookup = [&](std::string_view name) -> std::optional<Derived> {
        const auto found = written.find(LocalIdentity(name));
        // Not written yet, so the name itself is the entry name. Phi names come out this way too,
        // as the walk skips phis without recording them.
        if (found == written.end()) return Derived{std::string(name), 0};
        return found->second;
    };
    auto define = [&](std::string_view name, std::optional<Derived> value) {
        if (value && (value->Delta < -kLargestOffset || value->Delta > kLargestOffset)) value.reset();
        written[LocalIdentity(name)] = std::move(value);
    };

    std::vector<EarlyRangeResolution> early;
    std::set<std::string> ranges;
    const IrInstruction& last = *instructions.back();
    // The instructions the body emitter writes after the body.
    const bool terminated =
        last.Is<IrBranch>() || last.Is<IrJump>() || last.Is<IrReturn>() || last.Is<IrJumpTable>() || last.Is<IrUndefined>();
    // Leaves out the terminator: with 5 instructions, the last a branch, i runs from 0 to 3.
    for (size_t i = 0; i + (terminated ? 1 : 0) < instructions.size(); ++i) {
        const IrInstruction& instruction = *instructions[i];
        if (!Qualifies(instruction, representations)) return {};
        // A phi names a value the block has on entry.
        if (instruction.Is<IrPhi>()) continue;
        if (const auto* range = instruction.As<IrResolveGuestMemoryRange>()) {
            // Results are told apart by the range's local, so one local standing for two
            // resolutions cannot be made early.
            if (!ranges.insert(range->Destination()).second) return {};
            std::optional<Derived> base;
            // An unknown base only leaves this resolution where it is; the block can still qualify
            // through others.
            if (range->Base().HasName()) base = lookup(range->Base().Name());
            // If r4 is the entry's r3 plus 16 and the range starts 4 bytes below r4, the result
            // holds base r3 and offset 12.
            if (base)
                early.push_back({i, range->Destination(), base->EntryName, base->Delta + range->MinOffset(), range->Length(),
                                 range->NeedsReadAccess(), range->NeedsWriteAccess()});
            continue;
        }
        // Stays empty for whatever is neither an add of a constant nor a register copy, so a load
        // or a call makes its destinations unknown.
        std::optional<Derived> value;
        if (const auto* binary = instruction.As<IrBinary>()) {
            auto none = [](std::string_view) { return std::make_pair(std::string(), int32_t{0}); };
            if (auto sum = GuestMemoryRangeLowering::TryAffineAdd(*binary, none)) {
                // Only the constant is taken from the sum; the register may be either operand.
                const IrValue& reg = binary->Left().Kind() == IrValue::kRegisterKind ? binary->Left() : binary->Right();
                // Looked up before the definition below is recorded, so r3 = r3 + 4 builds on the
                // old r3: a delta of 8 becomes 12.
                if (std::optional<Derived> source = lookup(reg.Name()))
                    value = Derived{source->EntryName, source->Delta + sum->second};
            }
        } else if (const auto* assign = instruction.As<IrAssign>()) {
            std::string_view source;
            if (IrRegisterDataFlow::TryRegister(assign->Value(), source)) value = lookup(source);
        }
        IrRegisterDataFlow::ForEachDefinition(instruction, [&](std::string_view name) {
            define(name, value);
            return true;
        });
    }
    return early;
}

}  // namespace recomp
