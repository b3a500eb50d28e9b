/*
 * Finds which guest registers are live around the blocks of a function, then reports what direct
 * calls with a known contract read, write and leave live. Analyze links the blocks through
 * Successors and runs Transfer backward over them until the masks settle, then runs it once more
 * to record call sites from the settled masks. Two separate checks tell whether a function can do
 * without the context and which GPRs a state-free variant has to be given. No state is kept
 * between calls.
 */
#include "analysis/GuestStateLivenessAnalyzer.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

#include "analysis/GuestRegisterAccess.h"
#include "core/RecordText.h"
#include "core/Text.h"
#include "ir/GuestTargetParser.h"
#include "ir/IrInstructions.h"
#include "ir/IrRegisterDataFlow.h"
#include "ir/RegisterNameUtils.h"

namespace recomp {
namespace {

using Mask = GuestStateMask;

// Successors for this analysis: branch arms (true first) and jump targets; no successor
// after a return, undefined instruction, indirect jump or jump table; otherwise the next block.
std::vector<size_t> Successors(const std::vector<IrBasicBlock>& blocks, size_t i,
                               const std::unordered_map<std::string_view, size_t>& index) {
    std::vector<size_t> out;
    auto add = [&](const std::string& label) {
        // A label missing from the index adds no edge. A block that jumps only to such labels ends
        // up without successors, and Analyze then treats it as an exit.
        if (auto it = index.find(label); it != index.end()) out.push_back(it->second);
    };
    const auto& instructions = blocks[i].Instructions();
    // A null or empty instruction list leaves last null, so the block falls through to the next
    // one.
    const IrInstruction* last = instructions && !instructions->empty() ? instructions->back().get() : nullptr;
    if (last != nullptr) {
        if (const auto* branch = last->As<IrBranch>()) {
            add(branch->TrueLabel());
            add(branch->FalseLabel());
            return out;
        }
        if (const auto* jump = last->As<IrJump>()) {
            add(jump->TargetLabel());
            return out;
        }
        if (last->Is<IrReturn>() || last->Is<IrUndefined>() || last->Is<IrIndirectJump>() || last->Is<IrJumpTable>())
            return out;
    }
    if (i + 1 < blocks.size()) out.push_back(i + 1);
    return out;
}

bool IsBlankText(const std::string& text) {
    // Empty text counts as blank, because all_of holds on an empty range; the range from tab to
    // carriage return covers the other ASCII white space.
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// Live-in of one block from its live-out; records the call sites when `sites` is given.
Mask Transfer(const IrBasicBlock& block, Mask live, const GuestAbiContractMap& callees,
              std::vector<GuestCallSiteStateContract>* sites) {
    // Walks the instructions from last to first, turning what is live after each into what is live
    // before it. Without instructions the mask passes through unchanged.
    const auto& instructions = block.Instructions();
    if (!instructions) return live;
    for (size_t i = instructions->size(); i-- > 0;) {
        const IrInstruction& instruction = *(*instructions)[i];
        const auto* call = instruction.As<IrCall>();
        uint32_t address = 0;
        const GuestAbiContract* contract = nullptr;
        const bool guestCall = call != nullptr && GuestTargetParser::TryParseAddress(call->Target(), address);
        if (guestCall)
            if (auto it = callees.find(address); it != callees.end()) contract = &it->second;
        if (contract == nullptr) {
            // Writes are removed before reads are added, so a register that is both read and
            // written, as r3 in r3 = r3 + 1, stays live above the instruction.
            live = Mask::Union(Mask::Except(live, GuestRegisterAccess::StateWrites(instruction)),
                               GuestRegisterAccess::StateReads(instruction));
            // A helper also reads the state it reaches through the context (a system call
            // reads its arguments there): what a state-free callee leaves for it must
            // stay live up to it.
            if (call != nullptr && !guestCall)
                live = Mask::Union(live, GuestRegisterAccess::ContractReads(instruction, nullptr));
            continue;
        }
        Mask inputs = FromContractReads(*contract);
        // A call with a blank destination counts LR as an input even when the contract does not
        // list it, which keeps the preceding write of LR live.
        if (IsBlankText(call->Destination())) inputs.Lr = true;
        // Must run before live is updated below, since the site describes the state after the
        // call. The ordinal is a placeholder 0 that Analyze fills in after sorting.
        if (sites != nullptr)
            sites->push_back({block.Label(), static_cast<int32_t>(i), 0, address, inputs,
                              Mask::Intersect(live, FromContractWrites(*contract)), live});
        // Definite writes end liveness but merely possible ones do not, as the old value may
        // survive the call. With r3 and r4 live after, r3 surely written, r4 perhaps written and
        // r5 an input, r4 and r5 are live before.
        live = Mask::Except(Mask::Union(Mask::Except(live, FromContractDefiniteWrites(*contract)), inputs),
                            GuestRegisterAccess::OfHardwareName(call->Destination()));
    }
    return live;
}

// Registers that only exist in the full machine state.
constexpr std::array<std::string_view, 9> kMachineStateRegisters = {"msr", "dar", "dsisr", "iccr", "tbr",
                                                                    "tbl", "tbu", "srr0", "srr1"};

bool IsMachineStateName(std::string_view name) {
    std::string_view base = RegisterNameUtils::HardwareBase(name);
    return std::find(kMachineStateRegisters.begin(), kMachineStateRegisters.end(), base) != kMachineStateRegisters.end();
}

}  // namespace

std::string ToString(const GuestCallSiteStateContract& site) {
    return RecordText("GuestCallSiteStateContract")
        .Field("BlockLabel", site.BlockLabel)
        .Field("InstructionIndex", site.InstructionIndex)
        .Field("CallOrdinal", site.CallOrdinal)
        .Field("Target", FormatAddress(site.Target))
        .Field("Inputs", ToString(site.Inputs))
        .Field("Outputs", ToString(site.Outputs))
        .Field("LiveAfter", ToString(site.LiveAfter))
        .Done();
}

// Solves liveness first and records sites second. A function without a block list yields an empty
// result.
GuestStateLivenessResult GuestStateLivenessAnalyzer::Analyze(const IrFunction& function,
                                                             const GuestAbiContractMap& callees,
                                                             const GuestStateMask& liveAtExit) {
    static const std::vector<IrBasicBlock> kNoBlocks;
    const std::vector<IrBasicBlock>& blocks = function.Blocks() ? *function.Blocks() : kNoBlocks;
    const size_t count = blocks.size();
    std::unordered_map<std::string_view, size_t> index;
    // emplace keeps the first block of a repeated label, so edges to that label lead there.
    for (size_t i = 0; i < count; ++i) index.emplace(blocks[i].Label(), i);
    std::vector<std::vector<size_t>> successors(count);
    for (size_t i = 0; i < count; ++i) successors[i] = Successors(blocks, i, index);

    std::vector<Mask> in(count), out(count);
    // Masks start empty and grow through unions until a full pass changes nothing; a register live
    // around a loop needs a further pass to travel over the back edge. Going from the last block
    // to the first lets most facts cross forward edges within one pass.
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = count; i-- > 0;) {
            // Blocks without successors take the caller's exit state; this covers returns as well
            // as indirect jumps, jump tables and undefined instructions, whose destinations are
            // not followed.
            Mask exit = successors[i].empty() ? liveAtExit : Mask{};
            for (size_t s : successors[i]) exit = Mask::Union(exit, in[s]);
            Mask entry = Transfer(blocks[i], exit, callees, nullptr);
            if (exit != out[i] || entry != in[i]) {
                out[i] = exit;
                in[i] = entry;
                changed = true;
            }
        }
    }

    GuestStateLivenessResult result;
    for (size_t i = 0; i < count; ++i) {
        std::vector<GuestCallSiteStateContract> sites;
        // Sites are gathered only now, because masks seen during the iteration could still lack
        // registers that become live later.
        Transfer(blocks[i], out[i], callees, &sites);
        // Collected last to first; the sort below restores instruction order.
        result.DirectCalls.insert(result.DirectCalls.end(), sites.begin(), sites.end());
        result.BlockLiveIn.insert_or_assign(blocks[i].Label(), in[i]);
        result.BlockLiveOut.insert_or_assign(blocks[i].Label(), out[i]);
    }
    std::stable_sort(result.DirectCalls.begin(), result.DirectCalls.end(), [](const auto& a, const auto& b) {
        // Labels compare as plain text, so b10 sorts before b2; the order is not that of the
        // blocks in the function.
        if (int order = a.BlockLabel.compare(b.BlockLabel); order != 0) return order < 0;
        return a.InstructionIndex < b.InstructionIndex;
    });
    // Sites of one label are adjacent after the sort, so ordinals count within each run.
    std::unordered_map<uint32_t, int32_t> seen;
    for (size_t i = 0; i < result.DirectCalls.size(); ++i) {
        GuestCallSiteStateContract& site = result.DirectCalls[i];
        if (i == 0 || result.DirectCalls[i - 1].BlockLabel != site.BlockLabel) seen.clear();
        // The post-increment hands out the count of earlier calls: targets A, B, A in one block
        // get ordinals 0, 0, 1.
        site.CallOrdinal = seen[site.Target]++;
    }
    return result;
}

bool GuestStateLivenessAnalyzer::CanDeconstructWithoutContext(const IrFunction& function) {
    // A function without blocks has nothing that needs the context and passes.
    if (!function.Blocks()) return true;
    for (const IrBasicBlock& block : *function.Blocks()) {
        if (!block.Instructions()) continue;
        for (const IrInstructionPtr& instruction : *block.Instructions()) {
            if (instruction->Is<IrIndirectCall>() || instruction->Is<IrIndirectJump>() ||
                instruction->Is<IrJumpTable>() || instruction->Is<IrUndefined>())
                return false;
            bool machineState = false;
            auto check = [&](std::string_view name) {
                // The flag holds the verdict on the latest name, so the callback returns false on
                // a hit to end the walk before another name overwrites it.
                machineState = IsMachineStateName(name);
                return !machineState;
            };
            IrRegisterDataFlow::ForEachUse(*instruction, check);
            // Skipped after a hit among the uses, since an ordinary definition would reset the
            // flag.
            if (!machineState) IrRegisterDataFlow::ForEachDefinition(*instruction, check);
            if (machineState) return false;
        }
    }
    return true;
}

uint32_t GuestStateLivenessAnalyzer::RequiredStateFreeGprInputs(const GuestAbiContract& contract,
                                                                uint32_t liveGprs) noexcept {
    // A live GPR that is possibly but not surely written must be passed in, so that its old value
    // can be handed back. With reads 0x08, live 0x30, possible 0x70 and definite 0x20, the result
    // is 0x18: r3 and r4.
    return contract.GprReadBeforeWriteMask |
           (liveGprs & contract.GprPossibleWriteMask & ~contract.GprDefiniteWriteMask);
}

}  // namespace recomp
