#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ir/IrBasicBlock.h"
#include "ir/IrRecordText.h"

namespace recomp {

using IrBasicBlockList = std::shared_ptr<const std::vector<IrBasicBlock>>;

// A named function: its blocks and the label of its entry block. Blocks are compared by
// identity of the list, so two separately built functions are never equal.
class IrFunction : public ir_detail::IrRecord<IrFunction> {
public:
    static constexpr std::string_view kTypeName = "IrFunction";
    static constexpr std::array<std::string_view, 3> kFieldNames = {"Name", "EntryLabel", "Blocks"};

    IrFunction(std::string name, std::string entryLabel, IrBasicBlockList blocks)
        : name_(std::move(name)), entryLabel_(std::move(entryLabel)), blocks_(std::move(blocks)) {}

    const std::string& Name() const noexcept { return name_; }
    const std::string& EntryLabel() const noexcept { return entryLabel_; }
    const IrBasicBlockList& Blocks() const noexcept { return blocks_; }

    auto Fields() const noexcept { return std::tie(name_, entryLabel_, blocks_); }
    bool operator==(const IrFunction&) const = default;

private:
    std::string name_;
    std::string entryLabel_;
    IrBasicBlockList blocks_;
};

}  // namespace recomp
