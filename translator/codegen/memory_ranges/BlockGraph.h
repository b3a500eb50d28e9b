#pragma once

#include <cstdint>
#include <vector>

#include "analysis/IrCfg.h"
#include "ir/IrFunction.h"

namespace recomp {

// Dominance, reachability and cycles of a function's blocks, numbered by position, as
// bit sets of 64-bit words (bit i for block i). Built once per function, each part when it
// is first asked for: many functions ask only about dominance, or nothing at all. A graph
// is therefore not to be shared between threads.
class BlockGraph {
public:
    // Edges are those of the function's control-flow graph; a block it does not list has
    // none.
    static BlockGraph Build(const IrFunction& function);
    // Over `cfg`, which must outlive the graph.
    static BlockGraph Build(const IrCfg& cfg);

    int32_t BlockCount() const noexcept { return count_; }
    // Block a dominates block b (every block dominates itself).
    bool Dominates(int32_t a, int32_t b) const {
        if (dominators_.empty() && count_ > 0) FindDominators();
        return Test(dominators_, b, a);
    }
    // Block b is reachable from block a along successor edges (a reaches itself).
    bool Reaches(int32_t a, int32_t b) const {
        if (reachable_.empty() && count_ > 0) FindReachable();
        return Test(reachable_, a, b);
    }
    // Some successor of the block reaches it back.
    bool OnCycle(int32_t block) const {
        if (reachable_.empty() && count_ > 0) FindReachable();
        return onCycle_[static_cast<size_t>(block)];
    }

private:
    using Bits = std::vector<uint64_t>;
    static bool Test(const std::vector<Bits>& sets, int32_t set, int32_t bit) noexcept {
        return (sets[static_cast<size_t>(set)][static_cast<size_t>(bit) / 64] >> (bit % 64)) & 1u;
    }
    void FindDominators() const;
    void FindReachable() const;

    IrCfgPtr owned_;  // the graph Build(function) made
    const IrCfg* cfg_ = nullptr;
    int32_t count_ = 0;
    mutable std::vector<Bits> dominators_;
    mutable std::vector<Bits> reachable_;
    mutable std::vector<bool> onCycle_;
};

}  // namespace recomp
