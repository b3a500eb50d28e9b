#pragma once

#include "analysis/RepresentationEnvironment.h"
#include "ir/IrFunction.h"

namespace recomp {

// PowerPC has no instruction that sets a register to a comparison's truth, so compilers
// write a signed `a <= b` as a value through the carry:
//     srawi x, b, 31     x = b's sign spread (0 or -1)
//     srwi  y, a, 31     y = a's sign bit (0 or 1)
//     subfc t, a, b      CA = b >= a, unsigned
//     adde  d, y, x      d = y + x + CA
// The sum is 1 exactly when a <= b as signed words: with equal signs y + x is 0 and the
// unsigned order is the signed one; a negative and b not gives 1 + 0 + 0, the reverse
// 0 - 1 + 1. The host compiler does not see through the sign arithmetic and the carry,
// and writes a dozen instructions where one compare and a set would do. This pass gives
// the adde's final sum as that compare ("le_s") when, within one block, its operands are
// still the values the idiom derived them from: the compare is made beside the subfc, where
// its operands are read, and the adde takes it. Every other effect stays as it was: the
// intermediate registers, the carry the subfc and the adde set (flag elision drops what
// nothing reads) and the record form's CR0.
class SignedCompareIdioms {
public:
    // The same function object when no adde has the idiom's operands; every new temporary
    // is recorded as uint32 in the representations.
    static IrFunction FoldSignedCompares(const IrFunction& function, RepresentationEnvironment& representations);
};

}  // namespace recomp
