#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/RepresentationEnvironment.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrInstructions.h"
#include "ir/IrRegisterDataFlow.h"

namespace recomp {

// A value as a register's value at the start of a loop's pass (its identity) plus a byte
// offset from it.
struct PassOffset {
    std::string Root;
    int64_t Delta = 0;
    bool operator==(const PassOffset&) const = default;
};

// A block that is a whole counted loop (it ends in a bdnz to itself) and walks memory
// through pointers that move by a constant each pass. Range analysis cannot group such
// accesses: their addresses change every pass. But the bytes all passes touch through one
// pointer lie between the pass's lowest and highest offset, stretched by the pointer's
// step times the passes left, so one check before the passes proves every access of them
// RAM. The body is then written twice: every pass with the accesses unchecked, then the
// loop's exit, while the check holds; the block as it is when it fails, so a fault or a
// device access happens exactly where it did.
struct CountedLoopPointer {
    std::string EntryName;  // the pointer's name as the pass begins
    int64_t Step = 0;       // bytes added to it per pass
    int64_t First = 0;      // lowest byte touched, relative to its value as the pass begins
    int64_t End = 0;        // one past the highest byte touched, relative to the same
};

// A load or store whose bytes the pointers' check covers: it goes through Pointers[Pointer],
// Offset bytes above that pointer's lowest byte (First) of the pass.
struct CountedLoopAccess {
    size_t Pointer = 0;
    int64_t Offset = 0;
};

struct CountedLoopSpan {
    std::string Counter;  // the count register's name as the pass begins
    std::vector<CountedLoopPointer> Pointers;
    // Per instruction of the block: the covered access it is, if any.
    std::vector<std::optional<CountedLoopAccess>> Covered;
};

class CountedLoopSpans {
public:
    // Offsets and steps stay far from the 32-bit limits, so that the run-time check's
    // arithmetic (passes times step, in 64 bits) cannot overflow.
    static constexpr int64_t kLargestOffset = int64_t{1} << 24;
    // The register operand and constant of `x = y + c` (either order).
    static std::optional<std::pair<std::string, int64_t>> AddOfConstant(const IrBinary& binary);

    // What one instruction of a pass does to the registers known as a pass-start value plus
    // an offset: a load's or store's address and size go to cover (a load's before its
    // destination is defined), an add of a constant and a copy of a register derive their
    // destination from their source, and every other definition is unknown. lookup(name)
    // gives a register's value, define(name, value) records one; phis are the caller's.
    template <typename Lookup, typename Define, typename Cover>
    static void TransferPassOffsets(const IrInstruction& instruction, Lookup&& lookup, Define&& define, Cover&& cover) {
        if (const auto* load = instruction.As<IrLoad>()) {
            cover(load->Address(), load->SizeBytes());
            define(load->Destination(), std::nullopt);
        } else if (const auto* store = instruction.As<IrStore>()) {
            cover(store->Address(), store->SizeBytes());
        } else if (const auto* binary = instruction.As<IrBinary>()) {
            std::optional<PassOffset> value;
            if (auto add = AddOfConstant(*binary))
                if (std::optional<PassOffset> source = lookup(std::string_view(add->first)))
                    value = PassOffset{source->Root, source->Delta + add->second};
            define(binary->Destination(), value);
        } else if (const auto* assign = instruction.As<IrAssign>()) {
            std::optional<PassOffset> value;
            std::string_view source;
            if (IrRegisterDataFlow::TryRegister(assign->Value(), source)) value = lookup(source);
            define(assign->Destination(), value);
        } else {
            IrRegisterDataFlow::ForEachDefinition(instruction, [&](std::string_view name) { define(name, std::nullopt); });
        }
    }

    // The plan of a block that qualifies: integer work, loads and stores only (no calls,
    // floating-point registers or other exits), the count register written once by its
    // decrement, and at least one access through a moving or fixed pointer.
    static std::optional<CountedLoopSpan> Find(const IrBasicBlock& block, const RepresentationEnvironment& representations);
};

}  // namespace recomp
