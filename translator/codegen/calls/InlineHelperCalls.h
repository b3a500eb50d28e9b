#pragma once

#include <string>
#include <string_view>

#include "analysis/StackAddressFacts.h"
#include "codegen/expr/FloatValueExpressions.h"
#include "ir/IrInstructions.h"

namespace recomp {

// Runtime helper calls done in place: the runtime's inline forms of the paired-single,
// scalar-float and quantised helpers, and a few statements for the condition-register
// and carry helpers. What is written must leave the same registers and memory as the
// ordinary call of the helper would.
class InlineHelperCalls {
public:
    // True when the call is fully handled (with or without text: a helper whose only
    // effect is a result nobody receives writes nothing); false when an ordinary call of
    // the helper must be written instead.
    static bool TryEmitInlinePpc(const IrCall& call, std::string& out, std::string_view pad,
                                 const StackAddressFacts& stack);
};

}  // namespace recomp
