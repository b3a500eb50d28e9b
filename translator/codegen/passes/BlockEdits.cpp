#include "codegen/passes/BlockEdits.h"

namespace recomp {

std::vector<IrInstructionPtr> BlockEdits::Apply(const std::vector<IrInstructionPtr>& instructions) const {
    std::vector<IrInstructionPtr> list;
    list.reserve(instructions.size() + Insertions.size());
    for (size_t k = 0; k < instructions.size(); ++k) {
        if (auto inserted = Insertions.find(k); inserted != Insertions.end())
            list.insert(list.end(), inserted->second.begin(), inserted->second.end());
        if (Removed.contains(k)) continue;
        auto replacement = Replacements.find(k);
        list.push_back(replacement != Replacements.end() ? replacement->second : instructions[k]);
    }
    return list;
}

}  // namespace recomp
