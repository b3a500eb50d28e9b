/*
 * Turns computed calls through ctr into a chain of address tests that run inlined leaf bodies,
 * with the original call kept for when no test matches. BlockConstants propagates known constants
 * through the function, TargetsAt uses them to trace a call's target back to a table in the
 * executable, and Inline asks the candidate provider for leaves at the addresses found there.
 * Table contents merely pick the leaves to try; the emitted test on the register decides at run
 * time. Positions refer to the input function, which stays unchanged while a new block list is
 * built.
 */
#include "analysis/IndirectCallInliner.h"

#include <algorithm>
#include <bit>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis/IgnoreCase.h"
#include "analysis/IrCfg.h"
#include "analysis/KnownUIntConstants.h"
#include "core/Text.h"
#include "ir/IrInstructions.h"
#include "ir/IrRegisterDataFlow.h"

namespace recomp {

namespace {

using InstructionVector = std::vector<IrInstructionPtr>;
// Names (registers and temporaries) whose value is a known constant.
using Constants = KnownUIntConstants;

IrInstructionList Share(InstructionVector instructions) {
    // Moves the vector into a shared immutable list, so the argument is spent afterwards.
    return std::make_shared<const InstructionVector>(std::move(instructions));
}

std::optional<uint32_t> ValueOf(const IrValue& value, const Constants& known) {
    uint32_t result = 0;
    if (!KnownUIntConstantBuilder::TryGetUIntConstant(value, known, result)) return std::nullopt;
    return result;
}

// The registers a guest call may change under the calling convention. Only a hint: what
// is read from a table chooses which leaves a site tries, never what it runs.
constexpr std::string_view kVolatile[] = {"r0", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12"};

// A word loaded from a known address is taken as the executable holds it: the global
// offset table of position-independent code holds a table's address that way.
void Transfer(const IrInstruction& instruction, Constants& known, const IndirectCallTables& tables) {
    // Records the result when it can be worked out and returns at once; falling through would
    // reach the erasure below and drop the fact just stored. A load with an unknown base, another
    // size or an unreadable word does fall through, and its destination becomes unknown.
    if (const auto* load = instruction.As<IrLoad>()) {
        if (auto base = known.find(load->Address().Base()); base != known.end() && load->SizeBytes() == 4)
            if (std::optional<uint32_t> word =
                    tables.ReadWord(base->second + static_cast<uint32_t>(load->Address().Offset()))) {
                known[load->Destination()] = *word;
                return;
            }
    } else if (const auto* assign = instruction.As<IrAssign>()) {
        if (std::optional<uint32_t> value = ValueOf(assign->Value(), known)) {
            known[assign->Destination()] = *value;
            return;
        }
    } else if (const auto* binary = instruction.As<IrBinary>()) {
        if (uint32_t value = 0; KnownUIntConstantBuilder::TryEvaluateUIntBinary(*binary, known, value)) {
            known[binary->Destination()] = value;
            return;
        }
    }
    uint32_t address = 0;
    const auto* call = instruction.As<IrCall>();
    // Calls to guest addresses and indirect calls also forget the volatile registers; other calls
    // lose only the names they define.
    if (instruction.Is<IrIndirectCall>() ||
        (call != nullptr && LeafFunctionInliner::TryParseGuestAddress(call->Target(), address)))
        for (std::string_view name : kVolatile) known.erase(std::string(name));
    // Whatever the instruction defines without a computable value must be forgotten, or a stale
    // constant would survive the overwrite.
    IrRegisterDataFlow::ForEachDefinition(instruction, [&known](std::string_view name) {
        known.erase(std::string(name));
        return true;
    });
}

// Constants at the entry of every block of linear IR: forward, met by keeping what all
// reached predecessors agree on; nothing is known at the function's entry.
class BlockConstants {
public:
    // Runs a worklist from block 0. An entry of in_ without a value means the block has not been
    // reached, which differs from a reached block where nothing is known.
    BlockConstants(const IrFunction& function, const IndirectCallTables& tables)
        : blocks_(*function.Blocks()), tables_(tables), in_(blocks_.size()) {
        // The edges the rest of the translator derives from each block's last instruction.
        const IrCfgPtr cfg = IrCfg::Build(function);
        if (blocks_.empty()) return;
        in_[0] = Constants{};
        std::vector<size_t> work{0};
        while (!work.empty()) {
            const size_t j = work.back();
            work.pop_back();
            // Works on a copy, so the stored entry facts of the block stay intact even when it is
            // its own successor.
            Constants out = *in_[j];
            for (const IrInstructionPtr& instruction : *blocks_[j].Instructions()) Transfer(*instruction, out, tables_);
            for (size_t next : cfg->SuccessorIndices(static_cast<IrCfg::BlockIndex>(j))) {
                // The first predecessor to arrive hands over its facts whole; later ones can only
                // take facts away.
                if (!in_[next]) {
                    in_[next] = out;
                    work.push_back(next);
                    continue;
                }
                Constants& met = *in_[next];
                const size_t before = met.size();
                // Keeps a name only if both sides hold the same value: r3=1, r4=2 met with r3=1,
                // r4=5 leaves r3=1.
                std::erase_if(met, [&out](const auto& entry) {
                    auto found = out.find(entry.first);
                    return found == out.end() || found->second != entry.second;
                });
                // Entries are only erased here, so an unchanged size means unchanged facts and no
                // new visit. As sets shrink and never regain names, the loop ends.
                if (met.size() != before) work.push_back(next);
            }
        }
    }

    // The constants just before instruction `index` of block `block`.
    Constants Before(size_t block, size_t index) const {
        // Replays the block from its entry facts up to but excluding the instruction at index. A
        // block that was not reached starts with nothing known.
        Constants known = in_[block] ? *in_[block] : Constants{};
        const InstructionVector& instructions = *blocks_[block].Instructions();
        for (size_t i = 0; i < index && i < instructions.size(); ++i) Transfer(*instructions[i], known, tables_);
        return known;
    }

private:
    const std::vector<IrBasicBlock>& blocks_;
    const IndirectCallTables& tables_;
    std::vector<std::optional<Constants>> in_;
};

// The last instruction before `before` in the block that defines `name`, or none.
std::optional<size_t> LastDefinition(const InstructionVector& instructions, size_t before, std::string_view name) {
    for (size_t i = before; i-- > 0;) {
        bool defines = false;
        IrRegisterDataFlow::ForEachDefinition(*instructions[i], [&](std::string_view defined) {
            // Returning false on a match stops the walk, so a further definition in the same
            // instruction cannot reset the flag.
            defines = EqualsIgnoreCase(defined, name);
            return !defines;
        });
        if (defines) return i;
    }
    return std::nullopt;
}

// Traces back within one block: the call's register, the assignment that filled it, the four-byte
// load behind that, and the address of the load. A step that does not fit this shape gives an
// empty list, so the site simply stays a plain call.
std::vector<uint32_t> TargetsAt(const IrFunction& function, const BlockConstants& constants, size_t block,
                                size_t index, const IndirectCallTables& tables) {
    const InstructionVector& instructions = *(*function.Blocks())[block].Instructions();
    const auto* call = instructions[index]->As<IrIndirectCall>();
    std::string_view target;
    if (call == nullptr || !IrRegisterDataFlow::TryRegister(call->Target(), target)) return {};
    // The target register copied from a loaded word.
    std::optional<size_t> copy = LastDefinition(instructions, index, target);
    const auto* assign = copy ? instructions[*copy]->As<IrAssign>() : nullptr;
    std::string_view loaded;
    if (assign == nullptr || !IrRegisterDataFlow::TryRegister(assign->Value(), loaded)) return {};
    std::optional<size_t> at = LastDefinition(instructions, *copy, loaded);
    const auto* load = at ? instructions[*at]->As<IrLoad>() : nullptr;
    if (load == nullptr || load->SizeBytes() != 4) return {};

    // A constant address, or a constant base plus an index that may be masked.
    const std::string& base = load->Address().Base();
    std::optional<uint32_t> start;
    std::vector<uint32_t> offsets;
    const Constants atLoad = constants.Before(block, *at);
    if (auto known = atLoad.find(base); known != atLoad.end()) {
        start = known->second;
        // A fixed address means one slot, so one word is looked at.
        offsets = {0};
    } else if (std::optional<size_t> sum = LastDefinition(instructions, *at, base)) {
        const auto* add = instructions[*sum]->As<IrBinary>();
        if (add == nullptr || add->Op() != "add") return {};
        const Constants atSum = constants.Before(block, *sum);
        std::optional<uint32_t> left = ValueOf(add->Left(), atSum), right = ValueOf(add->Right(), atSum);
        std::string_view indexName;
        // One operand must be the constant table start and the other an unknown register serving
        // as index; two constants or two unknowns are turned down.
        if (left && !right && IrRegisterDataFlow::TryRegister(add->Right(), indexName)) start = left;
        else if (right && !left && IrRegisterDataFlow::TryRegister(add->Left(), indexName)) start = right;
        else return {};
        std::optional<size_t> masked = LastDefinition(instructions, *sum, indexName);
        const auto* mask = masked ? instructions[*masked]->As<IrBinary>() : nullptr;
        std::optional<uint32_t> bits;
        if (mask != nullptr && mask->Op() == "and") bits = ValueOf(mask->Right(), constants.Before(block, *masked));
        // At most three usable bits give at most eight offsets. A wider or missing mask leaves
        // offsets empty, which selects the scan of consecutive words below.
        if (bits && std::popcount(*bits & ~3u) <= 3) {
            // Every word-aligned value the mask lets through, ascending.
            const uint32_t m = *bits & ~3u;
            // Subtracting the mask and masking again steps to the next subset of its bits. For m =
            // 0xC the values are 0, 4, 8, 12, and the following step gives 0, which ends the loop;
            // m = 0 yields just offset 0.
            for (uint32_t v = 0;; v = (v - m) & m) {
                offsets.push_back(v);
                if (((v - m) & m) == 0) break;
            }
            std::sort(offsets.begin(), offsets.end());
        }
    } else {
        return {};
    }
    // The load's displacement applies to constant and indexed addresses alike, so it is added once
    // both cases have set start.
    start = *start + static_cast<uint32_t>(load->Address().Offset());
    const bool run = offsets.empty();
    if (run)
        for (int32_t k = 0; k < IndirectCallInliner::kMaxTableTargets; ++k) offsets.push_back(4u * k);

    std::vector<uint32_t> targets;
    for (uint32_t offset : offsets) {
        std::optional<uint32_t> word = tables.ReadWord(*start + offset);
        // A word counts as a target only if it is four-byte aligned and a known function entry.
        const bool entry = word && (*word & 3u) == 0 && tables.IsFunctionEntry(*word);
        if (!entry) {
            // In a scan the first other word marks the end of the table; with offsets from a mask
            // it is one unused slot, and later slots still count.
            if (run) break;
            continue;
        }
        // Repeated entries would only produce repeated tests, so the first one stands and table
        // order is kept.
        if (std::find(targets.begin(), targets.end(), *word) == targets.end()) targets.push_back(*word);
        if (static_cast<int32_t>(targets.size()) == IndirectCallInliner::kMaxTableTargets) break;
    }
    return targets;
}

// A linking computed call through the count register (bctrl): the return address written
// just before it, the call's own trace just after. A call through lr (blrl) reads it before
// it is overwritten, from a copy the site's test could not name.
bool IsLinkingSite(const InstructionVector& instructions, size_t i) {
    const auto* call = instructions[i]->As<IrIndirectCall>();
    std::string_view target;
    // The bounds checks come first because the code below reads both neighbours of the call.
    if (call == nullptr || !IsBlank(call->Destination()) || i == 0 || i + 1 >= instructions.size() ||
        !IrRegisterDataFlow::TryRegister(call->Target(), target) || !EqualsIgnoreCase(target, "ctr"))
        return false;
    // Inline relies on this shape: it copies the link write into the fallback block and names the
    // continuation after the trace's address.
    const auto* link = instructions[i - 1]->As<IrAssign>();
    return link != nullptr && LeafFunctionInliner::IsLinkRegister(link->Destination()) &&
           link->Value().Kind() == IrValue::kConstKind && instructions[i + 1]->Is<IrTracePpc>();
}

}  // namespace

std::string IndirectCallInliner::TargetTest(uint32_t address, std::string_view targetRegister) {
    // For address 0x80003100 and register ctr this gives
    // IsIndirectTargetBaseTranslated<0x80003100u>(ctx->ctr).
    return fmt::format("IsIndirectTargetBaseTranslated<0x{:08X}u>(ctx->{})", address, targetRegister);
}

std::vector<uint32_t> IndirectCallInliner::TableTargets(const IrFunction& function, size_t block, size_t index,
                                                        const IndirectCallTables& tables) {
    // The function must have a block list. Positions out of range and calls of another shape give
    // an empty list before the costly constant propagation, which runs anew on each call.
    const std::vector<IrBasicBlock>& blocks = *function.Blocks();
    if (block >= blocks.size() || index >= blocks[block].Instructions()->size()) return {};
    if (!IsLinkingSite(*blocks[block].Instructions(), index)) return {};
    return TargetsAt(function, BlockConstants(function, tables), block, index, tables);
}

// Splits the blocks at sites with usable leaves and counts the sites and guest instructions
// inlined. If no site changes, the input function is returned with zero counts.
LeafInliningResult IndirectCallInliner::Inline(const IrFunction& function, const LeafInliningPolicy& policy,
                                               const IndirectCallTables& tables,
                                               const LeafInlineCandidateProvider& candidateProvider) {
    const std::vector<IrBasicBlock>& blocks = *function.Blocks();
    int64_t callerSize = 0;
    bool anySite = false;
    for (const IrBasicBlock& block : blocks) {
        const InstructionVector& instructions = *block.Instructions();
        callerSize += static_cast<int64_t>(instructions.size());
        // The search ends at the first site, but the outer loop goes on because callerSize needs
        // the whole function.
        for (size_t i = 0; i < instructions.size() && !anySite; ++i) anySite = IsLinkingSite(instructions, i);
    }
    if (!anySite) return {function, 0, 0};
    // The larger of the fixed allowance and the percentage applies: 1000 instructions at 20
    // percent allow 200, unless the fixed minimum is higher.
    const int64_t budget =
        std::max<int64_t>(policy.MinCallerGrowthInstructions, callerSize * policy.MaxCallerGrowthPercent / 100);
    const BlockConstants constants(function, tables);

    int64_t used = 0;
    int32_t sites = 0;
    int32_t guest = 0;
    std::vector<IrBasicBlock> result;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const InstructionVector& instructions = *blocks[b].Instructions();
        // Stays without a value until the block is split, which lets an untouched block be passed
        // on as it is.
        std::optional<InstructionVector> output;
        std::string label = blocks[b].Label();
        for (size_t i = 0; i < instructions.size(); ++i) {
            std::vector<LeafInlineCandidatePtr> leaves;
            if (used < budget && IsLinkingSite(instructions, i)) {
                int64_t cost = 0;
                // A leaf that does not fit is skipped, not the ones after it. With budget 100 and
                // 60 used, leaves of 30, 20 and 10 take the first and third.
                for (uint32_t target : TargetsAt(function, constants, b, i, tables))
                    if (LeafInlineCandidatePtr leaf = candidateProvider(target);
                        leaf && used + cost + leaf->SplicedInstructionCount <= budget) {
                        leaves.push_back(leaf);
                        cost += leaf->SplicedInstructionCount;
                    }
                used += cost;
            }
            if (leaves.empty()) {
                if (output) output->push_back(instructions[i]);
                continue;
            }
            // The first split copies everything before the call, link write included, so the
            // inlined leaves also run with LR set. At a later site output already holds the
            // instructions since the last continuation.
            if (!output) output.emplace(instructions.begin(), instructions.begin() + static_cast<ptrdiff_t>(i));
            const auto* call = instructions[i]->As<IrIndirectCall>();
            const auto* trace = instructions[i + 1]->As<IrTracePpc>();
            std::string_view target;
            IrRegisterDataFlow::TryRegister(call->Target(), target);
            // The site number keeps the new labels of different sites apart.
            const std::string prefix = fmt::format("icall{}_", sites);
            const std::string continuation = fmt::format("{}cont_{}", prefix, Hex8(trace->Address()));
            const std::string generic = prefix + "call";
            // One test a leaf, in table order; the last one's miss takes the call.
            std::vector<IrBasicBlock> tried;
            for (size_t k = 0; k < leaves.size(); ++k) {
                std::vector<IrBasicBlock> body =
                    LeafFunctionInliner::SpliceAsBlocks(*leaves[k], fmt::format("{}{}_", prefix, k), continuation);
                // With two leaves, the first miss goes to icall0_test1 and the second to
                // icall0_call.
                const std::string next = k + 1 < leaves.size() ? fmt::format("{}test{}", prefix, k + 1) : generic;
                output->push_back(std::make_shared<const IrBranch>(
                    "raw", body.front().Label(), next, TargetTest(leaves[k]->EntryPoint, target)));
                // Closes the current block under its label. The first piece keeps the original
                // label, so existing branches into the block still land at its start.
                result.emplace_back(label, Share(std::move(*output)));
                for (IrBasicBlock& one : body) tried.push_back(std::move(one));
                label = next;
                output.emplace();
                guest += leaves[k]->GuestInstructionCount;
            }
            // The call keeps its return address right before it, as every call site does.
            result.emplace_back(generic, Share({instructions[i - 1], instructions[i],
                                                std::make_shared<const IrJump>(continuation)}));
            for (IrBasicBlock& one : tried) result.push_back(std::move(one));
            // The rest of the block, starting with the trace after the call, collects under the
            // continuation label in the output left empty by the last test.
            label = continuation;
            ++sites;
        }
        // Emits the tail after the last split, or the original block when it had none.
        if (output)
            result.emplace_back(std::move(label), Share(std::move(*output)));
        else
            result.push_back(blocks[b]);
    }
    if (sites == 0) return {function, 0, 0};
    return {IrFunction(function.Name(), function.EntryLabel(),
                       std::make_shared<const std::vector<IrBasicBlock>>(std::move(result))),
            sites, guest};
}

}  // namespace recomp
