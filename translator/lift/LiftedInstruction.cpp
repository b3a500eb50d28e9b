/*
 * Renders a lifted instruction as record text, leaving the Origin part blank when its pointer is
 * null.
 */
#include "lift/LiftedInstruction.h"

#include "ir/IrRecordText.h"

namespace recomp {

std::string LiftedInstruction::ToString() const {
    std::string out = "LiftedInstruction { Origin = ";
    if (origin_) out += origin_->ToString();
    out += ", Ir = ";
    ir_detail::AppendField(out, ir_);
    out += " }";
    return out;
}

}  // namespace recomp
