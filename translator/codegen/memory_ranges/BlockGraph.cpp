#include "codegen/memory_ranges/BlockGraph.h"

namespace recomp {

BlockGraph BlockGraph::Build(const IrFunction& function) { return Build(*IrCfg::Build(function)); }

BlockGraph BlockGraph::Build(const IrCfg& cfg) {
    BlockGraph graph;
    const int32_t n = static_cast<int32_t>(cfg.BlockCount());
    const size_t words = (static_cast<size_t>(n) + 63) / 64;
    graph.count_ = n;

    auto successors = [&](int32_t block) -> const IrCfg::IndexList& {
        return cfg.SuccessorIndices(static_cast<IrCfg::BlockIndex>(block));
    };
    auto predecessors = [&](int32_t block) -> const IrCfg::IndexList& {
        return cfg.PredecessorIndices(static_cast<IrCfg::BlockIndex>(block));
    };
    auto set = [](Bits& bits, int32_t i) { bits[static_cast<size_t>(i) / 64] |= uint64_t{1} << (i % 64); };

    graph.reachable_.assign(static_cast<size_t>(n), Bits(words, 0));
    std::vector<int32_t> stack;
    for (int32_t start = 0; start < n; ++start) {
        Bits& seen = graph.reachable_[static_cast<size_t>(start)];
        set(seen, start);
        stack.assign(1, start);
        while (!stack.empty()) {
            int32_t block = stack.back();
            stack.pop_back();
            for (IrCfg::BlockIndex next : successors(block)) {
                const auto i = static_cast<int32_t>(next);
                if (Test(graph.reachable_, start, i)) continue;
                set(seen, i);
                stack.push_back(i);
            }
        }
    }

    graph.onCycle_.assign(static_cast<size_t>(n), false);
    for (int32_t block = 0; block < n; ++block)
        for (IrCfg::BlockIndex next : successors(block))
            if (Test(graph.reachable_, static_cast<int32_t>(next), block)) graph.onCycle_[static_cast<size_t>(block)] = true;

    const int32_t entry = static_cast<int32_t>(cfg.IndexOf(cfg.EntryLabel()).value_or(0));
    Bits all(words, ~uint64_t{0});
    if (n % 64 != 0 && words > 0) all.back() = (uint64_t{1} << (n % 64)) - 1;
    graph.dominators_.assign(static_cast<size_t>(n), all);
    if (n > 0) {
        graph.dominators_[static_cast<size_t>(entry)].assign(words, 0);
        set(graph.dominators_[static_cast<size_t>(entry)], entry);
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (int32_t block = 0; block < n; ++block) {
            if (block == entry) continue;
            const IrCfg::IndexList& preds = predecessors(block);
            Bits next(words, 0);
            if (!preds.empty()) {
                next = graph.dominators_[preds.front()];
                for (size_t p = 1; p < preds.size(); ++p)
                    for (size_t w = 0; w < words; ++w) next[w] &= graph.dominators_[preds[p]][w];
            }
            set(next, block);
            if (next != graph.dominators_[static_cast<size_t>(block)]) {
                graph.dominators_[static_cast<size_t>(block)] = std::move(next);
                changed = true;
            }
        }
    }
    return graph;
}

}  // namespace recomp
