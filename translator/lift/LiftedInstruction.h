#pragma once

#include <memory>
#include <string>

#include "ir/IrNode.h"
#include "ppc/PpcInstruction.h"

namespace recomp {

// One guest instruction and the IR it became. Both fields compare by identity: the very
// instruction object and the very IR list.
class LiftedInstruction {
public:
    LiftedInstruction(std::shared_ptr<const PpcInstruction> origin, IrInstructionList ir)
        : origin_(std::move(origin)), ir_(std::move(ir)) {}

    const std::shared_ptr<const PpcInstruction>& Origin() const noexcept { return origin_; }
    const IrInstructionList& Ir() const noexcept { return ir_; }

    // LiftedInstruction { Origin = 0x80000000: blr, Ir = List (Count = 1) }
    std::string ToString() const;
    bool operator==(const LiftedInstruction&) const = default;

private:
    std::shared_ptr<const PpcInstruction> origin_;
    IrInstructionList ir_;
};

}  // namespace recomp
