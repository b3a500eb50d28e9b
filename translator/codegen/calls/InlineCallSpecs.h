#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/IgnoreCase.h"

namespace recomp {

// How a call of a paired-single helper becomes a call of the runtime's inline form.
struct PairedInlineSpec {
    std::string Helper;
    // Scalar arguments are widened with the conversion that ignores FPSCR[NI].
    bool NoNiVariant = false;
    // For each parameter of the inline form, the call argument passed there.
    std::vector<int32_t> ArgumentOrder;
    // The form reads FPSCR (rounding, NI, enables) and takes the function's context first.
    bool TakesContext = false;
    bool operator==(const PairedInlineSpec&) const = default;
};

enum class ScalarInlineKind : int32_t { HelperCall = 0, RoundedBinary = 1 };

// How a call of a scalar float helper becomes an inline function call or a C++ operator
// rounded to single precision.
struct ScalarInlineSpec {
    ScalarInlineKind Kind = ScalarInlineKind::HelperCall;
    std::optional<std::string> Helper;
    std::optional<std::string> Operator;
    bool NoNiVariant = false;
    std::vector<int32_t> ArgumentOrder;
    // The form tests FPSCR's enables and takes the function's context first for it.
    bool TakesContext = false;
    bool operator==(const ScalarInlineSpec&) const = default;
};

using PairedInlineSpecs = IgnoreCaseMap<PairedInlineSpec>;
using ScalarInlineSpecs = IgnoreCaseMap<ScalarInlineSpec>;

// The generator's tables of helpers it expands in place, keyed by helper name without
// regard to case (the IR writes "PPC_PsAdd", the keys are "PPC_PSADD"). Built once on
// first use and only read afterwards, by any number of emitting threads.
class InlineCallSpecs {
public:
    static PairedInlineSpecs BuildPairedInlineCallSpecs();
    static ScalarInlineSpecs BuildScalarInlineCallSpecs();

    static const PairedInlineSpecs& Paired();
    static const ScalarInlineSpecs& Scalar();

    static const PairedInlineSpec* FindPaired(std::string_view target);
    static const ScalarInlineSpec* FindScalar(std::string_view target);
};

std::string ToString(ScalarInlineKind kind);

}  // namespace recomp
