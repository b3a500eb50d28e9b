#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ir/IrRecordText.h"

namespace recomp {

// The 23 instruction kinds. The first sixteen make up front-end IR; the last seven exist
// only after the code generator's guest memory-range lowering.
enum class IrKind : uint8_t {
    Assign,
    Binary,
    Load,
    Store,
    Call,
    IndirectCall,
    SetCrField,
    Phi,
    Branch,
    Jump,
    IndirectJump,
    JumpTable,
    Return,
    Comment,
    TracePpc,
    Undefined,
    ResolveGuestMemoryRange,
    ResolvedLoad,
    ResolvedStore,
    ResolvedPsqLoad,
    ResolvedPsqStore,
    ResolvedLoadPair,
    ResolvedStorePair,
};

inline constexpr size_t kIrKindCount = 23;

// Work that stays inside its block and calls nothing: copies and arithmetic, memory
// accesses (checked or through a resolved range), CR field sets, comments and traces.
constexpr bool IsStraightLineKind(IrKind kind) noexcept {
    switch (kind) {
        case IrKind::Assign:
        case IrKind::Binary:
        case IrKind::Load:
        case IrKind::Store:
        case IrKind::SetCrField:
        case IrKind::Comment:
        case IrKind::TracePpc:
        case IrKind::ResolveGuestMemoryRange:
        case IrKind::ResolvedLoad:
        case IrKind::ResolvedStore:
        case IrKind::ResolvedLoadPair:
        case IrKind::ResolvedStorePair: return true;
        default: return false;
    }
}

// "assign", "binary", ... "resolved_store_pair".
std::string_view IrKindWord(IrKind kind) noexcept;
// "IrAssign", "IrBinary", ... : the type names other stages print in messages.
std::string_view IrKindTypeName(IrKind kind) noexcept;

// Abstract base of the IR instruction family. Records are immutable; equality is field by
// field with lists compared by identity (see IrRecordText.h), and Hash agrees with it.
class IrNode {
public:
    virtual ~IrNode() = default;
    IrNode(const IrNode&) = delete;
    IrNode& operator=(const IrNode&) = delete;

    IrKind KindId() const noexcept { return kind_; }
    // The kind word, fixed per type.
    std::string_view Kind() const noexcept { return IrKindWord(kind_); }

    virtual std::string ToString() const = 0;
    virtual void AppendText(std::string& out) const = 0;
    // True when `other` is the same object, or of the same type with equal fields.
    virtual bool Equals(const IrNode& other) const noexcept = 0;
    virtual size_t Hash() const noexcept = 0;

    // The record as its concrete type, or null when it is of another kind.
    template <typename T>
    const T* As() const noexcept {
        return kind_ == T::kKind ? static_cast<const T*>(this) : nullptr;
    }
    template <typename T>
    bool Is() const noexcept {
        return kind_ == T::kKind;
    }

protected:
    explicit IrNode(IrKind kind) noexcept : kind_(kind) {}

private:
    IrKind kind_;
};

class IrInstruction : public IrNode {
protected:
    using IrNode::IrNode;
};

inline bool operator==(const IrNode& a, const IrNode& b) noexcept { return a.Equals(b); }

using IrInstructionPtr = std::shared_ptr<const IrInstruction>;
// Block contents and lifted IR; compared by identity like every list of the IR.
using IrInstructionList = std::shared_ptr<const std::vector<IrInstructionPtr>>;

// Null-safe value equality and hashing of shared instructions, for containers keyed by IR.
bool IrEquals(const IrInstructionPtr& a, const IrInstructionPtr& b) noexcept;
struct IrInstructionPtrHash {
    size_t operator()(const IrInstructionPtr& p) const noexcept { return p ? p->Hash() : 0; }
};
struct IrInstructionPtrEqual {
    bool operator()(const IrInstructionPtr& a, const IrInstructionPtr& b) const noexcept { return IrEquals(a, b); }
};

// Implements the record behaviour of one concrete kind from its Fields() tie and its
// kFieldNames, so each kind declares its fields once.
template <typename Derived, IrKind K>
class IrInstructionRecord : public IrInstruction {
public:
    static constexpr IrKind kKind = K;

    std::string ToString() const override {
        std::string out;
        AppendText(out);
        return out;
    }
    void AppendText(std::string& out) const override {
        out += IrKindTypeName(K);
        out += " { Kind = ";
        out += IrKindWord(K);
        ir_detail::AppendMembers(out, Derived::kFieldNames, Self().Fields(), false);
    }
    bool Equals(const IrNode& other) const noexcept override {
        if (this == &other) return true;
        const Derived* that = other.As<Derived>();
        return that != nullptr && Self().Fields() == that->Fields();
    }
    size_t Hash() const noexcept override {
        return ir_detail::HashMembers(static_cast<size_t>(K) * 0x100000001B3ull, Self().Fields());
    }
protected:
    IrInstructionRecord() noexcept : IrInstruction(K) {}

private:
    const Derived& Self() const noexcept { return static_cast<const Derived&>(*this); }
};

}  // namespace recomp
