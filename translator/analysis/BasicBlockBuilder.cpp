/*
 * Cuts a function's decoded instructions into basic blocks and links them. Build gathers the
 * addresses where blocks start, puts each instruction under the nearest such address at or below
 * its own, and makes one block of every group that is not empty. Only then can it resolve edges,
 * since a target counts only if a block starts exactly there. Blocks hold spans into two shared
 * vectors, one of instructions and one of edges, so both must have their final size before spans
 * are taken from them.
 */
#include "analysis/BasicBlockBuilder.h"

#include <algorithm>

#include <fmt/format.h>

namespace recomp {

namespace {

// The instruction listed after one that fails this test starts a block even if nothing branches to
// it.
bool MayFallThrough(const PpcInstruction& instruction) {
    return !instruction.IsIndirectExit() && !instruction.IsUnconditionalBranch();
}

}  // namespace

std::string BasicBlock::ToString() const { return fmt::format("BB 0x{:08X} (len {})", start_, instructions_.size()); }

std::vector<BasicBlock> BasicBlockBuilder::Build(std::span<const PpcInstruction> instructions,
                                                 std::optional<std::span<const uint32_t>> extraLeaders) {
    return Build(std::make_shared<const std::vector<PpcInstruction>>(instructions.begin(), instructions.end()),
                 extraLeaders);
}

std::vector<BasicBlock> BasicBlockBuilder::Build(const PpcInstructionList& list,
                                                 std::optional<std::span<const uint32_t>> extraLeaders) {
    std::vector<BasicBlock> blocks;
    if (!list || list->empty()) return blocks;
    const std::vector<PpcInstruction>& instructions = *list;

    std::vector<uint32_t> leaders;
    // Roughly one leader in every few instructions: one allocation for most functions.
    leaders.reserve(instructions.size() / 2 + 8);
    leaders.push_back(instructions.front().Address());
    // An address between two instructions would otherwise claim those after it: with instructions
    // at 0x100 and 0x104, a leader 0x102 would start a block holding 0x104.
    if (extraLeaders && !extraLeaders->empty()) {
        // Callers pass one or a few extra leaders, so a scan per leader beats a set of
        // every address.
        for (uint32_t leader : *extraLeaders)
            if (std::any_of(instructions.begin(), instructions.end(),
                            [leader](const PpcInstruction& instruction) { return instruction.Address() == leader; }))
                leaders.push_back(leader);
    }
    for (size_t i = 0; i < instructions.size(); ++i) {
        const PpcInstruction& instruction = instructions[i];
        if (i > 0) {
            const PpcInstruction& previous = instructions[i - 1];
            // A gap in the addresses also starts a block: after an instruction that ends at 0x104,
            // one at 0x10C is a leader.
            if (!MayFallThrough(previous) || previous.EndAddress() != instruction.Address())
                leaders.push_back(instruction.Address());
        }
        // Both ways out become leaders. One that matches no instruction, such as a target outside
        // the function, gathers no instructions and is dropped when the blocks are made.
        if (instruction.IsConditional()) {
            for (uint32_t target : instruction.BranchTargets()) leaders.push_back(target);
            leaders.push_back(instruction.EndAddress());
        } else if (instruction.IsUnconditionalBranch()) {
            for (uint32_t target : instruction.BranchTargets()) leaders.push_back(target);
        }
    }
    // The binary search below needs sorted leaders, and a repeated leader would give two groups
    // for one address.
    std::sort(leaders.begin(), leaders.end());
    leaders.erase(std::unique(leaders.begin(), leaders.end()), leaders.end());

    // Each instruction's block (its leader's index) is found first. In an address-ordered
    // list every block is a run of the list; otherwise the instructions are copied once,
    // block after block, each block's in list order.
    constexpr uint32_t kBelowEveryLeader = UINT32_MAX;
    std::vector<uint32_t> bucketOf(instructions.size());
    std::vector<uint32_t> sizes(leaders.size(), 0);
    bool runs = true;
    for (size_t i = 0; i < instructions.size(); ++i) {
        // Finds the first leader above the address and steps back one: with leaders 0x100 and
        // 0x110, address 0x10C finds index 1 and so belongs to leader 0.
        auto it = std::upper_bound(leaders.begin(), leaders.end(), instructions[i].Address());
        // Below every leader: only an unsorted input gets here.
        bucketOf[i] = it == leaders.begin() ? kBelowEveryLeader : static_cast<uint32_t>(it - leaders.begin()) - 1;
        // A step back to an earlier leader means that some block's instructions do not lie side by
        // side in the list.
        if (bucketOf[i] == kBelowEveryLeader || (i > 0 && bucketOf[i] < bucketOf[i - 1])) runs = false;
        if (bucketOf[i] != kBelowEveryLeader) ++sizes[bucketOf[i]];
    }
    PpcInstructionList owner = list;
    if (!runs) {
        // A counting sort: next[k] is the slot for block k's next instruction. Sizes 2, 0, 3 give
        // 0, 2, 2, 5, and the last entry is the total. Instructions below every leader get no slot
        // and end up in no block.
        std::vector<uint32_t> next(leaders.size() + 1, 0);
        for (size_t k = 0; k < leaders.size(); ++k) next[k + 1] = next[k] + sizes[k];
        std::vector<const PpcInstruction*> arranged(next.back());
        for (size_t i = 0; i < instructions.size(); ++i)
            if (bucketOf[i] != kBelowEveryLeader) arranged[next[bucketOf[i]]++] = &instructions[i];
        auto copy = std::make_shared<std::vector<PpcInstruction>>();
        copy->reserve(arranged.size());
        for (const PpcInstruction* instruction : arranged) copy->push_back(*instruction);
        owner = std::move(copy);
    }
    blocks.reserve(leaders.size());
    size_t offset = 0;
    for (size_t k = 0; k < leaders.size(); ++k) {
        // No block is ever empty, which lets the edge pass take the last instruction of each one.
        if (sizes[k] == 0) continue;
        blocks.emplace_back(leaders[k], owner, std::span<const PpcInstruction>(owner->data() + offset, sizes[k]));
        offset += sizes[k];
    }

    // Returns null unless a block starts exactly at the address, so edges that leave the function
    // are not recorded. The pointer stays good because blocks no longer grows.
    auto blockAt = [&blocks](uint32_t start) -> BasicBlock* {
        auto it = std::lower_bound(blocks.begin(), blocks.end(), start,
                                   [](const BasicBlock& block, uint32_t value) { return block.Start() < value; });
        return it != blocks.end() && it->Start() == start ? &*it : nullptr;
    };
    // Each block's successors, each once and in the order its edges are found, then each
    // block's predecessors in block order, all in one list.
    const size_t count = blocks.size();
    auto edges = std::make_shared<std::vector<uint32_t>>();
    std::vector<uint32_t> successorStart(count + 1, 0), predecessorStart(count + 1, 0);
    std::vector<uint32_t> successorIndex;  // the block index of every successor
    // Room for two successors per block and as many predecessors; a block with more just makes the
    // vector grow.
    edges->reserve(4 * count);
    successorIndex.reserve(2 * count);
    for (size_t k = 0; k < count; ++k) {
        successorStart[k] = static_cast<uint32_t>(edges->size());
        auto visit = [&](uint32_t target) {
            BasicBlock* to = blockAt(target);
            if (to == nullptr) return;
            // Searches only this block's own edges. A conditional branch to the very next
            // instruction thus yields one successor, not two.
            if (std::find(edges->begin() + successorStart[k], edges->end(), target) != edges->end()) return;
            edges->push_back(target);
            successorIndex.push_back(static_cast<uint32_t>(to - blocks.data()));
            // Counted one place to the right, so that the running sum below turns the counts into
            // start offsets.
            ++predecessorStart[successorIndex.back() + 1];
        };
        const PpcInstruction& last = blocks[k].Instructions().back();
        if (last.IsConditional()) {
            for (uint32_t target : last.BranchTargets()) visit(target);
            visit(last.EndAddress());
        } else if (last.IsUnconditionalBranch() || last.IsLinkBranch()) {
            // The end address is not added here: the block gets only the edges that BranchTargets
            // lists.
            for (uint32_t target : last.BranchTargets()) visit(target);
        } else if (!last.IsIndirectExit()) {
            // The block was cut only because the next instruction is a leader, so control runs on
            // into it.
            visit(last.EndAddress());
        }
    }
    const size_t successorCount = edges->size();
    successorStart[count] = static_cast<uint32_t>(successorCount);
    // For blocks with 1, 0 and 2 predecessors the array goes from 0, 1, 0, 2 to 0, 1, 1, 3: block
    // 2 owns entries 1 and 2.
    for (size_t k = 0; k < count; ++k) predecessorStart[k + 1] += predecessorStart[k];
    edges->resize(successorCount + predecessorStart[count]);
    {
        // A working copy, since the offsets themselves are needed again for the spans. Going
        // through the blocks in ascending order leaves each predecessor list ascending too.
        std::vector<uint32_t> next(predecessorStart.begin(), predecessorStart.end() - 1);
        for (size_t k = 0; k < count; ++k)
            for (uint32_t e = successorStart[k]; e < successorStart[k + 1]; ++e)
                (*edges)[successorCount + next[successorIndex[e]]++] = blocks[k].Start();
    }
    // Spans are taken last because the vector may have moved while it grew. Each block also holds
    // a share of it, which keeps the spans valid after Build returns.
    for (size_t k = 0; k < count; ++k) {
        BasicBlock& block = blocks[k];
        block.edges_ = edges;
        block.successors_ = std::span<const uint32_t>(edges->data() + successorStart[k],
                                                      successorStart[k + 1] - successorStart[k]);
        block.predecessors_ = std::span<const uint32_t>(edges->data() + successorCount + predecessorStart[k],
                                                        predecessorStart[k + 1] - predecessorStart[k]);
    }
    return blocks;
}

}  // namespace recomp
