#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "ir/IrNode.h"
#include "ir/IrRecordText.h"

namespace recomp {

// A labelled run of instructions. Labels of guest addresses are "0x" and eight upper-case
// hex digits; equality compares labels exactly and the instruction list by identity.
class IrBasicBlock : public ir_detail::IrRecord<IrBasicBlock> {
public:
    static constexpr std::string_view kTypeName = "IrBasicBlock";
    static constexpr std::array<std::string_view, 2> kFieldNames = {"Label", "Instructions"};

    template <ir_detail::IrFieldText Label = std::string>
    IrBasicBlock(Label&& label, IrInstructionList instructions)
        : label_(std::forward<Label>(label)), instructions_(std::move(instructions)) {}

    const std::string& Label() const noexcept { return label_; }
    const IrInstructionList& Instructions() const noexcept { return instructions_; }

    auto Fields() const noexcept { return std::tie(label_, instructions_); }
    bool operator==(const IrBasicBlock&) const = default;

private:
    std::string label_;
    IrInstructionList instructions_;
};

}  // namespace recomp
