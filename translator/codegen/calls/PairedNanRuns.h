#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codegen/memory_ranges/CountedLoopSpans.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrInstructions.h"

namespace recomp {

// Each paired operation in place tests its lanes' result for a NaN, to give the processor's
// NaN where the host's differs: a compare, a mask and a branch per operation, a quarter of a
// paired loop's pass. In the passes of a loop that run with every exception disabled (the
// block's copy that FunctionBodyEmitter writes for them), a run of consecutive paired
// operations whose lanes stand off NaNs is written with the HostNan forms instead, and one
// test after its last operation looks at the registers the run leaves: a NaN the host made
// in the run reaches one of them or is overwritten unread. Where the test finds one, the pass
// starts again in the block's exact copy, which computes it with the ordinary forms: nothing
// before the test is seen outside the registers, and no register the pass reads up to there
// is written before it, so the pass computes again from what it started from. The exact copy
// then finishes the pass. A jump to the start, where the registers the pass loads afresh are
// dead, keeps the compiler from making each one's double for the jump (a jump to the run,
// where they are live, cost more than the tests).
//
// The pass up to the test holds the run, register arithmetic and quantized loads only, so
// what it does before the test is seen nowhere but in registers, its loads aside. Those a
// pass started again reads twice: the fast copy runs only where a check on entering it
// proved every byte they can reach, over all the passes left, RAM (CountedLoopSpans::
// FindQuantizedLoads), where a second read is no second access a device could see. Where
// the check fails, every pass runs in the exact copy, each operation tested on its own.
class PairedNanRuns {
public:
    struct Run {
        int32_t Last = 0;  // the block's instruction index of its last operation
        std::vector<std::string> Left;  // the FPRs the run writes, as base names
        std::vector<const IrCall*> Calls;
        CountedLoopSpan Loads;  // the quantized loads before it, which the entry check proves RAM
        std::string ExactLabel;  // the exact copy's start
    };

    // The block's first run of at least two operations among its first `count` instructions
    // as they are written (`suppressed` marks the ones that are not), where the pass up to
    // the run's end can start again and its quantized loads lie in a span of the counted
    // loop the block is; `exactLabel` names the exact copy's start.
    static std::optional<Run> Find(const IrBasicBlock& block, int32_t count, const std::vector<bool>* suppressed,
                                   std::string exactLabel);

    // While one lives, the operations of `run` take their HostNan forms (the fast copy).
    class FastScope {
    public:
        explicit FastScope(const Run& run);
        ~FastScope();
        FastScope(const FastScope&) = delete;
        FastScope& operator=(const FastScope&) = delete;

    private:
        const Run* saved_;
    };

    // The HostNan form to write for `call`, whose ordinary in-place form is `helper`, when the
    // call is an operation of the run being written fast; empty otherwise.
    static std::string_view HostNanForm(const IrCall& call, std::string_view helper);
};

}  // namespace recomp
