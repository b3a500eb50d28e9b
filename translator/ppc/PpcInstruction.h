#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ppc/PpcOperand.h"

namespace recomp {

// The operands of one instruction in assembler order. No PowerPC form has more than
// five, so they live inline, and only the slots in use are ever written or copied:
// decoding allocates nothing and clears nothing.
class PpcOperandList {
public:
    static constexpr size_t kCapacity = 5;

    PpcOperandList() noexcept {}
    PpcOperandList(std::initializer_list<PpcOperand> operands) noexcept;
    // A fixed-size copy (a few vector moves) beats copying only the used slots through a
    // variable-length memcpy; unused slots are plain bytes, so copying them is harmless.
    PpcOperandList(const PpcOperandList& other) noexcept : count_(other.count_) {
        std::memcpy(static_cast<void*>(slots_), other.slots_, sizeof(slots_));
    }
    PpcOperandList& operator=(const PpcOperandList& other) noexcept {
        if (this != &other) {
            count_ = other.count_;
            std::memcpy(static_cast<void*>(slots_), other.slots_, sizeof(slots_));
        }
        return *this;
    }

    size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    const PpcOperand& operator[](size_t index) const noexcept { return begin()[index]; }
    const PpcOperand* begin() const noexcept { return std::launder(reinterpret_cast<const PpcOperand*>(slots_)); }
    const PpcOperand* end() const noexcept { return begin() + count_; }
    // Null when index is past the end, so pattern matchers need no separate size test.
    const PpcOperand* At(size_t index) const noexcept { return index < count_ ? begin() + index : nullptr; }

    void push_back(const PpcOperand& operand) noexcept {
        ::new (static_cast<void*>(slots_ + count_ * sizeof(PpcOperand))) PpcOperand(operand);
        ++count_;
    }

private:
    static_assert(std::is_trivially_copyable_v<PpcOperand> && std::is_trivially_destructible_v<PpcOperand>);
    alignas(PpcOperand) unsigned char slots_[kCapacity * sizeof(PpcOperand)];
    uint8_t count_ = 0;
};

// Branch targets: at most one for a decoded branch (held inline), or the shared case
// list of a recognised jump table.
class PpcBranchTargets {
public:
    PpcBranchTargets() = default;
    explicit PpcBranchTargets(uint32_t target) : single_(target), hasSingle_(true) {}
    explicit PpcBranchTargets(std::shared_ptr<const std::vector<uint32_t>> targets) : list_(std::move(targets)) {}

    std::span<const uint32_t> Span() const noexcept {
        if (list_) return {list_->data(), list_->size()};
        return {&single_, hasSingle_ ? size_t{1} : size_t{0}};
    }

private:
    std::shared_ptr<const std::vector<uint32_t>> list_;
    uint32_t single_ = 0;
    bool hasSingle_ = false;
};

// One decoded guest instruction. Immutable once built; instructions compare by identity
// (the object's address), which is why there is deliberately no operator==.
class PpcInstruction {
public:
    PpcInstruction(uint32_t address, uint32_t word, std::string_view mnemonic, const PpcOperandList& operands,
                   PpcBranchTargets branchTargets, bool isIndirectExit, bool isLinkBranch, bool isConditional)
        : address_(address),
          word_(word),
          mnemonic_(mnemonic),
          operands_(operands),
          branchTargets_(std::move(branchTargets)),
          isIndirectExit_(isIndirectExit),
          isLinkBranch_(isLinkBranch),
          isConditional_(isConditional) {}

    uint32_t Address() const noexcept { return address_; }
    uint32_t Word() const noexcept { return word_; }
    // Lower case; a view into process-wide static storage, valid for the whole run.
    std::string_view Mnemonic() const noexcept { return mnemonic_; }
    const PpcOperandList& Operands() const noexcept { return operands_; }
    std::span<const uint32_t> BranchTargets() const noexcept { return branchTargets_.Span(); }
    bool IsIndirectExit() const noexcept { return isIndirectExit_; }
    bool IsLinkBranch() const noexcept { return isLinkBranch_; }
    bool IsConditional() const noexcept { return isConditional_; }

    // Address + 4; an arithmetic-overflow error for an instruction at 0xFFFFFFFC.
    uint32_t EndAddress() const;
    // Operand texts joined by ", "; empty without operands.
    std::string OperandText() const;
    void AppendOperandText(std::string& out) const;
    bool IsUnconditionalBranch() const noexcept {
        return !BranchTargets().empty() && !isIndirectExit_ && !isLinkBranch_ && !isConditional_;
    }
    // "0x80000000: addi r3, r3, 16", or "0x80000000: blr" without operands.
    std::string ToString() const;

    // The same instruction dispatching to the cases of a recognised jump table: the
    // targets replace the (empty) decoded ones and the indirect exit is cleared.
    PpcInstruction WithJumpTable(std::shared_ptr<const std::vector<uint32_t>> targets) const;

private:
    // The decoder fills a fresh instruction in place rather than copying one together.
    friend class PpcDecoder;
    PpcInstruction(uint32_t address, uint32_t word) noexcept : address_(address), word_(word) {}

    uint32_t address_;
    uint32_t word_;
    std::string_view mnemonic_;
    PpcOperandList operands_;
    PpcBranchTargets branchTargets_;
    bool isIndirectExit_ = false;
    bool isLinkBranch_ = false;
    bool isConditional_ = false;
};

// A function's instructions in ascending address order, shared read-only.
using PpcInstructionList = std::shared_ptr<const std::vector<PpcInstruction>>;

}  // namespace recomp
