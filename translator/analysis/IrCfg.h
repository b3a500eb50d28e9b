#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/NameTable.h"
#include "ir/IrFunction.h"

namespace recomp {

// The control-flow graph of one IR function, derived from each block's last instruction.
// Built once and never changed; it has reference identity (held as a shared pointer) and
// keeps the function's own block list, so building it copies no instructions. Blocks are
// numbered in the function's order; labels are looked up without regard to case, and every
// label an edge list yields is spelled as the block itself spells it. The edges of all
// blocks share one list each way, so a graph costs the same few allocations however many
// blocks it has.
class IrCfg {
public:
    using BlockIndex = uint32_t;
    // A view into the graph, valid while the graph lives.
    using IndexList = std::span<const BlockIndex>;

    // Fails with an invalid-argument error when two labels are equal ignoring case.
    static std::shared_ptr<const IrCfg> Build(const IrFunction& function);

    using LabelIndex = NameTable<true>;

    // Block b's successors are successors[successorStart[b]] up to successorStart[b + 1];
    // successorStart has one entry more than there are blocks.
    IrCfg(IrBasicBlockList blocks, std::unique_ptr<LabelIndex> index, std::string entryLabel,
          std::vector<BlockIndex> successors, std::vector<uint32_t> successorStart);
    IrCfg(const IrCfg&) = delete;
    IrCfg& operator=(const IrCfg&) = delete;

    const IrBasicBlockList& Blocks() const noexcept { return blocks_; }
    size_t BlockCount() const noexcept { return successorStart_.size() - 1; }
    const IrBasicBlock& Block(BlockIndex index) const noexcept { return (*blocks_)[index]; }
    const std::string& Label(BlockIndex index) const noexcept { return (*blocks_)[index].Label(); }
    const std::string& EntryLabel() const noexcept { return entryLabel_; }

    // The block with that label, ignoring case; absent when there is none.
    std::optional<BlockIndex> IndexOf(std::string_view label) const;
    const IrBasicBlock* FindBlock(std::string_view label) const;

    IndexList SuccessorIndices(BlockIndex index) const noexcept {
        return {successors_.data() + successorStart_[index], successorStart_[index + 1] - successorStart_[index]};
    }
    IndexList PredecessorIndices(BlockIndex index) const noexcept {
        return {predecessors_.data() + predecessorStart_[index], predecessorStart_[index + 1] - predecessorStart_[index]};
    }

    // Edge lists by label; empty for a label that names no block.
    std::vector<std::string> Successors(std::string_view label) const;
    std::vector<std::string> Predecessors(std::string_view label) const;

private:
    std::vector<std::string> Labels(IndexList indices) const;

    IrBasicBlockList blocks_;
    std::unique_ptr<LabelIndex> index_;  // over the labels of blocks_: ids are block indices
    std::string entryLabel_;
    std::vector<BlockIndex> successors_;
    std::vector<uint32_t> successorStart_;
    std::vector<BlockIndex> predecessors_;
    std::vector<uint32_t> predecessorStart_;
};

using IrCfgPtr = std::shared_ptr<const IrCfg>;

}  // namespace recomp
