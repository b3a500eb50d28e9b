#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "ir/IrFunction.h"
#include "ir/IrNode.h"

namespace recomp {

// What a stack-slot pass changes in one block, by index in the block's original list, so
// that each pass decides its edits and one place rebuilds the list from them.
struct BlockEdits {
    // Placed before the instruction at the index; at the index of the block's size, at its end.
    std::map<size_t, std::vector<IrInstructionPtr>> Insertions;
    std::map<size_t, IrInstructionPtr> Replacements;
    std::set<size_t> Removed;

    bool Empty() const { return Insertions.empty() && Replacements.empty() && Removed.empty(); }
    // The block's instructions with every edit made.
    std::vector<IrInstructionPtr> Apply(const std::vector<IrInstructionPtr>& instructions) const;

    // The function with the edits `editsOf` gives for each block made, in block order; the
    // same function object when no block has any, and unchanged blocks kept as they were.
    static IrFunction ApplyToBlocks(const IrFunction& function,
                                    const std::function<BlockEdits(const IrBasicBlock&)>& editsOf);
};

}  // namespace recomp
