#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ir/IrAddress.h"
#include "ir/IrArena.h"
#include "ir/IrJumpTableCase.h"
#include "ir/IrNode.h"
#include "ir/IrValue.h"

// The sixteen front-end instruction kinds: what lifting, inlining, SSA and the canonical
// binary form carry. Constructors take every field in order and store it as given.
namespace recomp {

// Predecessor label -> incoming name, in the order the builder gave them. A function has
// about two phis for each block, so their lists come from the arena the phis are made in.
using IrPhiSource = std::pair<std::string, std::string>;
using IrPhiSourceList = std::vector<IrPhiSource, IrArena::ListAllocator<IrPhiSource>>;
using IrPhiSources = std::shared_ptr<const IrPhiSourceList>;

// Destination receives Value.
class IrAssign final : public IrInstructionRecord<IrAssign, IrKind::Assign> {
public:
    static constexpr std::array<std::string_view, 2> kFieldNames = {"Destination", "Value"};

    template <ir_detail::IrFieldText Destination = std::string>
    IrAssign(Destination&& destination, IrValue value)
        : destination_(std::forward<Destination>(destination)), value_(std::move(value)) {}

    const std::string& Destination() const noexcept { return destination_; }
    const IrValue& Value() const noexcept { return value_; }

    auto Fields() const noexcept { return std::tie(destination_, value_); }

private:
    std::string destination_;
    IrValue value_;
};

// Destination receives Left <Op> Right; Op is one of the words of IrBinaryOps.h.
class IrBinary final : public IrInstructionRecord<IrBinary, IrKind::Binary> {
public:
    static constexpr std::array<std::string_view, 4> kFieldNames = {"Destination", "Left", "Right", "Op"};

    template <ir_detail::IrFieldText Destination = std::string, ir_detail::IrFieldText Op = std::string>
    IrBinary(Destination&& destination, IrValue left, IrValue right, Op&& op)
        : destination_(std::forward<Destination>(destination)), left_(std::move(left)), right_(std::move(right)),
          op_(std::forward<Op>(op)) {}

    const std::string& Destination() const noexcept { return destination_; }
    const IrValue& Left() const noexcept { return left_; }
    const IrValue& Right() const noexcept { return right_; }
    const std::string& Op() const noexcept { return op_; }

    auto Fields() const noexcept { return std::tie(destination_, left_, right_, op_); }

private:
    std::string destination_;
    IrValue left_;
    IrValue right_;
    std::string op_;
};

// Destination receives the SizeBytes-byte guest value at Address.
class IrLoad final : public IrInstructionRecord<IrLoad, IrKind::Load> {
public:
    static constexpr std::array<std::string_view, 3> kFieldNames = {"Destination", "Address", "SizeBytes"};

    template <ir_detail::IrFieldText Destination = std::string>
    IrLoad(Destination&& destination, IrAddress address, int32_t sizeBytes)
        : destination_(std::forward<Destination>(destination)), address_(std::move(address)), sizeBytes_(sizeBytes) {}

    const std::string& Destination() const noexcept { return destination_; }
    const IrAddress& Address() const noexcept { return address_; }
    int32_t SizeBytes() const noexcept { return sizeBytes_; }

    auto Fields() const noexcept { return std::tie(destination_, address_, sizeBytes_); }

private:
    std::string destination_;
    IrAddress address_;
    int32_t sizeBytes_;
};

// Source is written as SizeBytes bytes to the guest address Address.
class IrStore final : public IrInstructionRecord<IrStore, IrKind::Store> {
public:
    static constexpr std::array<std::string_view, 3> kFieldNames = {"Address", "Source", "SizeBytes"};

    IrStore(IrAddress address, IrValue source, int32_t sizeBytes)
        : address_(std::move(address)), source_(std::move(source)), sizeBytes_(sizeBytes) {}

    const IrAddress& Address() const noexcept { return address_; }
    const IrValue& Source() const noexcept { return source_; }
    int32_t SizeBytes() const noexcept { return sizeBytes_; }

    auto Fields() const noexcept { return std::tie(address_, source_, sizeBytes_); }

private:
    IrAddress address_;
    IrValue source_;
    int32_t sizeBytes_;
};

// Calls the guest label or runtime helper Target; an empty Destination means no result.
class IrCall final : public IrInstructionRecord<IrCall, IrKind::Call> {
public:
    static constexpr std::array<std::string_view, 3> kFieldNames = {"Destination", "Target", "Arguments"};

    template <ir_detail::IrFieldText Destination = std::string, ir_detail::IrFieldText Target = std::string>
    IrCall(Destination&& destination, Target&& target, IrValueList arguments)
        : destination_(std::forward<Destination>(destination)), target_(std::forward<Target>(target)),
          arguments_(std::move(arguments)) {}

    const std::string& Destination() const noexcept { return destination_; }
    const std::string& Target() const noexcept { return target_; }
    const IrValueList& Arguments() const noexcept { return arguments_; }

    auto Fields() const noexcept { return std::tie(destination_, target_, arguments_); }

private:
    std::string destination_;
    std::string target_;
    IrValueList arguments_;
};

// Calls the guest address held in Target; otherwise as IrCall.
class IrIndirectCall final : public IrInstructionRecord<IrIndirectCall, IrKind::IndirectCall> {
public:
    static constexpr std::array<std::string_view, 3> kFieldNames = {"Destination", "Target", "Arguments"};

    template <ir_detail::IrFieldText Destination = std::string>
    IrIndirectCall(Destination&& destination, IrValue target, IrValueList arguments)
        : destination_(std::forward<Destination>(destination)), target_(std::move(target)),
          arguments_(std::move(arguments)) {}

    const std::string& Destination() const noexcept { return destination_; }
    const IrValue& Target() const noexcept { return target_; }
    const IrValueList& Arguments() const noexcept { return arguments_; }

    auto Fields() const noexcept { return std::tie(destination_, target_, arguments_); }

private:
    std::string destination_;
    IrValue target_;
    IrValueList arguments_;
};

// Condition-register field FieldIndex from comparing Left with Right (SO comes from xer).
class IrSetCrField final : public IrInstructionRecord<IrSetCrField, IrKind::SetCrField> {
public:
    static constexpr std::array<std::string_view, 4> kFieldNames = {"FieldIndex", "Left", "Right", "IsUnsigned"};

    IrSetCrField(int32_t fieldIndex, IrValue left, IrValue right, bool isUnsigned)
        : fieldIndex_(fieldIndex), left_(std::move(left)), right_(std::move(right)), isUnsigned_(isUnsigned) {}

    int32_t FieldIndex() const noexcept { return fieldIndex_; }
    const IrValue& Left() const noexcept { return left_; }
    const IrValue& Right() const noexcept { return right_; }
    bool IsUnsigned() const noexcept { return isUnsigned_; }

    auto Fields() const noexcept { return std::tie(fieldIndex_, left_, right_, isUnsigned_); }

private:
    int32_t fieldIndex_;
    IrValue left_;
    IrValue right_;
    bool isUnsigned_;
};

// Sources maps each predecessor label to the name flowing in from it, in insertion order.
class IrPhi final : public IrInstructionRecord<IrPhi, IrKind::Phi> {
public:
    static constexpr std::array<std::string_view, 2> kFieldNames = {"Destination", "Sources"};

    template <ir_detail::IrFieldText Destination = std::string>
    IrPhi(Destination&& destination, IrPhiSources sources)
        : destination_(std::forward<Destination>(destination)), sources_(std::move(sources)) {}

    const std::string& Destination() const noexcept { return destination_; }
    const IrPhiSources& Sources() const noexcept { return sources_; }

    auto Fields() const noexcept { return std::tie(destination_, sources_); }

private:
    std::string destination_;
    IrPhiSources sources_;
};

// Condition kind ("raw", "bc", "bdnz", "bdz" or a CR test); ConditionRegister is the register it
// reads, or the C++ boolean text of a "raw" branch. TrueLabel "return" returns from the function.
class IrBranch final : public IrInstructionRecord<IrBranch, IrKind::Branch> {
public:
    static constexpr std::array<std::string_view, 4> kFieldNames = {"Condition", "TrueLabel", "FalseLabel", "ConditionRegister"};

    template <ir_detail::IrFieldText Condition = std::string, ir_detail::IrFieldText TrueLabel = std::string,
              ir_detail::IrFieldText FalseLabel = std::string, ir_detail::IrFieldText ConditionRegister = std::string>
    IrBranch(Condition&& condition, TrueLabel&& trueLabel, FalseLabel&& falseLabel, ConditionRegister&& conditionRegister)
        : condition_(std::forward<Condition>(condition)), trueLabel_(std::forward<TrueLabel>(trueLabel)),
          falseLabel_(std::forward<FalseLabel>(falseLabel)),
          conditionRegister_(std::forward<ConditionRegister>(conditionRegister)) {}

    const std::string& Condition() const noexcept { return condition_; }
    const std::string& TrueLabel() const noexcept { return trueLabel_; }
    const std::string& FalseLabel() const noexcept { return falseLabel_; }
    const std::string& ConditionRegister() const noexcept { return conditionRegister_; }

    auto Fields() const noexcept { return std::tie(condition_, trueLabel_, falseLabel_, conditionRegister_); }

private:
    std::string condition_;
    std::string trueLabel_;
    std::string falseLabel_;
    std::string conditionRegister_;
};

// Unconditional transfer to the block TargetLabel.
class IrJump final : public IrInstructionRecord<IrJump, IrKind::Jump> {
public:
    static constexpr std::array<std::string_view, 1> kFieldNames = {"TargetLabel"};

    template <ir_detail::IrFieldText TargetLabel = std::string>
    explicit IrJump(TargetLabel&& targetLabel)
        : targetLabel_(std::forward<TargetLabel>(targetLabel)) {}

    const std::string& TargetLabel() const noexcept { return targetLabel_; }

    auto Fields() const noexcept { return std::tie(targetLabel_); }

private:
    std::string targetLabel_;
};

// Transfer to the guest address held in Target.
class IrIndirectJump final : public IrInstructionRecord<IrIndirectJump, IrKind::IndirectJump> {
public:
    static constexpr std::array<std::string_view, 1> kFieldNames = {"Target"};

    explicit IrIndirectJump(IrValue target)
        : target_(std::move(target)) {}

    const IrValue& Target() const noexcept { return target_; }

    auto Fields() const noexcept { return std::tie(target_); }

private:
    IrValue target_;
};

// Transfer to the case whose TargetAddress equals the guest address held in Selector.
class IrJumpTable final : public IrInstructionRecord<IrJumpTable, IrKind::JumpTable> {
public:
    static constexpr std::array<std::string_view, 2> kFieldNames = {"Selector", "Cases"};

    template <ir_detail::IrFieldText Selector = std::string>
    IrJumpTable(Selector&& selector, IrJumpTableCaseList cases)
        : selector_(std::forward<Selector>(selector)), cases_(std::move(cases)) {}

    const std::string& Selector() const noexcept { return selector_; }
    const IrJumpTableCaseList& Cases() const noexcept { return cases_; }

    auto Fields() const noexcept { return std::tie(selector_, cases_); }

private:
    std::string selector_;
    IrJumpTableCaseList cases_;
};

// Returns from the function; Value is absent when no value is named.
class IrReturn final : public IrInstructionRecord<IrReturn, IrKind::Return> {
public:
    static constexpr std::array<std::string_view, 1> kFieldNames = {"Value"};

    explicit IrReturn(std::optional<IrValue> value)
        : value_(std::move(value)) {}

    const std::optional<IrValue>& Value() const noexcept { return value_; }

    auto Fields() const noexcept { return std::tie(value_); }

private:
    std::optional<IrValue> value_;
};

// A note without effect on guest state, emitted as a "// " line.
class IrComment final : public IrInstructionRecord<IrComment, IrKind::Comment> {
public:
    static constexpr std::array<std::string_view, 1> kFieldNames = {"Text"};

    explicit IrComment(std::string text)
        : text_(std::move(text)) {}

    const std::string& Text() const noexcept { return text_; }

    auto Fields() const noexcept { return std::tie(text_); }

private:
    std::string text_;
};

// Marks the guest instruction at Address; RawHex is "0x" and eight upper-case hex digits.
class IrTracePpc final : public IrInstructionRecord<IrTracePpc, IrKind::TracePpc> {
public:
    static constexpr std::array<std::string_view, 3> kFieldNames = {"Address", "Disassembly", "RawHex"};

    template <ir_detail::IrFieldText RawHex = std::string>
    IrTracePpc(uint32_t address, std::string_view disassembly, RawHex&& rawHex)
        : address_(address), disassembly_(disassembly), rawHex_(std::forward<RawHex>(rawHex)) {}

    uint32_t Address() const noexcept { return address_; }
    std::string_view Disassembly() const noexcept { return disassembly_; }
    const std::string& RawHex() const noexcept { return rawHex_; }

    auto Fields() const noexcept { return std::tie(address_, disassembly_, rawHex_); }

private:
    // A third of a lifted function is traces, and most of their texts are too long to be
    // kept inside a string: they are kept in the arena the trace is made in.
    using Text = std::basic_string<char, std::char_traits<char>, IrArena::ListAllocator<char>>;

    uint32_t address_;
    Text disassembly_;
    std::string rawHex_;
};

// A guest instruction that was not lifted; the generated code traps on it.
class IrUndefined final : public IrInstructionRecord<IrUndefined, IrKind::Undefined> {
public:
    static constexpr std::array<std::string_view, 4> kFieldNames = {"Address", "RawInstruction", "Disassembly", "Reason"};

    IrUndefined(uint32_t address, uint32_t rawInstruction, std::string disassembly, std::optional<std::string> reason)
        : address_(address), rawInstruction_(rawInstruction), disassembly_(std::move(disassembly)), reason_(std::move(reason)) {}

    uint32_t Address() const noexcept { return address_; }
    uint32_t RawInstruction() const noexcept { return rawInstruction_; }
    const std::string& Disassembly() const noexcept { return disassembly_; }
    const std::optional<std::string>& Reason() const noexcept { return reason_; }

    auto Fields() const noexcept { return std::tie(address_, rawInstruction_, disassembly_, reason_); }

private:
    uint32_t address_;
    uint32_t rawInstruction_;
    std::string disassembly_;
    std::optional<std::string> reason_;
};
}  // namespace recomp
