#pragma once

#include <string>
#include <vector>

#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"

namespace recomp::test {

// The targets of every quantized helper call ("PPC_Psq..."), in block and instruction
// order: what GQR specialisation rewrites.
inline std::vector<std::string> PsqTargets(const IrFunction& function) {
    std::vector<std::string> targets;
    for (const IrBasicBlock& block : *function.Blocks())
        for (const IrInstructionPtr& instruction : *block.Instructions())
            if (const auto* call = instruction->As<IrCall>(); call && call->Target().starts_with("PPC_Psq"))
                targets.push_back(call->Target());
    return targets;
}

}  // namespace recomp::test
