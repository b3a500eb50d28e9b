#pragma once

#include <string>
#include <string_view>

#include "codegen/expr/FloatValueExpressions.h"
#include "codegen/facts/FunctionEmissionFacts.h"
#include "ir/IrInstructions.h"

namespace recomp {

// Calls and indirect jumps: guest calls by address (save/restore thunks in place,
// state-free variants where planned, InvokeDirectCpu otherwise), guest calls by symbol,
// runtime helper calls (in place where an inline form exists), calls and jumps through a
// computed address.
class CallEmitter {
public:
    static void EmitCall(const InstructionSite& site, const IrCall& call, std::string& out, std::string_view pad,
                         const FunctionEmissionFacts& facts);
    static void EmitIndirectCall(const InstructionSite& site, const IrIndirectCall& call, std::string& out,
                                 std::string_view pad, const FunctionEmissionFacts& facts);
    static void EmitIndirectJump(const InstructionSite& site, const IrIndirectJump& jump, std::string& out,
                                 std::string_view pad, const FunctionEmissionFacts& facts);

    // The call of a runtime helper by its name, whether or not an inline form exists.
    static void EmitOrdinaryHelperCall(const IrCall& call, std::string& out, std::string_view pad,
                                       const FunctionEmissionFacts& facts);
};

}  // namespace recomp
