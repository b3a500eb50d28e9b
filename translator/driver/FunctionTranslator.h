#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analysis/BasicBlockBuilder.h"
#include "driver/FunctionTranslationResult.h"
#include "driver/TranslationMetrics.h"
#include "driver/TranslationOptions.h"
#include "guest/ProgramImage.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ppc/BoundaryProbeLog.h"
#include "ppc/KnownFunctionEntries.h"
#include "ppc/PpcInstruction.h"

namespace recomp {

// The per-function pipeline of the translator. The members here assemble a function's
// linear IR from its lifted instructions: block labels, trace records, and the blocks
// for labels the lifter names but no guest instruction defines.
class FunctionTranslator {
public:
    using LabelSet = std::unordered_set<std::string>;
    // The linear IR reads its settings from the translation options; the older name stays
    // for callers written before the options existed.
    using LinearIrOptions = TranslationOptions;

    struct LinearIr {
        // Absent only for a probe whose disassembly budget ran out.
        std::optional<IrFunction> Function;
        PpcInstructionList Instructions;
        GuestBlockList Blocks;
    };

    explicit FunctionTranslator(std::shared_ptr<const ProgramImage> image) : image_(std::move(image)) {}

    // Disassembles, splits into blocks and lifts the function at `entry`, and assembles its
    // linear IR: one block per guest block, each instruction's IR with its trace, explicit
    // jumps into known functions that a block falls into, a block for every label the
    // lifted code names but no guest block defines, and a shared "return" block. In probe
    // mode an exhausted budget yields no function instead of an error. Every branch and
    // jump label of the result names one of its blocks (or "return" when that block exists).
    // Reads the name, budgets, unsupported-instruction policy and known entries of the
    // options; with `metrics`, records the counts and times of disassembly, blocks and lifting.
    LinearIr BuildLinearIr(uint32_t entry, const TranslationOptions& options, BoundaryProbeLog* probeLog = nullptr,
                           bool probe = false, TranslationMetrics* metrics = nullptr) const;

    // A broken-invariant error naming the label when a branch or jump of the function
    // leads to no block of it: later stages would silently lose that edge.
    static void CheckBranchLabels(const IrFunction& function);

    // "0x" + eight upper-case hex digits: the label of the block starting at address.
    static std::string LabelFor(uint32_t address);

    // The trace record of one guest instruction: its address, "<mnemonic> <operands>"
    // (no blank without operands) and "0x" + the word in eight upper-case hex digits.
    static std::shared_ptr<const IrTracePpc> CreateTrace(const PpcInstruction& instruction);

    // Appends one guest instruction's IR to a block with its trace placed before the first
    // control transfer or trap (branch, jump, return, indirect jump, jump table,
    // undefined), or after everything when there is none.
    static void AppendLoweredWithTrace(std::vector<IrInstructionPtr>& block, const IrInstructionList& ir,
                                       const IrInstructionPtr& trace);

    // The block for a label that names no block of the function, labelled exactly as given:
    // a conditional branch through ctr, a conditional call through ctr or lr, the taken or
    // not-taken path of a conditional call, or a guest address outside the function (a
    // tail call). None for any other label. `existingLabels` are the function's block labels.
    static std::optional<IrBasicBlock> TryBuildSyntheticBlock(std::string_view label, const LabelSet& existingLabels);

    // "<prefix>A_B" (prefix in any case, empty pieces between "_" dropped) with A and B
    // hexadecimal addresses; none when the label has another shape.
    static std::optional<std::pair<uint32_t, uint32_t>> TryParseCallLabel(std::string_view label,
                                                                          std::string_view prefix);
    static std::optional<std::pair<uint32_t, uint32_t>> TryParseLinkBranchLabel(std::string_view label,
                                                                                std::string_view prefix);

private:
    std::shared_ptr<const ProgramImage> image_;
};

}  // namespace recomp
