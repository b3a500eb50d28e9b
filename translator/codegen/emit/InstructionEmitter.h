#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "analysis/RepresentationEnvironment.h"
#include "codegen/expr/FloatValueExpressions.h"
#include "codegen/facts/FunctionEmissionFacts.h"
#include "ir/IrNode.h"

namespace recomp {

// Writes the C++ statements of one IR instruction of an SSA function into the body text.
// Closing branches, jumps, jump tables and returns are the body emitter's; phis and trace
// records write nothing.
class InstructionEmitter {
public:
    static void EmitInstruction(const InstructionSite& site, const IrInstruction& instruction, std::string& out,
                                const FunctionEmissionFacts& facts);

    static void EmitAssign(std::string& out, std::string_view pad, const IrAssign& assign);
    static void EmitBinary(std::string& out, std::string_view pad, const IrBinary& binary);
    static void EmitSetCrField(std::string& out, std::string_view pad, const IrSetCrField& set,
                               const RepresentationEnvironment& representations);
    static void EmitUndefined(std::string& out, std::string_view pad, const IrUndefined& undefined);
    static void EmitComment(std::string& out, std::string_view pad, const IrComment& comment);
};

}  // namespace recomp
