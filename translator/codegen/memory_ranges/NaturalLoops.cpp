#include "codegen/memory_ranges/NaturalLoops.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "codegen/calls/InlineCallSpecs.h"

namespace recomp {

namespace {

// A cycle passes through an edge to the block itself or to one before it, so a graph with
// neither has no loop, and its dominators (the bulk of a BlockGraph) need not be built to
// find none.
bool HasEdgeBack(const IrCfg& cfg) {
    for (IrCfg::BlockIndex block = 0; block < cfg.BlockCount(); ++block)
        for (IrCfg::BlockIndex next : cfg.SuccessorIndices(block))
            if (next <= block) return true;
    return false;
}

}  // namespace

std::vector<NaturalLoop> NaturalLoops::Find(const IrCfg& cfg) {
    std::vector<NaturalLoop> loops;
    const std::optional<IrCfg::BlockIndex> entry = cfg.IndexOf(cfg.EntryLabel());
    if (!entry || !HasEdgeBack(cfg)) return loops;
    const BlockGraph graph = BlockGraph::Build(cfg);
    const int32_t n = graph.BlockCount();
    for (int32_t header = 0; header < n; ++header) {
        if (static_cast<IrCfg::BlockIndex>(header) == *entry) continue;
        NaturalLoop loop{header, std::vector<bool>(static_cast<size_t>(n), false)};
        std::vector<int32_t> work;
        for (IrCfg::BlockIndex p : cfg.PredecessorIndices(static_cast<IrCfg::BlockIndex>(header)))
            if (graph.Dominates(header, static_cast<int32_t>(p))) work.push_back(static_cast<int32_t>(p));
        if (work.empty()) continue;
        loop.Body[static_cast<size_t>(header)] = true;
        loop.Size = 1;
        while (!work.empty()) {
            const int32_t block = work.back();
            work.pop_back();
            if (loop.Body[static_cast<size_t>(block)]) continue;
            loop.Body[static_cast<size_t>(block)] = true;
            ++loop.Size;
            for (IrCfg::BlockIndex p : cfg.PredecessorIndices(static_cast<IrCfg::BlockIndex>(block)))
                work.push_back(static_cast<int32_t>(p));
        }
        loops.push_back(std::move(loop));
    }
    return loops;
}

std::vector<std::string> NaturalLoops::OutsidePredecessors(const IrCfg& cfg, const NaturalLoop& loop) {
    std::vector<std::string> labels;
    for (IrCfg::BlockIndex p : cfg.PredecessorIndices(static_cast<IrCfg::BlockIndex>(loop.Header)))
        if (!loop.Holds(p) && std::find(labels.begin(), labels.end(), cfg.Label(p)) == labels.end())
            labels.push_back(cfg.Label(p));
    return labels;
}

bool NaturalLoops::IsInlineArithmetic(const IrCall& call) {
    // The carry's updates and reads, which the generated code writes as compares and shifts
    // of their operands, move XER's carry and nothing else.
    static constexpr std::array<std::string_view, 4> kCarry = {"PPC_GetCarry", "PPC_UpdateCarryAdd", "PPC_UpdateCarrySub",
                                                               "PPC_UpdateCarryShiftRight"};
    // The condition register's own moves (cror after fcmpu for a <= test, mcrf), bit and
    // field operations on the CR value alone.
    static constexpr std::array<std::string_view, 2> kCr = {"PPC_CrLogical", "PPC_Mcrf"};
    return InlineCallSpecs::FindScalar(call.Target()) != nullptr || InlineCallSpecs::FindPaired(call.Target()) != nullptr ||
           std::find(kCarry.begin(), kCarry.end(), call.Target()) != kCarry.end() ||
           std::find(kCr.begin(), kCr.end(), call.Target()) != kCr.end();
}

}  // namespace recomp
