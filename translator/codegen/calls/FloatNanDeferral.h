#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ir/IrBasicBlock.h"
#include "ir/IrInstructions.h"

namespace recomp {

// Each double-precision operation in place (fadd, fsub, fmul, fdiv and the fused
// multiply-adds) tests its result for a NaN, to give the processor's NaN where the host's
// differs: a compare and a branch per operation, most of an inner loop's instructions
// beyond the arithmetic. A NaN operand makes every one of these operations' results a NaN,
// so where the result of such an operation is read only by later ones of the same block
// before anything else can see it, testing the last results of the sequence finds every
// NaN in it. Such a sequence is written with the HostNan forms (no NaN of the processor's
// made), its operands kept in block-scoped constants; one test after its last operation
// computes the sequence again from those operands with the ordinary in-place forms when a
// result it leaves in a register is a NaN, and puts the processor's results in those
// registers. Between the operations of a sequence only instructions that read no FPR and
// cannot change FPSCR may stand (integer work, loads, stores), so the operations compute
// again to the same results and nothing observes one of the host's NaNs.
//
// Per-thread state of the block being emitted; `BeginBlock` starts each block.
class FloatNanDeferral {
public:
    // The sequences of this block, over its instructions as they are emitted (`suppressed`,
    // when given, marks the ones that are not). Nothing is deferred without resident
    // registers: a register in the context is seen by whatever the block calls. `loopFpscr`,
    // when given, names FPSCR as the loop the block is in read it on entry (nothing in the
    // loop writes its enables): the sequences take that value instead of reading it.
    static void BeginBlock(const IrBasicBlock& block, const std::vector<bool>* suppressed, bool resident,
                           std::string_view loopFpscr = {});
    static void EndBlock();

    // The text of an operation of a sequence, in place of `destination = helper(arguments)`:
    // the constants of its operands and the HostNan form; after the last operation of its
    // sequence, the test and the second computation. False (and nothing written) for any
    // other call. `arguments` are the call's arguments as written, context first when
    // `takesContext`; `helper` the ordinary in-place form.
    static bool TryEmit(const IrCall& call, std::string& out, std::string_view pad, std::string_view destination,
                        std::string_view helper, bool takesContext, const std::vector<std::string>& arguments);

    // The HostNan form of an ordinary in-place double-precision form, or empty.
    static std::string_view HostNanForm(std::string_view helper);
};

}  // namespace recomp
