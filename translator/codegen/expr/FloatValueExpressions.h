#pragma once

#include <string>
#include <string_view>

#include <vector>

#include "analysis/IgnoreCase.h"
#include "ir/IrNode.h"
#include "ir/IrValue.h"

namespace recomp {

class IGuestFunctionAbiProvider;

// FPR base name ("f0".."f31", any case) -> true while the register holds a paired-single
// value. The body emitter owns one per block; the instruction emitter keeps it current.
using PairedFprState = IgnoreCaseMap<bool>;

// The text forms that move a floating-point value between its scalar (double) and its
// paired-single form, and the whole-register accesses that paired values need.
class FloatValueExpressions {
public:
    // A register value naming an FPR that the state marks paired.
    static bool IsPairedFloatValue(const IrValue& value, const PairedFprState& paired);
    // The value as a double: a paired register's ps0 is converted out of it.
    static std::string ToScalarFloatExpression(const IrValue& value, const PairedFprState& paired);
    // The value as a paired single: a scalar is widened to both slots, a value whose form is
    // known only when the code runs (EmissionContext::PairedFormTests) is read as it came.
    static std::string ToPairedFloatExpression(const IrValue& value, const PairedFprState& paired, bool noNi);
    // The value a quantized store writes: a paired register as it is, a scalar in the paired
    // form a store gives it (a double beyond the single's range keeps its exponent's low bits).
    static std::string ToStoredPairedExpression(const IrValue& value, const PairedFprState& paired);
    // The whole PPC_FPR of an FPR name, for writing; an internal-invariant error for a
    // name that is no FPR.
    static std::string FprStorageExpression(std::string_view name);
    // One statement that stores a paired value into `destination`.
    static std::string PairedAssignment(std::string_view destination, std::string_view value);
    // After a single-precision instruction (lfs, frsp, fadds .. fnmsubs, fres) into an FPR,
    // the statements that give its ps1 the same single, as the processor writes both
    // halves; none for any other instruction.
    static std::vector<std::string> Ps1OfSingleResult(const IrInstruction& instruction);
    // Whether the callee's ABI says it returns a scalar float that may still be paired.
    static bool IsGuestPairedScalarFloatReturn(const IGuestFunctionAbiProvider& provider, std::string_view target);
};

}  // namespace recomp
