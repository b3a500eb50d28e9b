/*
 * Holds a guest address as a base name and a signed offset, and exposes both to the shared record
 * base through its type name, field names and Fields().
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ir/IrRecordText.h"

namespace recomp {

// A guest memory address: the value named Base plus a signed byte offset.
class IrAddress : public ir_detail::IrRecord<IrAddress> {
public:
    static constexpr std::string_view kTypeName = "IrAddress";
    // Listed in the same order as the values in Fields(); change both together.
    static constexpr std::array<std::string_view, 2> kFieldNames = {"Base", "Offset"};

    template <ir_detail::IrFieldText Base = std::string>
    IrAddress(Base&& base, int32_t offset) : base_(std::forward<Base>(base)), offset_(offset) {}

    const std::string& Base() const noexcept { return base_; }
    int32_t Offset() const noexcept { return offset_; }

    // Ties references to the members, so the result mustn't outlive this object.
    auto Fields() const noexcept { return std::tie(base_, offset_); }
    bool operator==(const IrAddress&) const = default;

private:
    std::string base_;
    int32_t offset_;
};

}  // namespace recomp

// Lets addresses serve as keys in unordered containers.
template <>
struct std::hash<recomp::IrAddress> {
    size_t operator()(const recomp::IrAddress& value) const noexcept { return value.Hash(); }
};
