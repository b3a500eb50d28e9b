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
        if (auto it = index.find(label); it != index.end()) out.push_back(it->second);
    };
    const auto& instructions = blocks[i].Instructions();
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
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// What a block does to liveness, found in one walk of its instructions so the solver's
// sweeps never walk them again: live-in = (live-out - Kill) + Gen. Each direct call with a
// contract keeps the same pair for the instructions after it, giving the state live after
// the call from the block's solved live-out.
struct BlockFlow {
    struct Site {
        int32_t Index;
        uint32_t Address;
        Mask Inputs;
        Mask Writes;
        Mask Kill;
        Mask Gen;
    };

    Mask Kill;
    Mask Gen;
    std::vector<Site> Sites;  // last to first

    static Mask Apply(const Mask& live, const Mask& kill, const Mask& gen) {
        return Mask::Union(Mask::Except(live, kill), gen);
    }
    Mask LiveIn(const Mask& liveOut) const { return Apply(liveOut, Kill, Gen); }
    // Adds an instruction before those already summarized.
    void Precede(const Mask& kill, const Mask& gen) {
        Gen = Apply(Gen, kill, gen);
        Kill = Mask::Union(Kill, kill);
    }
};

BlockFlow Summarize(const IrBasicBlock& block, const GuestAbiContractMap& callees) {
    BlockFlow flow;
    const auto& instructions = block.Instructions();
    if (!instructions) return flow;
    for (size_t i = instructions->size(); i-- > 0;) {
        const IrInstruction& instruction = *(*instructions)[i];
        const auto* call = instruction.As<IrCall>();
        uint32_t address = 0;
        const GuestAbiContract* contract = nullptr;
        const bool guestCall = call != nullptr && GuestTargetParser::TryParseAddress(call->Target(), address);
        if (guestCall)
            if (auto it = callees.find(address); it != callees.end()) contract = &it->second;
        if (contract == nullptr) {
            Mask reads = GuestRegisterAccess::StateReads(instruction);
            // A helper also reads the state it reaches through the context (a system call
            // reads its arguments there): what a state-free callee leaves for it must
            // stay live up to it.
            if (call != nullptr && !guestCall)
                reads = Mask::Union(reads, GuestRegisterAccess::ContractReads(instruction, nullptr));
            flow.Precede(GuestRegisterAccess::StateWrites(instruction), reads);
            continue;
        }
        Mask inputs = FromContractReads(*contract);
        if (IsBlankText(call->Destination())) inputs.Lr = true;
        flow.Sites.push_back(
            {static_cast<int32_t>(i), address, inputs, FromContractWrites(*contract), flow.Kill, flow.Gen});
        flow.Precede(FromContractDefiniteWrites(*contract), inputs);
        flow.Precede(GuestRegisterAccess::OfHardwareName(call->Destination()), {});
    }
    return flow;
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

GuestStateLivenessResult GuestStateLivenessAnalyzer::Analyze(const IrFunction& function,
                                                             const GuestAbiContractMap& callees,
                                                             const GuestStateMask& liveAtExit) {
    static const std::vector<IrBasicBlock> kNoBlocks;
    const std::vector<IrBasicBlock>& blocks = function.Blocks() ? *function.Blocks() : kNoBlocks;
    const size_t count = blocks.size();
    std::unordered_map<std::string_view, size_t> index;
    for (size_t i = 0; i < count; ++i) index.emplace(blocks[i].Label(), i);
    std::vector<std::vector<size_t>> successors(count);
    for (size_t i = 0; i < count; ++i) successors[i] = Successors(blocks, i, index);

    std::vector<BlockFlow> flows;
    flows.reserve(count);
    for (const IrBasicBlock& block : blocks) flows.push_back(Summarize(block, callees));

    std::vector<Mask> in(count), out(count);
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = count; i-- > 0;) {
            Mask exit = successors[i].empty() ? liveAtExit : Mask{};
            for (size_t s : successors[i]) exit = Mask::Union(exit, in[s]);
            Mask entry = flows[i].LiveIn(exit);
            if (exit != out[i] || entry != in[i]) {
                out[i] = exit;
                in[i] = entry;
                changed = true;
            }
        }
    }

    GuestStateLivenessResult result;
    for (size_t i = 0; i < count; ++i) {
        // Collected last to first; the sort below restores instruction order.
        for (const BlockFlow::Site& site : flows[i].Sites) {
            const Mask live = BlockFlow::Apply(out[i], site.Kill, site.Gen);
            result.DirectCalls.push_back({blocks[i].Label(), site.Index, 0, site.Address, site.Inputs,
                                          Mask::Intersect(live, site.Writes), live});
        }
        result.BlockLiveIn.insert_or_assign(blocks[i].Label(), in[i]);
        result.BlockLiveOut.insert_or_assign(blocks[i].Label(), out[i]);
    }
    std::stable_sort(result.DirectCalls.begin(), result.DirectCalls.end(), [](const auto& a, const auto& b) {
        if (int order = a.BlockLabel.compare(b.BlockLabel); order != 0) return order < 0;
        return a.InstructionIndex < b.InstructionIndex;
    });
    // Sites of one label are adjacent after the sort, so ordinals count within each run.
    std::unordered_map<uint32_t, int32_t> seen;
    for (size_t i = 0; i < result.DirectCalls.size(); ++i) {
        GuestCallSiteStateContract& site = result.DirectCalls[i];
        if (i == 0 || result.DirectCalls[i - 1].BlockLabel != site.BlockLabel) seen.clear();
        site.CallOrdinal = seen[site.Target]++;
    }
    return result;
}

bool GuestStateLivenessAnalyzer::CanDeconstructWithoutContext(const IrFunction& function) {
    if (!function.Blocks()) return true;
    for (const IrBasicBlock& block : *function.Blocks()) {
        if (!block.Instructions()) continue;
        for (const IrInstructionPtr& instruction : *block.Instructions()) {
            if (instruction->Is<IrIndirectCall>() || instruction->Is<IrIndirectJump>() ||
                instruction->Is<IrJumpTable>() || instruction->Is<IrUndefined>())
                return false;
            bool machineState = false;
            auto check = [&](std::string_view name) {
                machineState = IsMachineStateName(name);
                return !machineState;
            };
            IrRegisterDataFlow::ForEachUse(*instruction, check);
            if (!machineState) IrRegisterDataFlow::ForEachDefinition(*instruction, check);
            if (machineState) return false;
        }
    }
    return true;
}

uint32_t GuestStateLivenessAnalyzer::RequiredStateFreeGprInputs(const GuestAbiContract& contract,
                                                                uint32_t liveGprs) noexcept {
    return contract.GprReadBeforeWriteMask |
           (liveGprs & contract.GprPossibleWriteMask & ~contract.GprDefiniteWriteMask);
}

}  // namespace recomp
