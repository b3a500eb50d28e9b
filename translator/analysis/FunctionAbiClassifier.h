#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/IrCfg.h"
#include "analysis/RepresentationEnvironment.h"
#include "analysis/ValueRepresentation.h"
#include "ir/IrFunction.h"

namespace recomp {

// The inferred return representation of one function, stored with its symbol.
struct FunctionAbiClassification {
    std::string Name;
    ValueRepresentation ReturnRepresentation = ValueRepresentation::Void;

    bool operator==(const FunctionAbiClassification&) const = default;
};

std::string ToString(const FunctionAbiClassification& classification);

// Infers what a function returns from the registers it defines just before its exits:
// r3 or r4 for an integer, f1 when only epilogue work follows it, void for neither.
class FunctionAbiClassifier {
public:
    static constexpr std::array<std::string_view, 2> IntegerReturnRegisters = {"r3", "r4"};
    static constexpr std::array<std::string_view, 1> FloatReturnRegisters = {"f1"};

    static ValueRepresentation InferReturnRepresentation(const IrFunction& function,
                                                         const RepresentationEnvironment& environment);

    // Duplicates removed; one kind: the first; both integer and float: int32.
    static ValueRepresentation MergeReturnRepresentations(const std::vector<ValueRepresentation>& representations);
};

}  // namespace recomp
