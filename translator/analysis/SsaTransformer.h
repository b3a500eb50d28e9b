#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/IrCfg.h"
#include "analysis/NameTable.h"
#include "analysis/SsaResult.h"
#include "ir/IrFunction.h"

namespace recomp {

// Dominator sets of one graph as bit rows: bit d of row n is set when block d dominates
// block n. Rows are indexed like the graph's blocks (which carry labels and their index).
struct DominatorBits {
    size_t BlockCount = 0;
    size_t WordCount = 0;
    uint64_t LastWordMask = 0;
    std::vector<uint64_t> Rows;  // BlockCount rows of WordCount words

    const uint64_t* Row(size_t n) const noexcept { return Rows.data() + n * WordCount; }
    bool Dominates(size_t d, size_t n) const noexcept { return (Row(n)[d / 64] >> (d % 64)) & 1u; }
    // Word w of a row, with the bits past the last block cleared.
    uint64_t Word(size_t n, size_t w) const noexcept {
        return w + 1 == WordCount ? Row(n)[w] & LastWordMask : Row(n)[w];
    }
};

// Immediate dominator of every block by index; kNoBlock for none.
using ImmediateDominators = std::vector<IrCfg::BlockIndex>;
inline constexpr IrCfg::BlockIndex kNoBlock = UINT32_MAX;
// Dominance frontier of every block by index, each in the order blocks were added. The
// frontiers of all blocks share one list: block b's is Blocks[Start[b]] up to
// Blocks[Start[b + 1]].
struct DominanceFrontier {
    std::vector<uint32_t> Start;
    std::vector<IrCfg::BlockIndex> Blocks;

    size_t BlockCount() const noexcept { return Start.empty() ? 0 : Start.size() - 1; }
    IrCfg::IndexList Of(size_t block) const noexcept {
        return {Blocks.data() + Start[block], Start[block + 1] - Start[block]};
    }
};
// The phis placed at the head of every block, by block index, as ids into Names: the names
// the function's instructions define, without their version suffix, compared without regard
// to case and spelled as first defined. Renaming goes on numbering names in the same table.
struct PhiPlacement {
    std::unique_ptr<NameTable<true>> Names;
    // Block b's phis are Ids[Start[b]] up to Ids[Start[b + 1]].
    std::vector<uint32_t> Start;
    std::vector<uint32_t> Ids;

    std::span<const uint32_t> Of(size_t block) const noexcept {
        return {Ids.data() + Start[block], Start[block + 1] - Start[block]};
    }
    std::string_view Name(uint32_t id) const noexcept { return Names->Name(id); }
};

// Classic SSA construction over dominance frontiers. Stateless: each step is a pure
// function of its arguments, and Convert chains them.
class SsaTransformer {
public:
    // Fails for a function without blocks, labels equal ignoring case, or an entry label
    // that names no block.
    SsaResult Convert(const IrFunction& function) const;

    DominatorBits ComputeDominators(const IrCfg& cfg) const;
    ImmediateDominators ComputeImmediateDominators(const DominatorBits& dominators) const;
    DominanceFrontier ComputeDominanceFrontier(const IrCfg& cfg, const DominatorBits& dominators,
                                               const ImmediateDominators& idoms) const;
    // The phis each block needs, by block index, in the order they head the block.
    PhiPlacement PlacePhis(const IrFunction& function, const DominanceFrontier& frontier) const;
    // The function renamed, with the placed phis in front of each block's own instructions
    // (the function is not copied with its phis first, since renaming replaces every
    // instruction anyway).
    IrFunction RenameToSsa(const IrFunction& function, PhiPlacement phis, const IrCfg& cfg,
                           const ImmediateDominators& idoms) const;

    // "addr_..._loc": an address temporary that lives within one block and needs no phi.
    static bool IsBlockLocalTemp(std::string_view name) noexcept;
};

}  // namespace recomp
