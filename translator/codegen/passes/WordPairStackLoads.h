#pragma once

#include "analysis/RepresentationEnvironment.h"
#include "ir/IrFunction.h"

namespace recomp {

// PowerPC has no move from a GPR to an FPR: an integer becomes a double through two word
// stores to a stack slot (the exponent word 0x43300000 and the integer, sign-flipped for a
// signed one) and an 8-byte load of the slot into an FPR, from which a subtraction takes
// the value. This pass builds the loaded double straight from the two stored words, and
// drops the stores when nothing else can observe the slot.
class WordPairStackLoads {
public:
    // The same function when nothing was rewritten; every new temporary is recorded as
    // uint32 in the representations.
    static IrFunction ElideWordPairStackLoads(const IrFunction& function, RepresentationEnvironment& representations);
};

}  // namespace recomp
