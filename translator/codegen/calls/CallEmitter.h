#pragma once

#include <string>
#include <string_view>

#include "codegen/emit/InstructionEmitter.h"
#include "ir/IrInstructions.h"

namespace recomp {

// Calls and indirect jumps. A direct call of a register save/restore entry is expanded
// inline; the other forms are not emitted yet and fail as not implemented.
class CallEmitter {
public:
    static void EmitCall(const InstructionSite& site, const IrCall& call, std::string& out, std::string_view pad,
                         PairedFprState& paired, const FunctionEmissionFacts& facts);
    static void EmitIndirectCall(const InstructionSite& site, const IrIndirectCall& call, std::string& out,
                                 std::string_view pad, PairedFprState& paired, const FunctionEmissionFacts& facts);
    static void EmitIndirectJump(const InstructionSite& site, const IrIndirectJump& jump, std::string& out,
                                 std::string_view pad, const FunctionEmissionFacts& facts);
};

}  // namespace recomp
