#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ir/IrName.h"
#include "ir/IrRecordText.h"

namespace recomp {

// An IR operand: a named register or temporary ("register"), or a 64-bit constant ("const").
// Kind is an open word: stages copy values field by field and nothing checks it. The words
// are few (the lifter makes the two above; only stored IR and tests bring others), so each
// is kept once for the process and a value holds a pointer to it: copying a value does not
// copy its kind, and the two usual kinds are told apart without comparing text.
class IrValue : public ir_detail::IrRecord<IrValue> {
public:
    static constexpr std::string_view kTypeName = "IrValue";
    static constexpr std::array<std::string_view, 3> kFieldNames = {"Kind", "RegisterName", "Constant"};

    static constexpr const char* kRegisterKind = "register";
    static constexpr const char* kConstKind = "const";

    IrValue(std::string_view kind, std::optional<std::string> registerName, std::optional<int64_t> constant)
        : kind_(KindWord(kind)), registerName_(NameOf(registerName)), constant_(constant) {}

    // The name is not checked: an empty name is kept as given.
    static IrValue Register(std::string_view name) { return IrValue(&RegisterWord(), IrName(name), std::nullopt); }
    static IrValue Imm(int64_t value) { return IrValue(&ConstWord(), IrName(), value); }

    const std::string& Kind() const noexcept { return *kind_; }
    // Kind() == kRegisterKind / kConstKind, without comparing text.
    bool IsRegisterKind() const noexcept { return kind_ == &RegisterWord(); }
    bool IsConstKind() const noexcept { return kind_ == &ConstWord(); }
    // The register name as a view, empty for a value that has none and for an empty name;
    // HasName() tells the two apart where the record's form matters.
    std::string_view Name() const noexcept { return registerName_.View(); }
    bool HasName() const noexcept { return registerName_.HasValue(); }
    const std::optional<int64_t>& Constant() const noexcept { return constant_; }

    // The same value under another register name (SSA renaming). The name is copied once,
    // straight into the new value: renaming makes one of these for most operands.
    IrValue WithRegisterName(std::string_view name) const { return IrValue(kind_, IrName(name), constant_); }

    auto Fields() const noexcept { return std::tie(*kind_, registerName_, constant_); }
    // Every word is kept once, so equal kinds are the same pointer.
    bool operator==(const IrValue& other) const noexcept {
        return kind_ == other.kind_ && registerName_ == other.registerName_ && constant_ == other.constant_;
    }

private:
    IrValue(const std::string* kind, IrName registerName, std::optional<int64_t> constant)
        : kind_(kind), registerName_(std::move(registerName)), constant_(constant) {}
    static IrName NameOf(const std::optional<std::string>& name) { return name ? IrName(*name) : IrName(); }

    // Made on first use, so values built during static initialisation find them.
    static const std::string& RegisterWord() noexcept {
        static const std::string word(kRegisterKind);
        return word;
    }
    static const std::string& ConstWord() noexcept {
        static const std::string word(kConstKind);
        return word;
    }
    // The process's one copy of the word.
    static const std::string* KindWord(std::string_view kind);

    const std::string* kind_;
    IrName registerName_;
    std::optional<int64_t> constant_;
};

// Argument lists are compared by identity: the lifter hands every guest call one shared list.
using IrValueList = std::shared_ptr<const std::vector<IrValue>>;

}  // namespace recomp

template <>
struct std::hash<recomp::IrValue> {
    size_t operator()(const recomp::IrValue& value) const noexcept { return value.Hash(); }
};
