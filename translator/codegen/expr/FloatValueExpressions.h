#pragma once

#include <string>
#include <string_view>

#include <vector>

#include "analysis/IgnoreCase.h"
#include "ir/IrNode.h"
#include "ir/IrValue.h"

namespace recomp {

// The text forms of floating-point operands: a register's ps0 as a double for the scalar
// instructions, the whole register (PPC_FPR) for the paired ones and quantized stores.
class FloatValueExpressions {
public:
    // The value as a double: a register's ps0.
    static std::string ToScalarFloatExpression(const IrValue& value);
    // The value as a paired operand: a register whole (read, where it is resident), any
    // other value as a register whose ps0 it is.
    static std::string ToPairedFloatExpression(const IrValue& value, bool noNi);
    // The value a quantized store writes: the register's two halves as singles (a double ps0
    // converted as the store rules say).
    static std::string ToStoredPairedExpression(const IrValue& value);
    // The whole PPC_FPR of an FPR name, for writing; an internal-invariant error for a
    // name that is no FPR.
    static std::string FprStorageExpression(std::string_view name);
    // One statement that stores a paired value into `destination`.
    static std::string PairedAssignment(std::string_view destination, std::string_view value);
    // After a single-precision instruction (lfs, frsp, fadds .. fnmsubs, fres) into an FPR,
    // the statements that give its ps1 the same single, as the processor writes both
    // halves; none for any other instruction. One that an enabled exception may suppress
    // (the arithmetic, frsp and fres, outside code known to run with every enable clear) writes
    // ps1 only where it wrote ps0. With `pairSource`, a register whose ps0 was given the
    // same value and whose halves were set from it, the halves are copied from it.
    static std::vector<std::string> Ps1OfSingleResult(const IrInstruction& instruction,
                                                      std::string_view pairSource = {});
};

}  // namespace recomp
