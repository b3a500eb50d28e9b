#pragma once

#include <cstdint>
#include <vector>

#include "analysis/StackAddressFacts.h"
#include "codegen/stack_slots/StackSlotFacts.h"
#include "ir/IrFunction.h"

namespace recomp {

// An epilogue that restores a non-volatile FPR saved as paired singles reloads the
// quantized slot and then the 8-byte scalar slot below it into the same register; the
// second load overwrites the first, so the quantized load (its helper call, its GQR
// handling and its address computation) is dead work and is removed.
class OverwrittenPsqStackLoads {
public:
    // The same function when nothing is removed.
    static IrFunction ElideOverwrittenPsqStackLoads(const IrFunction& function);

    // The 8-byte load of the same FPR from the slot 8 bytes below the quantized load's,
    // later in the block, with nothing between them that reads or defines that register,
    // calls or leaves the block.
    static const IrLoad* TryFindOverwritingScalarFprLoad(const std::vector<IrInstructionPtr>& instructions, size_t index,
                                                         const StackAddressFacts& facts, const PsqStackAccess& access);
};

}  // namespace recomp
