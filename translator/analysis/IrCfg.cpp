/*
 * Derives the edges of a function's blocks from their last instructions and answers questions
 * about them by block number or by label. Build interns the labels so that a label's id is its
 * block's position, then appends the successors of block after block to one flat list, with start
 * offsets marking where a block's share begins. The constructor takes those two arrays and turns
 * them round into the predecessor arrays with a counting sort. Queries by label first translate
 * the label to its number and then read the same arrays.
 */
#include "analysis/IrCfg.h"

#include <algorithm>
#include <utility>

#include "core/TranslatorError.h"
#include "ir/IrInstructions.h"

namespace recomp {

namespace {

// Stands in for a missing block list, so that a graph's blocks_ is never null and a function
// without blocks gives a graph of zero blocks.
const IrBasicBlockList& EmptyBlocks() {
    static const IrBasicBlockList empty = std::make_shared<const std::vector<IrBasicBlock>>();
    return empty;
}

}  // namespace

std::shared_ptr<const IrCfg> IrCfg::Build(const IrFunction& function) {
    IrBasicBlockList blocks = function.Blocks() ? function.Blocks() : EmptyBlocks();
    const size_t count = blocks->size();
    // The table's views point into `blocks`, which the graph keeps alive.
    auto index = std::make_unique<IrCfg::LabelIndex>(count);
    for (size_t i = 0; i < count; ++i) {
        const std::string& label = (*blocks)[i].Label();
        // A new label gets the next id, which is i as long as no label has come twice. With "A",
        // "B", "a" the third call gives 0 instead of 2, and the build fails.
        if (index->InternStatic(label) != i)
            throw TranslatorError(ErrorKind::InvalidArgument,
                                  "A block with the label '" + label + "' has already been added.", "blocks");
    }

    auto find = [&index](const std::string& label) -> std::optional<BlockIndex> {
        BlockIndex id = index->Find(label);
        if (id == IrCfg::LabelIndex::kNone) return std::nullopt;
        return id;
    };

    // Most blocks end in a branch or fall through: about two edges each.
    std::vector<BlockIndex> out;
    out.reserve(2 * count);
    // One entry more than there are blocks, so that a range's end is the next entry. Blocks with
    // two, zero and one edges give 0, 2, 2, 3.
    std::vector<uint32_t> start(count + 1, 0);
    for (size_t i = 0; i < count; ++i) {
        start[i] = static_cast<uint32_t>(out.size());
        const IrInstructionList& instructions = (*blocks)[i].Instructions();
        // An empty block gets no edge, not even to the block after it; its start is already set,
        // so its range is simply empty.
        if (!instructions || instructions->empty()) continue;
        const IrInstruction& last = *instructions->back();
        // A label that names no block (the conditional-return label "return" among them)
        // gives no edge.
        auto add = [&](const std::string& label) {
            if (auto target = find(label)) out.push_back(*target);
        };
        switch (last.KindId()) {
            case IrKind::Branch: {
                const auto* branch = last.As<IrBranch>();
                // The two labels are not compared, so a branch with the same target both ways
                // gives two equal edges, and the target lists this block twice among its
                // predecessors.
                add(branch->TrueLabel());
                add(branch->FalseLabel());
                break;
            }
            case IrKind::Jump: add(last.As<IrJump>()->TargetLabel()); break;
            case IrKind::JumpTable: {
                const IrJumpTableCaseList& cases = last.As<IrJumpTable>()->Cases();
                if (!cases) break;
                const auto first = static_cast<std::ptrdiff_t>(start[i]);
                for (const IrJumpTableCase& c : *cases) {
                    auto target = find(c.TargetLabel());
                    // The search begins at this block's own first edge: repeated cases collapse
                    // into one edge in first-seen order, while equal targets of earlier blocks do
                    // not count.
                    if (target && std::find(out.begin() + first, out.end(), *target) == out.end()) out.push_back(*target);
                }
                break;
            }
            case IrKind::IndirectJump:
            case IrKind::Return:
            case IrKind::Undefined: break;
            default:
                // Any other last instruction, a call included, runs on into the next block; the
                // last block has nowhere to go and gets no edge.
                if (i + 1 < count) out.push_back(static_cast<BlockIndex>(i + 1));
                break;
        }
    }
    start[count] = static_cast<uint32_t>(out.size());
    return std::make_shared<const IrCfg>(std::move(blocks), std::move(index), function.EntryLabel(), std::move(out),
                                         std::move(start));
}

// The predecessor arrays take their sizes from successors_ and successorStart_, so those two
// members must stay declared before them.
IrCfg::IrCfg(IrBasicBlockList blocks, std::unique_ptr<LabelIndex> index, std::string entryLabel,
             std::vector<BlockIndex> successors, std::vector<uint32_t> successorStart)
    : blocks_(std::move(blocks)),
      index_(std::move(index)),
      entryLabel_(std::move(entryLabel)),
      successors_(std::move(successors)),
      successorStart_(std::move(successorStart)),
      predecessors_(successors_.size()),
      predecessorStart_(successorStart_.size(), 0) {
    const size_t count = BlockCount();
    // Counts go one slot past the target, so that the running sum below turns them into start
    // offsets. Edges 0->1, 0->2 and 1->2 count as 0, 0, 1, 2 and sum to 0, 0, 1, 3: block 2's
    // predecessors lie at 1 and 2.
    for (BlockIndex to : successors_) ++predecessorStart_[to + 1];
    for (size_t k = 0; k < count; ++k) predecessorStart_[k + 1] += predecessorStart_[k];
    // Walking sources in block order lists each block's predecessors in function order.
    std::vector<uint32_t> next(predecessorStart_.begin(), predecessorStart_.end() - 1);
    for (size_t from = 0; from < count; ++from)
        for (BlockIndex to : SuccessorIndices(static_cast<BlockIndex>(from)))
            predecessors_[next[to]++] = static_cast<BlockIndex>(from);
}

std::optional<IrCfg::BlockIndex> IrCfg::IndexOf(std::string_view label) const {
    BlockIndex id = index_->Find(label);
    if (id == LabelIndex::kNone) return std::nullopt;
    return id;
}

// The pointer leads into the block list and is valid as long as that list is held.
const IrBasicBlock* IrCfg::FindBlock(std::string_view label) const {
    auto index = IndexOf(label);
    return index ? &Block(*index) : nullptr;
}

std::vector<std::string> IrCfg::Labels(IndexList indices) const {
    std::vector<std::string> labels;
    labels.reserve(indices.size());
    for (BlockIndex index : indices) labels.push_back(Label(index));
    return labels;
}

std::vector<std::string> IrCfg::Successors(std::string_view label) const {
    auto index = IndexOf(label);
    return index ? Labels(SuccessorIndices(*index)) : std::vector<std::string>{};
}

std::vector<std::string> IrCfg::Predecessors(std::string_view label) const {
    auto index = IndexOf(label);
    return index ? Labels(PredecessorIndices(*index)) : std::vector<std::string>{};
}

}  // namespace recomp
