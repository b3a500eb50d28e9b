#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace recomp {

// The name of a register or condition-register operand, as an id into the process's one
// table of such names: the decoder's (r0..r31, f0..f31, cr0..cr7, crb0..crb31) are fixed
// ids, any other text gets one when first named and keeps it for the run. An operand is
// thus a few bytes, copied without a pointer, and equal names are equal ids. The text is
// read back only where it is written out.
class PpcOperandName {
public:
    PpcOperandName() noexcept = default;  // ""
    template <typename T>
        requires(std::is_convertible_v<const T&, std::string_view> &&
                 !std::is_same_v<std::remove_cvref_t<T>, PpcOperandName>)
    PpcOperandName(const T& text) : id_(Intern(std::string_view(text))) {}

    static PpcOperandName Gpr(uint32_t n) noexcept { return PpcOperandName(kGprBase + n); }  // n < 32
    static PpcOperandName Fpr(uint32_t n) noexcept { return PpcOperandName(kFprBase + n); }  // n < 32
    static PpcOperandName CrField(uint32_t n) noexcept { return PpcOperandName(kCrFieldBase + n); }  // n < 8
    static PpcOperandName CrBit(uint32_t n) noexcept { return PpcOperandName(kCrBitBase + n); }  // n < 32

    // Valid for the whole run.
    std::string_view View() const noexcept;
    operator std::string_view() const noexcept { return View(); }

    friend bool operator==(const PpcOperandName& a, const PpcOperandName& b) noexcept { return a.id_ == b.id_; }
    template <typename T>
        requires(std::is_convertible_v<const T&, std::string_view> &&
                 !std::is_same_v<std::remove_cvref_t<T>, PpcOperandName>)
    friend bool operator==(const PpcOperandName& a, const T& b) noexcept {
        return a.View() == std::string_view(b);
    }

private:
    static constexpr uint32_t kGprBase = 1;
    static constexpr uint32_t kFprBase = kGprBase + 32;
    static constexpr uint32_t kCrFieldBase = kFprBase + 32;
    static constexpr uint32_t kCrBitBase = kCrFieldBase + 8;
    static constexpr uint32_t kFixedCount = kCrBitBase + 32;

    explicit PpcOperandName(uint32_t id) noexcept : id_(id) {}
    static uint32_t Intern(std::string_view text);

    uint32_t id_ = 0;
};

// A general-purpose ("r0".."r31") or floating-point ("f0".."f31") register.
struct PpcRegisterOperand {
    PpcOperandName Name;
    int32_t Number = 0;

    bool operator==(const PpcRegisterOperand&) const = default;
    void AppendOperandText(std::string& out) const { out += Name; }
};

struct PpcImmediateOperand {
    int32_t Value = 0;
    bool PreferHex = false;

    bool operator==(const PpcImmediateOperand&) const = default;
    void AppendOperandText(std::string& out) const;
};

// d(rA): the offset always prints in hexadecimal, the base register by name.
struct PpcDisplacementOperand {
    int32_t Offset = 0;
    PpcOperandName BaseRegister;
    int32_t BaseRegisterNumber = 0;

    bool operator==(const PpcDisplacementOperand&) const = default;
    void AppendOperandText(std::string& out) const;
};

struct PpcBranchTargetOperand {
    uint32_t TargetAddress = 0;

    bool operator==(const PpcBranchTargetOperand&) const = default;
    void AppendOperandText(std::string& out) const;
};

// A condition-register field ("cr0".."cr7", BitIndex = 4 * field) or bit ("crb0".."crb31").
struct PpcConditionRegisterOperand {
    PpcOperandName Name;
    int32_t BitIndex = 0;

    bool operator==(const PpcConditionRegisterOperand&) const = default;
    void AppendOperandText(std::string& out) const { out += Name; }
};

// One operand of any of the five kinds. Equality compares the kind first, then the
// fields, so a register and a condition-register operand are never equal.
class PpcOperand {
public:
    using Storage = std::variant<PpcRegisterOperand, PpcImmediateOperand, PpcDisplacementOperand,
                                 PpcBranchTargetOperand, PpcConditionRegisterOperand>;

    PpcOperand() = default;
    PpcOperand(PpcRegisterOperand value) : value_(value) {}
    PpcOperand(PpcImmediateOperand value) : value_(value) {}
    PpcOperand(PpcDisplacementOperand value) : value_(value) {}
    PpcOperand(PpcBranchTargetOperand value) : value_(value) {}
    PpcOperand(PpcConditionRegisterOperand value) : value_(value) {}

    // The operand of kind T, or null when this operand is of another kind.
    template <typename T>
    const T* As() const noexcept {
        return std::get_if<T>(&value_);
    }
    template <typename T>
    bool Is() const noexcept {
        return std::holds_alternative<T>(value_);
    }
    const Storage& Value() const noexcept { return value_; }

    // The operand as a disassembly line shows it; the lifter parses this text back.
    std::string ToOperandString() const;
    void AppendOperandText(std::string& out) const;

    bool operator==(const PpcOperand&) const = default;

private:
    Storage value_;
};

// Diagnostic record text, e.g. PpcRegisterOperand { Name = r3, Number = 3 }.
std::string ToString(const PpcRegisterOperand& operand);
std::string ToString(const PpcImmediateOperand& operand);
std::string ToString(const PpcDisplacementOperand& operand);
std::string ToString(const PpcBranchTargetOperand& operand);
std::string ToString(const PpcConditionRegisterOperand& operand);
std::string ToString(const PpcOperand& operand);

}  // namespace recomp
