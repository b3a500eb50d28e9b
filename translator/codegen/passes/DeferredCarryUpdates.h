#pragma once

#include <vector>

#include "analysis/GuestAbiContract.h"
#include "analysis/IgnoreCase.h"
#include "analysis/RepresentationEnvironment.h"
#include "ir/IrFunction.h"
#include "ir/IrNode.h"

namespace recomp {

// The function with its carry updates deferred, and for each block ending in a jump table
// the updates its way out for an unknown target computes before it leaves (that way out is
// no edge of the graph: the emitter writes it).
struct DeferredCarries {
    IrFunction Function;
    IgnoreCaseMap<std::vector<IrInstructionPtr>> OnTableFallback;
};

// A carry update (srawi's, addic's, subfc's) is often read on a few paths only: an
// interpreter's shift of its code word sets CA on every bytecode, and only the rare paths
// into a call or a return can see it, while every other path sets CA again first. Flag
// elision keeps such an update, so it runs on every path. This pass copies the update's
// operands where it stood and computes the carry where a reader may follow: right before
// the first instruction on the path that touches XER while the carry is live, or at the end
// of a block whose successor some other path enters without it. When that block's branch has
// another way out that does without the carry (a loop's exit test, whose exit alone may read
// it), the carry is computed on the edge to that successor only, in a block of its own put
// after the function's blocks, unless the successor is a loop header. Where the carry is dead
// (the path sets it again before anyone reads it) nothing is computed. XER's other bits are
// those of the later point, which no instruction in between changed, so every reader sees
// the processor's XER.
//
// An integer compare into a CR field is deferred the same way once the carry is: an
// interpreter's compare of its opcode is read by the branch that follows and otherwise only
// on the rare paths into a call or a return. The branch on the field's less, greater or
// equal bit tests the copied operands instead (as flag elision's fused branches do for a
// dead field), and the field is set from the copies where a reader may follow. Its SO bit is
// XER's at that point: the field is set before any instruction that writes XER other than a
// carry update, which leaves SO alone. A compare only its branches read is left to flag
// elision's fusion. A pending field enters a loop only when the loop's branches test it and
// no pass sets it (a string search's flag compared once before its scan): the loop tests
// the copies and the field is set where the loop is left; any other loop is entered with
// the field set, as the carry always is.
class DeferredCarryUpdates {
public:
    // The same function object when no update is let go on any path; every new temporary
    // is recorded as uint32 in the representations.
    static DeferredCarries DeferCarryUpdates(const IrFunction& function, const GuestAbiContractMap& contracts,
                                             RepresentationEnvironment& representations);
};

}  // namespace recomp
