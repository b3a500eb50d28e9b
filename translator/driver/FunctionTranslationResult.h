#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/BasicBlockBuilder.h"
#include "analysis/FunctionAbiClassifier.h"
#include "analysis/RepresentationEnvironment.h"
#include "analysis/SsaResult.h"
#include "driver/TranslationMetrics.h"
#include "ir/IrFunction.h"
#include "ppc/BoundaryProbeLog.h"
#include "ppc/PpcInstruction.h"

namespace recomp {

struct CxxEmissionResult;

// A function's guest basic blocks, shared by every result that describes it.
using GuestBlockList = std::shared_ptr<const std::vector<BasicBlock>>;

// The answer of discovery: a function's translation stopped after SSA. Instructions,
// Blocks and Metrics compare by identity; the IR and SSA by value.
struct FunctionDiscoveryResult {
    uint32_t EntryPoint = 0;
    // The IR function's name.
    std::string Name;
    // Address-ordered; empty for a canonical lowering.
    PpcInstructionList Instructions;
    GuestBlockList Blocks;
    // What was put into SSA form (after synthetic blocks and leaf inlining), or the
    // canonical function of a lowering.
    IrFunction LinearIr;
    SsaResult Ssa;
    std::shared_ptr<const TranslationMetrics> Metrics;
    // The addresses the translation looked up as possible entries of other functions and
    // found unknown, with those of the inlined callees' probes: while none of them becomes
    // a known entry, translating the function again gives the same result. Absent when
    // nobody recorded them (a canonical lowering, an injected translation).
    std::shared_ptr<const BoundaryProbeLog> BoundaryProbes;

    bool operator==(const FunctionDiscoveryResult&) const = default;
};

// One function's translation, as a full translation or the final canonical lowering
// makes it: the discovery answer plus representations, classification and C++.
// Representations compare by identity, the classification and the text by value.
struct FunctionTranslationResult : FunctionDiscoveryResult {
    std::shared_ptr<const RepresentationEnvironment> Representations;
    FunctionAbiClassification AbiClassification;
    // "" when no C++ was generated.
    std::string CxxCode;
    // Absent when no C++ was generated. Compared by identity until the emission result
    // type carries its own equality.
    std::shared_ptr<const CxxEmissionResult> Emission;

    bool operator==(const FunctionTranslationResult&) const = default;
};

}  // namespace recomp
