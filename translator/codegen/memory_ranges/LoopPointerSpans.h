#pragma once

#include <map>
#include <string>
#include <vector>

#include "analysis/IgnoreCase.h"
#include "analysis/RepresentationEnvironment.h"
#include "codegen/memory_ranges/CountedLoopSpans.h"
#include "codegen/memory_ranges/NaturalLoops.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"

namespace recomp {

// A counted loop of several blocks (the guest's loop body branches inside, or tests its
// count in more than one place) that walks memory through pointers moving by a constant
// each pass. Every pass goes once through one decrement of the count register (ctr, or a
// general register whose decremented value the block compares with zero), followed in its
// block by the branch that leaves the loop when the count reaches zero, so a loop entered
// with count c makes at most c passes (2^32 for c = 0, which the check refuses); and every pass moves each pointer by the
// same step. The bytes all passes touch through a pointer then lie in one span, which one
// check on each edge into the loop proves RAM (CountedLoopInRam). The loop's accesses
// through those pointers go through the span's host bytes while the check held and take
// the checked access as written when it failed, so a fault or device access happens
// where it did.
struct LoopPointerSpan {
    std::string Local;  // the host bytes of RAM when the check held, else null
    std::string Counter;  // the count register's identity
    int64_t CountStep = 1;  // subtracted from it per pass
    std::vector<CountedLoopPointer> Pointers;  // EntryName: the pointer register
};

struct LoopPointerSpanPlan {
    std::vector<LoopPointerSpan> Spans;
    // The accesses the checks cover, each to the index in Spans of its loop's check; a
    // range's resolution is one when all its bytes are.
    std::map<const IrInstruction*, size_t> Covered;
    // Per block with an edge into such a loop from outside it: the checks it makes before
    // its end, by index in Spans.
    IgnoreCaseMap<std::vector<size_t>> CheckAtEnd;
    // Per block of such a loop, its check's index in Spans.
    IgnoreCaseMap<size_t> SpanOfBlock;

    bool Empty() const noexcept { return Spans.empty(); }
};

class LoopPointerSpans {
public:
    // Innermost loops only (no cycle inside the body but through the header), holding
    // integer and floating-point work, loads, stores and the inline register arithmetic.
    // With countedLoops (the representations CountedLoopSpans reads), a one-block loop it
    // takes is left to it.
    static LoopPointerSpanPlan Find(const IrFunction& function, const RepresentationEnvironment* countedLoops = nullptr);
    // The same from the function's control-flow graph and its natural loops, found once
    // for every loop pass.
    static LoopPointerSpanPlan Find(const IrCfg& cfg, const std::vector<NaturalLoop>& loops,
                                    const RepresentationEnvironment* countedLoops);
};

}  // namespace recomp
