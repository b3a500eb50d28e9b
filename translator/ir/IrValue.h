#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ir/IrRecordText.h"

namespace recomp {

// An IR operand: a named register or temporary ("register"), or a 64-bit constant ("const").
// Kind is kept as text because stages copy values field by field and nothing checks it.
class IrValue : public ir_detail::IrRecord<IrValue> {
public:
    static constexpr std::string_view kTypeName = "IrValue";
    static constexpr std::array<std::string_view, 3> kFieldNames = {"Kind", "RegisterName", "Constant"};

    static constexpr const char* kRegisterKind = "register";
    static constexpr const char* kConstKind = "const";

    IrValue(std::string kind, std::optional<std::string> registerName, std::optional<int64_t> constant)
        : kind_(std::move(kind)), registerName_(std::move(registerName)), constant_(constant) {}

    // The name is not checked: an empty name is kept as given.
    static IrValue Register(std::string name) { return IrValue(kRegisterKind, std::move(name), std::nullopt); }
    static IrValue Imm(int64_t value) { return IrValue(kConstKind, std::nullopt, value); }

    const std::string& Kind() const noexcept { return kind_; }
    const std::optional<std::string>& RegisterName() const noexcept { return registerName_; }
    const std::optional<int64_t>& Constant() const noexcept { return constant_; }

    // The same value under another register name (SSA renaming).
    IrValue WithRegisterName(std::string name) const { return IrValue(kind_, std::move(name), constant_); }

    auto Fields() const noexcept { return std::tie(kind_, registerName_, constant_); }
    bool operator==(const IrValue&) const = default;

private:
    std::string kind_;
    std::optional<std::string> registerName_;
    std::optional<int64_t> constant_;
};

// Argument lists are compared by identity: the lifter hands every guest call one shared list.
using IrValueList = std::shared_ptr<const std::vector<IrValue>>;

}  // namespace recomp

template <>
struct std::hash<recomp::IrValue> {
    size_t operator()(const recomp::IrValue& value) const noexcept { return value.Hash(); }
};
