/*
 * Answers dominance and reachability questions from one bit set per block, filled on first use.
 * Build only notes the control-flow graph and its block count; the const queries run
 * FindDominators or FindReachable while their sets are still empty, and the latter fills the cycle
 * flags too. Both read the edges through cfg_, so that graph must still be alive at the first
 * query.
 */
#include "codegen/memory_ranges/BlockGraph.h"

namespace recomp {

BlockGraph BlockGraph::Build(const IrFunction& function) {
    IrCfgPtr cfg = IrCfg::Build(function);
    BlockGraph graph = Build(*cfg);
    // Moving the pointer leaves the graph it points to in place, so cfg_ stays valid.
    graph.owned_ = std::move(cfg);
    return graph;
}

BlockGraph BlockGraph::Build(const IrCfg& cfg) {
    BlockGraph graph;
    graph.cfg_ = &cfg;
    graph.count_ = static_cast<int32_t>(cfg.BlockCount());
    return graph;
}

namespace {

void Set(std::vector<uint64_t>& bits, int32_t i) { bits[static_cast<size_t>(i) / 64] |= uint64_t{1} << (i % 64); }

}  // namespace

void BlockGraph::FindReachable() const {
    const IrCfg& cfg = *cfg_;
    const int32_t n = count_;
    // Rounded up: 70 blocks take (70 + 63) / 64 = 2 words.
    const size_t words = (static_cast<size_t>(n) + 63) / 64;
    auto successors = [&](int32_t block) -> IrCfg::IndexList {
        return cfg.SuccessorIndices(static_cast<IrCfg::BlockIndex>(block));
    };
    reachable_.assign(static_cast<size_t>(n), Bits(words, 0));
    std::vector<int32_t> stack;
    for (int32_t start = 0; start < n; ++start) {
        Bits& seen = reachable_[static_cast<size_t>(start)];
        Set(seen, start);
        stack.assign(1, start);
        while (!stack.empty()) {
            int32_t block = stack.back();
            stack.pop_back();
            for (IrCfg::BlockIndex next : successors(block)) {
                const auto i = static_cast<int32_t>(next);
                // Blocks are marked as they are pushed, so each enters the stack at most once per
                // start and a cycle cannot keep the walk going.
                if (Test(reachable_, start, i)) continue;
                Set(seen, i);
                stack.push_back(i);
            }
        }
    }

    onCycle_.assign(static_cast<size_t>(n), false);
    // Every block reaches itself, so the test starts from the successors: with edges 0 to 1, 1 to
    // 2 and 2 to 1, blocks 1 and 2 are on a cycle and 0 is not.
    for (int32_t block = 0; block < n; ++block)
        for (IrCfg::BlockIndex next : successors(block))
            if (Test(reachable_, static_cast<int32_t>(next), block)) onCycle_[static_cast<size_t>(block)] = true;
}

void BlockGraph::FindDominators() const {
    const IrCfg& cfg = *cfg_;
    const int32_t n = count_;
    const size_t words = (static_cast<size_t>(n) + 63) / 64;
    auto predecessors = [&](int32_t block) -> IrCfg::IndexList {
        return cfg.PredecessorIndices(static_cast<IrCfg::BlockIndex>(block));
    };
    const int32_t entry = static_cast<int32_t>(cfg.IndexOf(cfg.EntryLabel()).value_or(0));
    Bits all(words, ~uint64_t{0});
    // Clears the bits past the last block: 70 blocks use 6 bits of the second word.
    if (n % 64 != 0 && words > 0) all.back() = (uint64_t{1} << (n % 64)) - 1;
    dominators_.assign(static_cast<size_t>(n), all);
    if (n > 0) {
        dominators_[static_cast<size_t>(entry)].assign(words, 0);
        Set(dominators_[static_cast<size_t>(entry)], entry);
    }
    // Apart from the entry's, the sets start full and only shrink, so the sweeps come to an end.
    for (bool changed = true; changed;) {
        changed = false;
        for (int32_t block = 0; block < n; ++block) {
            // The entry is dominated by itself alone, even when a back edge leads to it.
            if (block == entry) continue;
            const IrCfg::IndexList preds = predecessors(block);
            Bits next(words, 0);
            if (!preds.empty()) {
                // Where 0 leads to 1 and 2, and both lead to 3, block 3 gets {0, 1} & {0, 2} plus
                // itself: {0, 3}.
                next = dominators_[preds.front()];
                for (size_t p = 1; p < preds.size(); ++p)
                    for (size_t w = 0; w < words; ++w) next[w] &= dominators_[preds[p]][w];
            }
            Set(next, block);
            if (next != dominators_[static_cast<size_t>(block)]) {
                dominators_[static_cast<size_t>(block)] = std::move(next);
                changed = true;
            }
        }
    }
}

}  // namespace recomp
