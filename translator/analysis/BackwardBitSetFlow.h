#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/DenseBitSet.h"
#include "analysis/IrCfg.h"

namespace recomp {

// A backward may-analysis over a function's graph to its least fixed point: the set at a
// block's exit is the union of its successors' entry sets, and `transfer(block, set)`
// turns an exit set into the block's entry set in place. The transfer must be monotone;
// then the worklist, which visits a block again only when a successor's entry set grew,
// reaches the same result as rounds over every block. Entry sets, one per block.
template <typename Transfer>
std::vector<DenseBitSet> SolveBackwardBitSetFlow(const IrCfg& cfg, size_t bits, Transfer&& transfer,
                                                 std::vector<DenseBitSet>* exitSets = nullptr) {
    const size_t blocks = cfg.BlockCount();
    std::vector<DenseBitSet> in(blocks, DenseBitSet(bits));
    if (exitSets != nullptr) exitSets->assign(blocks, DenseBitSet(bits));
    std::vector<uint8_t> queued(blocks, 1);
    std::vector<IrCfg::BlockIndex> worklist;
    worklist.reserve(blocks);
    for (size_t b = 0; b < blocks; ++b) worklist.push_back(static_cast<IrCfg::BlockIndex>(b));
    while (!worklist.empty()) {
        const IrCfg::BlockIndex b = worklist.back();
        worklist.pop_back();
        queued[b] = 0;
        DenseBitSet live(bits);
        for (IrCfg::BlockIndex s : cfg.SuccessorIndices(b)) live.Unite(in[s]);
        if (exitSets != nullptr) (*exitSets)[b] = live;
        transfer(b, live);
        if (live == in[b]) continue;
        in[b] = std::move(live);
        for (IrCfg::BlockIndex p : cfg.PredecessorIndices(b))
            if (!queued[p]) {
                queued[p] = 1;
                worklist.push_back(p);
            }
    }
    return in;
}

}  // namespace recomp
