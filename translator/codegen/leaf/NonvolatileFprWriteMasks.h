#pragma once

#include <cstdint>
#include <string_view>

#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrNode.h"

namespace recomp {

// The guest ABI keeps f14..f31 across calls. A function reports which of them it may leave
// changed (bit n for fn): the ones it writes, less the ones a leaf provably saves on entry
// and restores before its single return.
class NonvolatileFprWriteMasks {
public:
    static constexpr int32_t kNotAnFpr = 2147483647;

    static uint32_t FunctionNonvolatileFprWriteMask(const IrFunction& function);
    static uint32_t InstructionNonvolatileFprWriteMask(const IrInstruction& instruction);
    // The FPR-restore thunk entered at register k writes fk..f31.
    static uint32_t InlineRestoreNonvolatileFprMask(const IrCall& call);
    static uint32_t NonvolatileFprMask(std::string_view name);
    // The number after a lower-case "f" in the base name; kNotAnFpr otherwise.
    static int32_t ParseFloatRegisterIndex(std::string_view name);
    static uint32_t LeafStackPreservedFprMask(const IrFunction& function);
};

}  // namespace recomp
