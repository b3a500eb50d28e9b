/*
 * Turns index-keyed edits into new instruction lists: each block's edits come from a callback, are
 * merged in one pass over its old list, and the function is rebuilt only if some block had edits.
 */
#include "codegen/passes/BlockEdits.h"

#include <memory>

namespace recomp {

std::vector<IrInstructionPtr> BlockEdits::Apply(const std::vector<IrInstructionPtr>& instructions) const {
    std::vector<IrInstructionPtr> list;
    list.reserve(instructions.size() + Insertions.size());
    for (size_t k = 0; k < instructions.size(); ++k) {
        // Looked up before the removal test, so an instruction can be swapped for several: with
        // index 2 both removed and given insertions a and b, the list becomes 0, 1, a, b, 3.
        if (auto inserted = Insertions.find(k); inserted != Insertions.end())
            list.insert(list.end(), inserted->second.begin(), inserted->second.end());
        // Removal wins over a replacement at the same index.
        if (Removed.contains(k)) continue;
        auto replacement = Replacements.find(k);
        list.push_back(replacement != Replacements.end() ? replacement->second : instructions[k]);
    }
    // The loop stops at the last instruction, so insertions keyed by the size, 0 for an empty
    // block, are added here; larger keys are ignored.
    if (auto appended = Insertions.find(instructions.size()); appended != Insertions.end())
        list.insert(list.end(), appended->second.begin(), appended->second.end());
    return list;
}

IrFunction BlockEdits::ApplyToBlocks(const IrFunction& function,
                                     const std::function<BlockEdits(const IrBasicBlock&)>& editsOf) {
    const auto& blocks = *function.Blocks();
    std::vector<IrBasicBlock> rewritten;
    rewritten.reserve(blocks.size());
    bool changed = false;
    for (const IrBasicBlock& block : blocks) {
        const BlockEdits edits = editsOf(block);
        if (edits.Empty()) {
            rewritten.push_back(block);
            continue;
        }
        changed = true;
        rewritten.emplace_back(block.Label(),
                               std::make_shared<const std::vector<IrInstructionPtr>>(edits.Apply(*block.Instructions())));
    }
    if (!changed) return function;
    return IrFunction(function.Name(), function.EntryLabel(),
                      std::make_shared<const std::vector<IrBasicBlock>>(std::move(rewritten)));
}

}  // namespace recomp
