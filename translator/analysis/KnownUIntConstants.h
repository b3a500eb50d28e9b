#pragma once

#include <cstdint>

#include "analysis/IgnoreCase.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrValue.h"

namespace recomp {

// SSA name -> its 32-bit value when that is a translation-time constant; names compared
// without regard to case.
using KnownUIntConstants = IgnoreCaseMap<uint32_t>;

// One forward walk over blocks and instructions in order: constant assignments and the
// wrapping 32-bit add, sub, and, or, xor, shl, shr and rotl of known operands. Names read
// before their definition in that order (loop-carried names, phis) stay unknown.
class KnownUIntConstantBuilder {
public:
    static KnownUIntConstants BuildKnownUIntConstants(const IrFunction& function);
    static bool TryGetUIntConstant(const IrValue& value, const KnownUIntConstants& known, uint32_t& result);
    static bool TryEvaluateUIntBinary(const IrBinary& binary, const KnownUIntConstants& known, uint32_t& result);
};

}  // namespace recomp
