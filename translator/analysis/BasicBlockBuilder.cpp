#include "analysis/BasicBlockBuilder.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

namespace recomp {

namespace {

bool MayFallThrough(const PpcInstruction& instruction) {
    return !instruction.IsIndirectExit() && !instruction.IsUnconditionalBranch();
}

}  // namespace

std::string BasicBlock::ToString() const { return fmt::format("BB 0x{:08X} (len {})", start_, instructions_.size()); }

std::vector<BasicBlock> BasicBlockBuilder::Build(std::span<const PpcInstruction> instructions,
                                                 std::optional<std::span<const uint32_t>> extraLeaders) {
    std::vector<BasicBlock> blocks;
    if (instructions.empty()) return blocks;

    std::vector<uint32_t> leaders;
    leaders.push_back(instructions.front().Address());
    if (extraLeaders && !extraLeaders->empty()) {
        std::unordered_set<uint32_t> addresses;
        addresses.reserve(instructions.size());
        for (const PpcInstruction& instruction : instructions) addresses.insert(instruction.Address());
        for (uint32_t leader : *extraLeaders)
            if (addresses.count(leader) != 0) leaders.push_back(leader);
    }
    for (size_t i = 0; i < instructions.size(); ++i) {
        const PpcInstruction& instruction = instructions[i];
        if (i > 0) {
            const PpcInstruction& previous = instructions[i - 1];
            if (!MayFallThrough(previous) || previous.EndAddress() != instruction.Address())
                leaders.push_back(instruction.Address());
        }
        if (instruction.IsConditional()) {
            for (uint32_t target : instruction.BranchTargets()) leaders.push_back(target);
            leaders.push_back(instruction.EndAddress());
        } else if (instruction.IsUnconditionalBranch()) {
            for (uint32_t target : instruction.BranchTargets()) leaders.push_back(target);
        }
    }
    std::sort(leaders.begin(), leaders.end());
    leaders.erase(std::unique(leaders.begin(), leaders.end()), leaders.end());

    std::vector<std::vector<PpcInstruction>> buckets(leaders.size());
    for (const PpcInstruction& instruction : instructions) {
        auto it = std::upper_bound(leaders.begin(), leaders.end(), instruction.Address());
        if (it == leaders.begin()) continue;  // below every leader: only an unsorted input gets here
        buckets[static_cast<size_t>(it - leaders.begin()) - 1].push_back(instruction);
    }
    for (size_t k = 0; k < leaders.size(); ++k)
        if (!buckets[k].empty()) blocks.emplace_back(leaders[k], std::move(buckets[k]));

    auto blockAt = [&blocks](uint32_t start) -> BasicBlock* {
        auto it = std::lower_bound(blocks.begin(), blocks.end(), start,
                                   [](const BasicBlock& block, uint32_t value) { return block.Start() < value; });
        return it != blocks.end() && it->Start() == start ? &*it : nullptr;
    };
    auto addEdge = [&](BasicBlock& from, uint32_t target) {
        BasicBlock* to = blockAt(target);
        if (to == nullptr) return;
        if (std::find(from.successors_.begin(), from.successors_.end(), target) == from.successors_.end())
            from.successors_.push_back(target);
        if (std::find(to->predecessors_.begin(), to->predecessors_.end(), from.Start()) == to->predecessors_.end())
            to->predecessors_.push_back(from.Start());
    };
    for (BasicBlock& block : blocks) {
        const PpcInstruction& last = block.Instructions().back();
        if (last.IsConditional()) {
            for (uint32_t target : last.BranchTargets()) addEdge(block, target);
            addEdge(block, last.EndAddress());
        } else if (last.IsUnconditionalBranch() || last.IsLinkBranch()) {
            for (uint32_t target : last.BranchTargets()) addEdge(block, target);
        } else if (!last.IsIndirectExit()) {
            addEdge(block, last.EndAddress());
        }
    }
    return blocks;
}

}  // namespace recomp
