/*
 * Finds the FPR values that come in from the caller and are read as pairs while no guest call can
 * yet have run. Find first collects the FPR names the function defines, then spreads "a call may
 * have happened" over the control flow graph, and last scans each block in order, using both
 * results to filter the paired reads. MayCallGuest decides what counts as a call in both the
 * spreading and the scan.
 */
#include "analysis/PairedEntryArguments.h"

#include <vector>

#include "analysis/GuestRegisterAccess.h"
#include "analysis/PpcFloatCallSemantics.h"
#include "core/Text.h"
#include "ir/IrInstructions.h"
#include "ir/IrRegisterDataFlow.h"
#include "ir/IrResolvedInstructions.h"

namespace recomp {

namespace {

bool ReadsAsPairs(const IrInstruction& instruction) {
    // Quantized stores have an instruction kind of their own, so the helper name test below would
    // not see them.
    if (instruction.KindId() == IrKind::ResolvedPsqStore) return true;
    const auto* call = instruction.As<IrCall>();
    // The conversion to a scalar reads its operand as a scalar where that is its form.
    return call != nullptr && PpcFloatCallSemantics::IsPairedConsumerTarget(call->Target()) &&
           !EqualsIgnoreCase(call->Target(), "PPC_PsToScalar");
}

}  // namespace

// An indirect call has no name to judge by and counts as a guest call. A direct one is a runtime
// helper only if its target starts with "PPC_", so paired helpers do not end the scan in Find.
bool PairedEntryArguments::MayCallGuest(const IrInstruction& instruction) {
    if (instruction.Is<IrIndirectCall>()) return true;
    const auto* call = instruction.As<IrCall>();
    return call != nullptr && !StartsWithIgnoreCase(call->Target(), "PPC_");
}

PairedEntryArguments PairedEntryArguments::Find(const IrFunction& ssaFunction, const IrCfg& cfg) {
    const std::vector<IrBasicBlock>& blocks = *ssaFunction.Blocks();
    // Filled from the whole function before any read is judged, so a name defined in a later block
    // is not mistaken for an entry value.
    IgnoreCaseSet written;
    bool anyFprRead = false;
    for (const IrBasicBlock& block : blocks)
        for (const IrInstructionPtr& instruction : *block.Instructions()) {
            IrRegisterDataFlow::ForEachDefinition(*instruction, [&](std::string_view name) {
                if (GuestRegisterAccess::OfSsaName(name).Fpr != 0) written.emplace(name);
            });
            IrRegisterDataFlow::ForEachUse(*instruction, [&](std::string_view name) {
                anyFprRead = anyFprRead || GuestRegisterAccess::OfSsaName(name).Fpr != 0;
            });
        }
    PairedEntryArguments found;
    if (!anyFprRead) return found;

    // Whether some path from the entry reaches the block's start through a call.
    IgnoreCaseMap<size_t> numbers;
    for (size_t i = 0; i < blocks.size(); ++i) numbers.emplace(blocks[i].Label(), i);
    std::vector<bool> hasCall(blocks.size()), afterCall(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i)
        for (const IrInstructionPtr& instruction : *blocks[i].Instructions())
            hasCall[i] = hasCall[i] || MayCallGuest(*instruction);
    // Repeats until a pass changes nothing, since a back edge can mark a block that was already
    // visited. With blocks 0 -> 1 -> 2 and a call in 0, blocks 1 and 2 become marked and 0 does
    // not. A block that calls and loops to itself is marked too, which rules out even the reads
    // ahead of its call. Flags only go from false to true, so the loop ends.
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (afterCall[i]) continue;
            for (const std::string& predecessor : cfg.Predecessors(blocks[i].Label())) {
                auto p = numbers.find(predecessor);
                if (p != numbers.end() && (afterCall[p->second] || hasCall[p->second])) {
                    afterCall[i] = true;
                    changed = true;
                    break;
                }
            }
        }
    }

    // Entry values read as pairs before any call.
    for (size_t i = 0; i < blocks.size(); ++i) {
        bool called = afterCall[i];
        for (const IrInstructionPtr& instruction : *blocks[i].Instructions()) {
            if (!called && ReadsAsPairs(*instruction))
                IrRegisterDataFlow::ForEachUse(*instruction, [&](std::string_view name) {
                    const uint32_t fpr = GuestRegisterAccess::OfSsaName(name).Fpr;
                    // Fpr is zero for names that are not FPRs; a written name holds a value made
                    // here, not the caller's.
                    if (fpr == 0 || written.contains(name)) return;
                    found.Mask |= fpr;
                    found.EntryValues.emplace(name);
                });
            called = called || MayCallGuest(*instruction);
        }
    }
    return found;
}

}  // namespace recomp
