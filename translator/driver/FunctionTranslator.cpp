#include "driver/FunctionTranslator.h"

#include <fmt/format.h>

#include "core/Text.h"
#include "ir/GuestTargetParser.h"
#include "lift/PpcLifter.h"

namespace recomp {

namespace {

constexpr std::string_view kIndirectCtrPrefix = "indirect_ctr_";
constexpr std::string_view kCallCtrPrefix = "call_ctr_";
constexpr std::string_view kCallLrPrefix = "call_lr_";
constexpr std::string_view kLinkBranchPrefix = "link_branch_";

// A return address as the lifter writes constants: 32 bits widened with their sign.
IrValue AddressConstant(uint32_t address) { return IrValue::Imm(static_cast<int32_t>(address)); }

bool IsControlTransferOrTrap(const IrInstruction& instruction) noexcept {
    switch (instruction.KindId()) {
        case IrKind::Branch:
        case IrKind::Jump:
        case IrKind::Return:
        case IrKind::IndirectJump:
        case IrKind::JumpTable:
        case IrKind::Undefined: return true;
        default: return false;
    }
}

class BlockWriter {
public:
    template <typename T, typename... Args>
    BlockWriter& Add(Args&&... args) {
        instructions_.push_back(std::make_shared<const T>(std::forward<Args>(args)...));
        return *this;
    }
    IrBasicBlock Build(std::string_view label) {
        return IrBasicBlock(std::string(label),
                            std::make_shared<const std::vector<IrInstructionPtr>>(std::move(instructions_)));
    }

private:
    std::vector<IrInstructionPtr> instructions_;
};

std::optional<std::pair<uint32_t, uint32_t>> ParseTwoAddressLabel(std::string_view label, std::string_view prefix) {
    if (!StartsWithIgnoreCase(label, prefix)) return std::nullopt;
    std::string_view rest = label.substr(prefix.size());
    std::string_view pieces[2];
    size_t found = 0;
    while (found < 2 && !rest.empty()) {
        size_t end = rest.find('_');
        std::string_view piece = rest.substr(0, end);
        if (!piece.empty()) pieces[found++] = piece;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    uint32_t first = 0;
    uint32_t second = 0;
    if (found < 2 || !GuestTargetParser::TryParseHexAddress(pieces[0], first) ||
        !GuestTargetParser::TryParseHexAddress(pieces[1], second))
        return std::nullopt;
    return std::pair{first, second};
}

}  // namespace

std::string FunctionTranslator::LabelFor(uint32_t address) { return FormatAddress(address); }

std::shared_ptr<const IrTracePpc> FunctionTranslator::CreateTrace(const PpcInstruction& instruction) {
    std::string disassembly(instruction.Mnemonic());
    std::string operands = instruction.OperandText();
    if (!IsBlank(operands)) {
        disassembly += ' ';
        disassembly += operands;
    }
    return std::make_shared<const IrTracePpc>(instruction.Address(), std::move(disassembly),
                                              FormatAddress(instruction.Word()));
}

void FunctionTranslator::AppendLoweredWithTrace(std::vector<IrInstructionPtr>& block, const IrInstructionList& ir,
                                                const IrInstructionPtr& trace) {
    size_t count = ir ? ir->size() : 0;
    size_t split = 0;
    while (split < count && !IsControlTransferOrTrap(*(*ir)[split])) ++split;
    for (size_t i = 0; i < split; ++i) block.push_back((*ir)[i]);
    block.push_back(trace);
    for (size_t i = split; i < count; ++i) block.push_back((*ir)[i]);
}

std::optional<std::pair<uint32_t, uint32_t>> FunctionTranslator::TryParseCallLabel(std::string_view label,
                                                                                   std::string_view prefix) {
    return ParseTwoAddressLabel(label, prefix);
}

std::optional<std::pair<uint32_t, uint32_t>> FunctionTranslator::TryParseLinkBranchLabel(std::string_view label,
                                                                                         std::string_view prefix) {
    return ParseTwoAddressLabel(label, prefix);
}

std::optional<IrBasicBlock> FunctionTranslator::TryBuildSyntheticBlock(std::string_view label,
                                                                       const LabelSet& existingLabels) {
    const IrValueList& arguments = PpcLifter::AbiCallArguments();
    BlockWriter block;

    if (StartsWithIgnoreCase(label, kIndirectCtrPrefix))
        return block.Add<IrIndirectJump>(IrValue::Register("ctr")).Build(label);

    if (auto call = TryParseCallLabel(label, kCallCtrPrefix)) {
        auto [branch, returnAddress] = *call;
        (void)branch;
        return block.Add<IrAssign>("lr", AddressConstant(returnAddress))
            .Add<IrIndirectCall>("", IrValue::Register("ctr"), arguments)
            .Add<IrJump>(LabelFor(returnAddress))
            .Build(label);
    }

    if (auto call = TryParseCallLabel(label, kCallLrPrefix)) {
        auto [branch, returnAddress] = *call;
        // The call goes where lr pointed before it receives the return address.
        std::string oldLr = fmt::format("addr_bclrl_{}_loc", Hex8(branch));
        return block.Add<IrAssign>(oldLr, IrValue::Register("lr"))
            .Add<IrAssign>("lr", AddressConstant(returnAddress))
            .Add<IrIndirectCall>("", IrValue::Register(oldLr), arguments)
            .Add<IrJump>(LabelFor(returnAddress))
            .Build(label);
    }

    if (auto link = TryParseLinkBranchLabel(label, kLinkBranchPrefix)) {
        auto [returnAddress, target] = *link;
        block.Add<IrAssign>("lr", AddressConstant(returnAddress));
        // A conditional call to another function: jumping to its label would leave the
        // function through a block that does not exist, so it is called and the path
        // continues after the call, as the guest does when the callee returns.
        std::string targetLabel = LabelFor(target);
        if (target != returnAddress && !existingLabels.contains(targetLabel)) {
            block.Add<IrCall>("", std::move(targetLabel), arguments);
            targetLabel = LabelFor(returnAddress);
        }
        return block.Add<IrJump>(std::move(targetLabel)).Build(label);
    }

    uint32_t target = 0;
    if (GuestTargetParser::TryParseHexAddress(label, target))
        return block.Add<IrCall>("", LabelFor(target), arguments).Add<IrReturn>(std::nullopt).Build(label);

    return std::nullopt;
}

}  // namespace recomp
