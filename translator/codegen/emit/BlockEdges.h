#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/IgnoreCase.h"
#include "codegen/expr/CxxIdentifiers.h"
#include "ir/IrFunction.h"

namespace recomp {

// Block label -> the label of the block emitted right after it; none for the last block.
using NextBlockLabelMap = IgnoreCaseMap<std::optional<std::string>>;
// Block label -> register base names (FPRs holding paired values, or live registers).
using BlockRegisterSets = IgnoreCaseMap<IgnoreCaseSet>;

// What the body emitter writes on the edges between blocks: the jump, unless the target
// is emitted right after the source, and before it the conversions that bring each FPR
// live at the target into the form (paired or scalar) that the target expects.
class BlockEdges {
public:
    static NextBlockLabelMap BuildNextBlockLabelMap(const IrFunction& function);

    static void EmitGotoUnlessFallthrough(std::string& out, std::string_view indent, std::string_view from,
                                          std::string_view target, const NextBlockLabelMap& next,
                                          const CxxLabelMap& labels, std::string_view functionName);
    // The conversions in ascending register order; with a residency they are tracked as
    // writes of the edge, not of the source block. A register in `mergedForms` of the target
    // (PairedFlowStateMaps::MergedForms) is not converted: the edge sets its form local.
    static void EmitNormalizePairedStateOnEdge(std::string& out, std::string_view indent, std::string_view from,
                                               std::string_view to, const BlockRegisterSets& pairedOut,
                                               const BlockRegisterSets& pairedIn, const BlockRegisterSets& liveIn,
                                               const BlockRegisterSets* mergedForms = nullptr);
    // The return address of the call (direct or indirect) at `index` when the instruction
    // just before it assigns a constant to LR: the call returns into this block.
    static std::optional<uint32_t> TryGetLocalFallthroughLr(const std::vector<IrInstructionPtr>& instructions,
                                                            int32_t index);
};

}  // namespace recomp
