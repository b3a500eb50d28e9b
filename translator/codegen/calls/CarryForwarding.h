#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ir/IrBasicBlock.h"
#include "ir/IrInstructions.h"

namespace recomp {

// The carry an extended-arithmetic instruction consumes (adde, subfe, addze, ...) is most
// often the one an instruction just before it in the same block produced (subfc, addc,
// addic). Packed into XER and unpacked again, that bit costs a dependent or, shift and
// mask per pair: the host compiler does not see that the unpacked bit is the one just
// packed. Within one block, a producer whose carry a later consumer reads, with nothing
// between them that may set XER, names its carry bit in a block-scoped constant; the
// consumer reads that constant. XER itself is still written, unless the consumer sets the
// carry again before anything may read it.
//
// Per-thread state of the block being emitted; `BeginBlock` starts each block.
class CarryForwarding {
public:
    // The producers of this block whose carry a later consumer of the same block reads.
    static void BeginBlock(const IrBasicBlock& block);
    // Nothing is forwarded outside a block.
    static void EndBlock();

    // The constant to declare for this producer's carry bit, or nothing when its carry is
    // not forwarded (or XER is not a resident local written at block level).
    static std::optional<std::string> ProducerLocal(const IrCall& producer, std::string_view xer, std::string_view pad);
    // After the producer's text, which ends `out`, names its carry in `local` and packs it
    // into XER with the line at `xerWrite`.
    static void RecordProducer(const IrCall& producer, const std::string& out, size_t producerBegin, size_t xerWrite,
                               std::string local, std::string xer);

    // The constant holding the current carry of `xer`, when the text written since the
    // producer cannot have changed it. When the consumer sets the carry again before
    // anything may read XER, the producer's packing into XER is dead and is taken out of
    // `out`.
    static std::optional<std::string> ForwardedCarry(std::string& out, std::string_view xer, std::string_view pad);
};

}  // namespace recomp
