#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/IrCfg.h"
#include "codegen/memory_ranges/BlockGraph.h"
#include "ir/IrInstructions.h"

namespace recomp {

// A header's natural loop: the header and the blocks that reach one of its back edges'
// sources without passing it (the header dominates every one of them). Such loops nest
// or are disjoint. A loop at the function's entry block is left out: the entry is also
// reached from outside the body.
struct NaturalLoop {
    int32_t Header = 0;
    std::vector<bool> Body;  // by block index
    int32_t Size = 0;

    bool Holds(IrCfg::BlockIndex block) const { return Body[static_cast<size_t>(block)]; }
};

class NaturalLoops {
public:
    static std::vector<NaturalLoop> Find(const IrCfg& cfg);
    // The labels of the blocks outside the loop with an edge to its header.
    static std::vector<std::string> OutsidePredecessors(const IrCfg& cfg, const NaturalLoop& loop);
    // The register arithmetic the generated code writes inline: it writes no memory, no
    // register but its own result, and of FPSCR at most its status bits.
    static bool IsInlineArithmetic(const IrCall& call);
};

}  // namespace recomp
