#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace recomp {

// Operand names are views into the decoder's process-wide name tables (or into string
// literals), so operands are small trivially copyable values that never allocate.

// A general-purpose ("r0".."r31") or floating-point ("f0".."f31") register.
struct PpcRegisterOperand {
    std::string_view Name;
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
    std::string_view BaseRegister;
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
    std::string_view Name;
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
