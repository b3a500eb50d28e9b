#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ir/IrBasicBlock.h"
#include "ir/IrInstructions.h"
#include "ppc/PpcInstruction.h"

namespace recomp {

// The per-function pipeline of the translator. The members here assemble a function's
// linear IR from its lifted instructions: block labels, trace records, and the blocks
// for labels the lifter names but no guest instruction defines.
class FunctionTranslator {
public:
    using LabelSet = std::unordered_set<std::string>;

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
};

}  // namespace recomp
