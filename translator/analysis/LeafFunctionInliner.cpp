/*
 * Replaces direct calls to short leaf functions with the leaf's own instructions.
 * TryCreateCandidate vets a callee, first as one straight run of instructions and then, if the
 * policy allows it, as a loop-free graph of blocks, and yields either a candidate or the reason
 * for refusing. Inline walks a caller, asks the provider for a candidate at each call site it
 * recognizes and splices it in while the growth budget lasts. SpliceAsBlocks hands out the same
 * code as separate blocks for a caller that does its own wiring. Instructions are shared by
 * pointer, so one candidate can serve many sites.
 */
#include "analysis/LeafFunctionInliner.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis/GuestAbiContractAnalyzer.h"
#include "analysis/GuestHelperEffectCatalog.h"
#include "analysis/IgnoreCase.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "ir/IrInstructions.h"
#include "ir/IrRegisterDataFlow.h"
#include "ir/RegisterNameUtils.h"

namespace recomp {

namespace {

using Rejection = LeafInlineRejection;
using InstructionVector = std::vector<IrInstructionPtr>;

IrInstructionList Share(InstructionVector instructions) {
    return std::make_shared<const InstructionVector>(std::move(instructions));
}

// A non-null `blocks` marks the multi-block form, and `body` is then empty. The spliced count is
// what a site costs in the caller's budget; for blocks it includes their terminators and any jumps
// added for fall-through.
LeafInlineCandidatePtr MakeCandidate(uint32_t entry, IrInstructionList body, int32_t guestCount,
                                     IrBasicBlockList blocks) {
    int32_t spliced = 0;
    if (blocks)
        for (const IrBasicBlock& block : *blocks) spliced += static_cast<int32_t>(block.Instructions()->size());
    else
        spliced = static_cast<int32_t>(body->size());
    return std::make_shared<const LeafInlineCandidate>(
        LeafInlineCandidate{entry, std::move(body), guestCount, std::move(blocks), spliced});
}

bool TouchesLinkRegister(const IrInstruction& instruction) {
    bool touches = false;
    auto visit = [&](std::string_view name) {
        // The flag is overwritten for each name, so the walk has to stop at the first hit, which
        // is what returning false asks for; a later name would otherwise clear it.
        touches = LeafFunctionInliner::IsLinkRegister(name);
        return !touches;
    };
    IrRegisterDataFlow::ForEachDefinition(instruction, visit);
    if (!touches) IrRegisterDataFlow::ForEachUse(instruction, visit);
    return touches;
}

// Vets one instruction of a callee's body. Traces and a block's final control transfer are dealt
// with by the callers and must not be passed in: a return or jump seen here counts as irregular.
Rejection ClassifyBodyInstruction(const IrInstruction& instruction) {
    switch (instruction.KindId()) {
        case IrKind::Branch:
        case IrKind::Jump:
        case IrKind::IndirectJump:
        case IrKind::JumpTable:
        case IrKind::Return:
        case IrKind::Phi: return Rejection::IrregularControlFlow;
        case IrKind::IndirectCall: return Rejection::ContainsCall;
        case IrKind::Undefined: return Rejection::UndefinedInstruction;
        default: break;
    }
    if (const auto* call = instruction.As<IrCall>()) {
        uint32_t address = 0;
        // A target that reads as a 0x address is a call to guest code, so the callee is no leaf.
        // Any other target is a helper, judged by the effects the catalog gives for it.
        if (LeafFunctionInliner::TryParseGuestAddress(call->Target(), address)) return Rejection::ContainsCall;
        GuestHelperEffect effect = GuestHelperEffectCatalog::Analyze(*call);
        if (effect.BoundaryFlags != kNoBoundaryFlags) return Rejection::BoundaryHelper;
        if (effect.ReadsLr || effect.WritesLr) return Rejection::LinkRegister;
    }
    return TouchesLinkRegister(instruction) ? Rejection::LinkRegister : Rejection::Accepted;
}

// The callee's own contract: calls out of it were rejected already, so no callee contracts.
Rejection ClassifyWholeBody(const IrFunction& callee) {
    GuestAbiContract contract = GuestAbiContractAnalyzer::Analyze(callee);
    if (HasFlag(contract.BoundaryFlags, GuestCallBoundaryFlags::RequiresCompleteContext))
        return Rejection::RequiresCompleteContext;
    // Bit 1 of the mask is r1, the stack pointer. A possible write is enough to refuse, even if it
    // happens on one path only.
    if ((contract.GprPossibleWriteMask & 0x2u) != 0) return Rejection::StackPointerWrite;
    return Rejection::Accepted;
}

// Joins the blocks in function order and accepts them as one run. Since jumps and branches are
// refused in the body, several blocks pass only if each but the last falls through to the next.
LeafInlineCandidatePtr TryCreateStraightLineCandidate(uint32_t entry, const IrFunction& callee,
                                                      const LeafInliningPolicy& policy, Rejection& rejection) {
    const std::vector<IrBasicBlock>& blocks = *callee.Blocks();
    if (static_cast<int64_t>(blocks.size()) > policy.MaxCalleeBlocks) {
        rejection = Rejection::UnsupportedShape;
        return nullptr;
    }
    InstructionVector sequence;
    for (const IrBasicBlock& block : blocks)
        sequence.insert(sequence.end(), block.Instructions()->begin(), block.Instructions()->end());
    // The return must come last; an earlier one is refused by the body check below, so the run has
    // exactly one exit.
    if (sequence.empty() || !sequence.back()->Is<IrReturn>()) {
        rejection = Rejection::MissingReturn;
        return nullptr;
    }
    // Traces must step through consecutive words from the entry: for 0x1000 they are 0x1000,
    // 0x1004, 0x1008 and so on. A gap, a repeat or a step back means the code is not in plain
    // address order.
    uint32_t expected = entry;
    std::unordered_set<uint32_t> addresses;
    for (size_t i = 0; i + 1 < sequence.size(); ++i) {
        const IrInstruction& instruction = *sequence[i];
        if (const auto* trace = instruction.As<IrTracePpc>()) {
            if (trace->Address() != expected) {
                rejection = Rejection::IrregularControlFlow;
                return nullptr;
            }
            addresses.insert(expected);
            expected += 4;
            continue;
        }
        rejection = ClassifyBodyInstruction(instruction);
        if (rejection != Rejection::Accepted) return nullptr;
    }
    // Tested after the walk, so a long callee that also contains a call is reported for the call.
    if (static_cast<int64_t>(addresses.size()) > policy.MaxCalleeGuestInstructions) {
        rejection = Rejection::TooManyInstructions;
        return nullptr;
    }
    rejection = ClassifyWholeBody(callee);
    if (rejection != Rejection::Accepted) return nullptr;
    // The return is dropped because the spliced code simply runs on into what follows the call in
    // the caller.
    sequence.pop_back();
    return MakeCandidate(entry, Share(std::move(sequence)), static_cast<int32_t>(addresses.size()), nullptr);
}

// InProgress means the block lies on the path now being followed, Done that everything reachable
// from it has been checked.
enum class Mark : uint8_t { Unvisited, InProgress, Done };

// Depth-first from block 0; false with `rejection` Cycle on a back edge.
bool IsAcyclicFrom(size_t block, const std::vector<std::vector<size_t>>& successors, std::vector<Mark>& marks) {
    marks[block] = Mark::InProgress;
    // Meeting a Done block again is a join, not a loop. In 0->1, 0->2, 1->3, 2->3, block 3 is Done
    // when 2 reaches it and is skipped. The recursion goes no deeper than the number of blocks,
    // which the policy limits.
    for (size_t next : successors[block]) {
        if (marks[next] == Mark::InProgress) return false;
        if (marks[next] == Mark::Unvisited && !IsAcyclicFrom(next, successors, marks)) return false;
    }
    marks[block] = Mark::Done;
    return true;
}

// Checks block by block and builds a copy in `rebuilt` on the way, in which every block ends in an
// explicit transfer. The edges are recorded as indices in `successors`. The checks that need the
// whole callee, on address coverage, loops and reachability, come after the loop.
LeafInlineCandidatePtr TryCreateAcyclicCandidate(uint32_t entry, const IrFunction& callee,
                                                 const LeafInliningPolicy& policy, Rejection& rejection) {
    const std::vector<IrBasicBlock>& blocks = *callee.Blocks();
    auto fail = [&](Rejection why) -> LeafInlineCandidatePtr {
        rejection = why;
        return nullptr;
    };
    if (static_cast<int64_t>(blocks.size()) > policy.MaxCalleeAcyclicBlocks) return fail(Rejection::UnsupportedShape);
    // Labels that differ only in case would make a jump's target ambiguous, so they are refused.
    IgnoreCaseMap<size_t> index;
    for (size_t j = 0; j < blocks.size(); ++j)
        if (!index.emplace(blocks[j].Label(), j).second) return fail(Rejection::IrregularControlFlow);
    if (blocks.empty()) return fail(Rejection::MissingReturn);

    std::vector<IrBasicBlock> rebuilt;
    rebuilt.reserve(blocks.size());
    std::vector<std::vector<size_t>> successors(blocks.size());
    std::unordered_set<uint32_t> addresses;
    bool sawReturn = false;
    for (size_t j = 0; j < blocks.size(); ++j) {
        const IrBasicBlock& block = blocks[j];
        const InstructionVector& instructions = *block.Instructions();
        if (instructions.empty()) return fail(Rejection::IrregularControlFlow);
        const IrInstruction& terminator = *instructions.back();
        // Leaves the terminator out of the body scan, which would refuse it as control flow. The
        // fall-through case below sets this back to the full size, because its last instruction is
        // ordinary code.
        size_t scanned = instructions.size() - 1;
        rebuilt.push_back(block);
        auto indexed = [&](const std::string& label, size_t& target) {
            auto found = index.find(label);
            if (found == index.end()) return false;
            target = found->second;
            return true;
        };
        size_t target = 0;
        size_t other = 0;
        if (const auto* ret = terminator.As<IrReturn>()) {
            // Splicing turns a return into a plain jump, which has no place for a value.
            if (ret->Value()) return fail(Rejection::IrregularControlFlow);
            sawReturn = true;
        } else if (const auto* jump = terminator.As<IrJump>()) {
            if (!indexed(jump->TargetLabel(), target)) return fail(Rejection::IrregularControlFlow);
            successors[j] = {target};
        } else if (const auto* branch = terminator.As<IrBranch>()) {
            if (!indexed(branch->TrueLabel(), target) || !indexed(branch->FalseLabel(), other))
                return fail(Rejection::IrregularControlFlow);
            successors[j] = {target, other};
        } else if (terminator.Is<IrIndirectJump>() || terminator.Is<IrJumpTable>()) {
            return fail(Rejection::IrregularControlFlow);
        } else if (terminator.Is<IrUndefined>()) {
            return fail(Rejection::UndefinedInstruction);
        } else {
            // The last block has nothing to fall into, so control would run off the end of the
            // function.
            if (j + 1 == blocks.size()) return fail(Rejection::MissingReturn);
            successors[j] = {j + 1};
            scanned = instructions.size();
            InstructionVector extended = instructions;
            // With the fall-through spelled out as a jump, the block no longer depends on what
            // stands after it, and RenameSplicedBlocks can treat it like any other. The callee's
            // own block is left as it was.
            extended.push_back(std::make_shared<const IrJump>(blocks[j + 1].Label()));
            rebuilt.back() = IrBasicBlock(block.Label(), Share(std::move(extended)));
        }
        bool hasTrace = false;
        for (size_t i = 0; i < scanned; ++i) {
            const IrInstruction& instruction = *instructions[i];
            if (const auto* trace = instruction.As<IrTracePpc>()) {
                // An address seen twice means the same guest instruction was emitted in two
                // places, and the coverage check below counts on distinct addresses.
                if (!addresses.insert(trace->Address()).second) return fail(Rejection::IrregularControlFlow);
                hasTrace = true;
                continue;
            }
            Rejection why = ClassifyBodyInstruction(instruction);
            if (why != Rejection::Accepted) return fail(why);
        }
        // A block without a trace has no guest instruction behind it; the one form allowed is a
        // lone return.
        if (!hasTrace && !(instructions.size() == 1 && terminator.Is<IrReturn>()))
            return fail(Rejection::IrregularControlFlow);
    }
    if (!sawReturn) return fail(Rejection::MissingReturn);
    int64_t n = static_cast<int64_t>(addresses.size());
    if (n == 0) return fail(Rejection::IrregularControlFlow);
    if (n > policy.MaxCalleeGuestInstructions) return fail(Rejection::TooManyInstructions);
    // The traces must cover exactly the n consecutive words from the entry.
    for (uint32_t address : addresses) {
        // The n addresses are distinct, and just n multiples of 4 lie between 0 and 4 * (n - 1),
        // so if all pass, no word is missing. With entry 0x1000 and n = 3 the last allowed address
        // is 0x1008; 0x1010 gives 16, above 8, and fails. The 64-bit difference makes an address
        // below the entry negative instead of wrapping round.
        int64_t delta = static_cast<int64_t>(address) - static_cast<int64_t>(entry);
        if (delta < 0 || delta > 4 * (n - 1) || delta % 4 != 0) return fail(Rejection::IrregularControlFlow);
    }
    std::vector<Mark> marks(blocks.size(), Mark::Unvisited);
    if (!IsAcyclicFrom(0, successors, marks)) return fail(Rejection::Cycle);
    // A block still unvisited cannot be reached from the entry, and such a callee is refused
    // rather than spliced with dead blocks.
    if (std::find(marks.begin(), marks.end(), Mark::Unvisited) != marks.end())
        return fail(Rejection::IrregularControlFlow);
    rejection = ClassifyWholeBody(callee);
    if (rejection != Rejection::Accepted) return nullptr;
    return MakeCandidate(entry, Share({}), static_cast<int32_t>(n),
                         std::make_shared<const std::vector<IrBasicBlock>>(std::move(rebuilt)));
}

struct CallSite {
    uint32_t Target = 0;
    // True when lr is set to the return address just before the call, false for a call in tail
    // position.
    bool Linking = false;
};

// Recognizes a call by its neighbours: the trace that follows it, and either a link register
// assignment before it or a return after the trace. For a call traced at 0x2000 the linking form
// is lr = 0x2004, the call, then the trace of 0x2000.
std::optional<CallSite> TryMatchCallSite(const InstructionVector& instructions, size_t i) {
    const auto* call = instructions[i]->As<IrCall>();
    CallSite site;
    // A call that stores a result is not matched, and helper names fail to parse as an address.
    if (call == nullptr || !IsBlank(call->Destination()) ||
        !LeafFunctionInliner::TryParseGuestAddress(call->Target(), site.Target))
        return std::nullopt;
    if (i + 1 >= instructions.size()) return std::nullopt;
    const auto* trace = instructions[i + 1]->As<IrTracePpc>();
    if (trace == nullptr) return std::nullopt;
    if (i > 0) {
        const auto* assign = instructions[i - 1]->As<IrAssign>();
        if (assign != nullptr && LeafFunctionInliner::IsLinkRegister(assign->Destination()) &&
            assign->Value().Kind() == IrValue::kConstKind) {
            const std::optional<int64_t>& constant = assign->Value().Constant();
            // A constant other than the trace's address plus 4 ends the match at once; the tail
            // form below is not tried, because lr would not lead back to the instruction after the
            // call.
            if (!constant || static_cast<uint32_t>(*constant) != trace->Address() + 4u) return std::nullopt;
            site.Linking = true;
            return site;
        }
    }
    // Without the assignment the call must be followed by the caller's return. The spliced leaf
    // then runs on into that return.
    if (i + 2 < instructions.size() && instructions[i + 2]->Is<IrReturn>()) return site;
    return std::nullopt;
}

// The candidate's blocks under `prefix`ed labels, every return made a jump to `continuation`.
std::vector<IrBasicBlock> RenameSplicedBlocks(const std::vector<IrBasicBlock>& blocks, std::string_view prefix,
                                              const std::string& continuation) {
    // All names are collected before any block is copied, since a jump may lead forward to a block
    // not yet reached.
    IgnoreCaseMap<std::string> renamed;
    for (const IrBasicBlock& block : blocks) renamed.emplace(block.Label(), fmt::format("{}{}", prefix, block.Label()));
    auto map = [&](const std::string& label) {
        auto found = renamed.find(label);
        return found != renamed.end() ? found->second : fmt::format("{}{}", prefix, label);
    };
    std::vector<IrBasicBlock> result;
    result.reserve(blocks.size());
    for (const IrBasicBlock& block : blocks) {
        InstructionVector instructions;
        instructions.reserve(block.Instructions()->size());
        for (const IrInstructionPtr& instruction : *block.Instructions()) {
            // Only control transfers are rebuilt; everything else is shared as it is. Registers
            // keep their names, so the leaf reads its arguments from the caller's registers and
            // leaves its results there.
            if (instruction->Is<IrReturn>())
                instructions.push_back(std::make_shared<const IrJump>(continuation));
            else if (const auto* jump = instruction->As<IrJump>())
                instructions.push_back(std::make_shared<const IrJump>(map(jump->TargetLabel())));
            else if (const auto* branch = instruction->As<IrBranch>())
                instructions.push_back(std::make_shared<const IrBranch>(
                    branch->Condition(), map(branch->TrueLabel()), map(branch->FalseLabel()), branch->ConditionRegister()));
            else
                instructions.push_back(instruction);
        }
        result.emplace_back(map(block.Label()), Share(std::move(instructions)));
    }
    return result;
}

}  // namespace

// The final return is reached only by a value outside the enumeration; a new enumerator needs its
// own case here.
std::string_view ToString(LeafInlineRejection rejection) noexcept {
    switch (rejection) {
        case Rejection::Accepted: return "Accepted";
        case Rejection::Blocked: return "Blocked";
        case Rejection::UnsupportedShape: return "UnsupportedShape";
        case Rejection::MissingReturn: return "MissingReturn";
        case Rejection::IrregularControlFlow: return "IrregularControlFlow";
        case Rejection::ContainsCall: return "ContainsCall";
        case Rejection::BoundaryHelper: return "BoundaryHelper";
        case Rejection::LinkRegister: return "LinkRegister";
        case Rejection::StackPointerWrite: return "StackPointerWrite";
        case Rejection::UndefinedInstruction: return "UndefinedInstruction";
        case Rejection::TooManyInstructions: return "TooManyInstructions";
        case Rejection::RequiresCompleteContext: return "RequiresCompleteContext";
        case Rejection::Cycle: return "Cycle";
    }
    return "Unknown";
}

// Needs at least one character after the prefix. On failure `address` is 0, which is also a
// possible address, so callers must go by the returned flag.
bool LeafFunctionInliner::TryParseGuestAddress(std::string_view text, uint32_t& address) noexcept {
    address = 0;
    if (text.size() <= 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    std::optional<uint32_t> value = ParseHexUInt32(text.substr(2));
    if (!value) return false;
    address = *value;
    return true;
}

bool LeafFunctionInliner::IsLinkRegister(std::string_view name) noexcept {
    return EqualsIgnoreCase(RegisterNameUtils::HardwareBase(name), "lr");
}

LeafInlineCandidatePtr LeafFunctionInliner::TryCreateCandidate(uint32_t entryPoint, const IrFunction& callee,
                                                               const PpcInstructionList& instructions,
                                                               const LeafInliningPolicy& policy,
                                                               LeafInlineRejection& rejection) {
    if (const auto& blocked = policy.BlockedTargets) {
        bool hit = blocked->contains(entryPoint);
        // A blocked address anywhere in the callee counts, not just its entry, because splicing
        // would copy that instruction into the caller. Without an instruction list only the entry
        // is tested.
        if (!hit && instructions)
            for (const PpcInstruction& instruction : *instructions) hit = hit || blocked->contains(instruction.Address());
        if (hit) {
            rejection = Rejection::Blocked;
            return nullptr;
        }
    }
    const IrBasicBlockList& blocks = callee.Blocks();
    // Both paths below start at block 0, so the entry label has to belong to the first block.
    if (!blocks || blocks->empty() || !EqualsIgnoreCase(blocks->front().Label(), callee.EntryLabel())) {
        rejection = Rejection::UnsupportedShape;
        return nullptr;
    }
    Rejection straight = Rejection::Accepted;
    if (auto candidate = TryCreateStraightLineCandidate(entryPoint, callee, policy, straight)) {
        rejection = Rejection::Accepted;
        return candidate;
    }
    // A single block has no branches inside it for the second path to accept, so the first path's
    // reason stands.
    if (!policy.AllowAcyclicMultiBlockCallees || blocks->size() < 2) {
        rejection = straight;
        return nullptr;
    }
    Rejection acyclic = Rejection::Accepted;
    if (auto candidate = TryCreateAcyclicCandidate(entryPoint, callee, policy, acyclic)) {
        rejection = Rejection::Accepted;
        return candidate;
    }
    // A shape the acyclic path does not take says nothing new: report why the plain path failed.
    rejection = acyclic == Rejection::UnsupportedShape || acyclic == Rejection::IrregularControlFlow ? straight : acyclic;
    return nullptr;
}

// The first block returned is the one to jump to, and all ways out lead to `continuation`, which
// the caller has to supply. The prefix must differ between splices into one function, or their
// labels would collide.
std::vector<IrBasicBlock> LeafFunctionInliner::SpliceAsBlocks(const LeafInlineCandidate& candidate,
                                                              std::string_view prefix, const std::string& continuation) {
    const std::string entry = FormatAddress(candidate.EntryPoint);
    IrInstructionPtr begin = std::make_shared<const IrComment>(
        fmt::format("inline leaf {} ({} guest instruction(s))", entry, candidate.GuestInstructionCount));
    IrInstructionPtr end = std::make_shared<const IrComment>("end of inlined leaf " + entry);
    if (!candidate.Blocks) {
        InstructionVector body{begin};
        body.insert(body.end(), candidate.Body->begin(), candidate.Body->end());
        body.push_back(end);
        body.push_back(std::make_shared<const IrJump>(continuation));
        return {IrBasicBlock(fmt::format("{}{}", prefix, entry), Share(std::move(body)))};
    }
    // The leaf may return from several blocks, so this form has no single end to mark; the opening
    // comment goes in front of the first block's instructions.
    std::vector<IrBasicBlock> blocks = RenameSplicedBlocks(*candidate.Blocks, prefix, continuation);
    InstructionVector first{begin};
    first.insert(first.end(), blocks.front().Instructions()->begin(), blocks.front().Instructions()->end());
    blocks.front() = IrBasicBlock(blocks.front().Label(), Share(std::move(first)));
    return blocks;
}

// Works through the caller's blocks in order, so earlier sites are served first when the budget is
// short. The blocks must be present; an empty provider raises a missing-argument error.
LeafInliningResult LeafFunctionInliner::Inline(const IrFunction& function, const LeafInliningPolicy& policy,
                                               const LeafInlineCandidateProvider& candidateProvider) {
    if (!candidateProvider)
        throw TranslatorError(ErrorKind::MissingArgument, "The candidate provider is missing.", "candidateProvider");
    const std::vector<IrBasicBlock>& blocks = *function.Blocks();
    int64_t callerSize = 0;
    for (const IrBasicBlock& block : blocks) callerSize += static_cast<int64_t>(block.Instructions()->size());
    // The larger of a fixed allowance and a share of the caller's size. For 400 instructions, 50
    // percent and a minimum of 64 it is 200; for 40 instructions it is 64. The size is taken
    // before splicing, so growth does not raise the budget.
    const int64_t budget = std::max<int64_t>(policy.MinCallerGrowthInstructions,
                                             callerSize * policy.MaxCallerGrowthPercent / 100);
    int64_t used = 0;
    int32_t sites = 0;
    int32_t guest = 0;
    std::vector<IrBasicBlock> result;
    result.reserve(blocks.size());
    for (const IrBasicBlock& block : blocks) {
        const InstructionVector& instructions = *block.Instructions();
        // Stays empty until the first splice in the block; a block without one is passed on as it
        // is.
        std::optional<InstructionVector> output;
        std::string label = block.Label();
        for (size_t i = 0; i < instructions.size(); ++i) {
            LeafInlineCandidatePtr candidate;
            std::optional<CallSite> site;
            // The budget is tested first, so the provider is no longer asked once it is used up.
            if (used < budget && (site = TryMatchCallSite(instructions, i))) {
                candidate = candidateProvider(site->Target);
                // A candidate may fill the budget exactly but not exceed it. One that is too large
                // leaves the call in place, and a smaller one further on can still fit.
                if (candidate && used + candidate->SplicedInstructionCount > budget) candidate = nullptr;
            }
            if (!candidate) {
                if (output) output->push_back(instructions[i]);
                continue;
            }
            // Copies what came before the call. The call itself is left out, while the trace after
            // it is copied on the next turn of the loop.
            if (!output) output.emplace(instructions.begin(), instructions.begin() + static_cast<ptrdiff_t>(i));
            // The link register assignment stays: the processor leaves lr = return address after the
            // call, and code after it may read lr (mflr).
            std::string entry = FormatAddress(candidate->EntryPoint);
            output->push_back(std::make_shared<const IrComment>(
                fmt::format("inline leaf {} ({} guest instruction(s))", entry, candidate->GuestInstructionCount)));
            auto endComment = std::make_shared<const IrComment>("end of inlined leaf " + entry);
            if (!candidate->Blocks) {
                output->insert(output->end(), candidate->Body->begin(), candidate->Body->end());
                output->push_back(endComment);
            } else {
                // The site number keeps labels apart when the same leaf is spliced more than once:
                // inl0_ for the first site, inl1_ for the second.
                std::string continuation = fmt::format("inl{}_cont_{}", sites, Hex8(candidate->EntryPoint));
                std::vector<IrBasicBlock> spliced =
                    RenameSplicedBlocks(*candidate->Blocks, fmt::format("inl{}_", sites), continuation);
                // Splits the block: the part before the call ends in a jump to the leaf's first
                // block, the leaf's blocks follow, and the rest of the caller's block gathers
                // under the continuation label their returns jump to. A later site in the same
                // block splits that rest again.
                output->push_back(std::make_shared<const IrJump>(spliced.front().Label()));
                result.emplace_back(label, Share(std::move(*output)));
                for (IrBasicBlock& one : spliced) result.push_back(std::move(one));
                label = std::move(continuation);
                output.emplace(InstructionVector{endComment});
            }
            ++sites;
            guest += candidate->GuestInstructionCount;
            // The loop runs over the caller's original instructions, so spliced code is not
            // searched for further calls.
            used += candidate->SplicedInstructionCount;
        }
        // After a split this is the tail under the last continuation label. The first piece kept
        // the block's own label, so jumps elsewhere in the caller and the entry label still find
        // it.
        if (output)
            result.emplace_back(std::move(label), Share(std::move(*output)));
        else
            result.push_back(block);
    }
    if (sites == 0) return {function, 0, 0};
    return {IrFunction(function.Name(), function.EntryLabel(),
                       std::make_shared<const std::vector<IrBasicBlock>>(std::move(result))),
            sites, guest};
}

}  // namespace recomp
