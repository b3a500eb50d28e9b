#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ir/IrRecordText.h"

namespace recomp {

// One case of a jump table: the guest address of the case and its block label.
class IrJumpTableCase : public ir_detail::IrRecord<IrJumpTableCase> {
public:
    static constexpr std::string_view kTypeName = "IrJumpTableCase";
    static constexpr std::array<std::string_view, 2> kFieldNames = {"TargetAddress", "TargetLabel"};

    IrJumpTableCase(uint32_t targetAddress, std::string targetLabel)
        : targetAddress_(targetAddress), targetLabel_(std::move(targetLabel)) {}

    uint32_t TargetAddress() const noexcept { return targetAddress_; }
    const std::string& TargetLabel() const noexcept { return targetLabel_; }

    auto Fields() const noexcept { return std::tie(targetAddress_, targetLabel_); }
    bool operator==(const IrJumpTableCase&) const = default;

private:
    uint32_t targetAddress_;
    std::string targetLabel_;
};

// Cases keep the order they were given in; the list is compared by identity.
using IrJumpTableCaseList = std::shared_ptr<const std::vector<IrJumpTableCase>>;

}  // namespace recomp
