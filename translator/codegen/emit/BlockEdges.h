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

// What the body emitter writes on the edges between blocks: the jump, unless the target
// is emitted right after the source.
class BlockEdges {
public:
    static NextBlockLabelMap BuildNextBlockLabelMap(const IrFunction& function);

    static void EmitGotoUnlessFallthrough(std::string& out, std::string_view indent, std::string_view from,
                                          std::string_view target, const NextBlockLabelMap& next,
                                          const CxxLabelMap& labels, std::string_view functionName);
    // Tells the residency that the block being written has an edge to `target` (its dirty
    // registers flow along it); nothing is written for the edge itself.
    static void RecordEdge(std::string_view target);
    // The return address of the call (direct or indirect) at `index` when the instruction
    // just before it assigns a constant to LR: the call returns into this block.
    static std::optional<uint32_t> TryGetLocalFallthroughLr(const std::vector<IrInstructionPtr>& instructions,
                                                            int32_t index);
};

}  // namespace recomp
