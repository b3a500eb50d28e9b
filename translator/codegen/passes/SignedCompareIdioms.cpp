#include "codegen/passes/SignedCompareIdioms.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/IgnoreCase.h"
#include "analysis/ValueRepresentation.h"
#include "codegen/passes/BlockEdits.h"
#include "codegen/registers/RegisterNames.h"
#include "codegen/tables/GeneratorTables.h"
#include "ir/IrInstructions.h"
#include "ir/IrRegisterDataFlow.h"

namespace recomp {

namespace {

// What a name is known to hold, in terms of other names' current values.
enum class Shape {
    SignMask,  // (int32)A >> 31
    SignBit,   // A >> 31, unsigned
    RotlOne,   // A rotated left by one
    SignSum,   // (A >> 31) + ((int32)B >> 31)
    Carry,     // A >= B, unsigned: the carry of A - B
};

struct Fact {
    Shape Kind;
    std::string A;
    std::string B;
    // For a carry: the index of the subfc's carry update that set it.
    size_t Producer = 0;
};

// The carry the last XER definition of the block holds: that of Minuend - Subtrahend, set
// by the carry update at index Producer.
struct SubtractCarry {
    std::string Minuend;
    std::string Subtrahend;
    size_t Producer = 0;
};

bool Same(std::string_view a, std::string_view b) { return IgnoreCaseEqual{}(a, b); }

std::optional<std::string> NameOf(const IrValue& value) {
    std::string name;
    if (!IrRegisterDataFlow::TryRegister(value, name)) return std::nullopt;
    return name;
}

bool IsConstant(const IrValue& value, int64_t constant) { return value.Constant() && *value.Constant() == constant; }

class BlockFacts {
public:
    // The name the value was copied from, or the name itself.
    std::string Root(const std::string& name) const {
        const auto found = copies_.find(name);
        return found != copies_.end() ? found->second : name;
    }
    const Fact* Find(const std::optional<std::string>& name, Shape kind) const {
        if (!name) return nullptr;
        const auto found = facts_.find(Root(*name));
        return found != facts_.end() && found->second.Kind == kind ? &found->second : nullptr;
    }
    const std::optional<SubtractCarry>& CurrentCarry() const { return carry_; }

    // A definition of `name`: what it held and whatever was stated in terms of it is gone.
    void Redefine(const std::string& name) {
        copies_.erase(name);
        for (auto it = copies_.begin(); it != copies_.end();) it = Same(it->second, name) ? copies_.erase(it) : std::next(it);
        facts_.erase(name);
        for (auto it = facts_.begin(); it != facts_.end();)
            it = Same(it->second.A, name) || Same(it->second.B, name) ? facts_.erase(it) : std::next(it);
        if (carry_ && (Same(carry_->Minuend, name) || Same(carry_->Subtrahend, name))) carry_.reset();
        if (Same(RegisterNames::GetRegisterBaseName(name), "xer")) carry_.reset();
    }
    void SetCopy(const std::string& name, std::string root) { copies_.insert_or_assign(name, std::move(root)); }
    void Set(const std::string& name, Fact fact) { facts_.insert_or_assign(name, std::move(fact)); }
    void SetCarry(SubtractCarry carry) { carry_ = std::move(carry); }
    void Clear() {
        copies_.clear();
        facts_.clear();
        carry_.reset();
    }

private:
    IgnoreCaseMap<std::string> copies_;
    IgnoreCaseMap<Fact> facts_;  // by root name
    std::optional<SubtractCarry> carry_;
};

// The fact a binary instruction's destination holds, from its operands' facts.
std::optional<Fact> BinaryFact(const IrBinary& binary, const BlockFacts& facts) {
    const std::optional<std::string> left = NameOf(binary.Left());
    const std::optional<std::string> right = NameOf(binary.Right());
    const std::string& op = binary.Op();
    if (left && !right) {
        const std::string root = facts.Root(*left);
        if (op == "sar" && IsConstant(binary.Right(), 31)) return Fact{Shape::SignMask, root, {}};
        if (op == "shr" && IsConstant(binary.Right(), 31)) return Fact{Shape::SignBit, root, {}};
        if (op == "rotl" && IsConstant(binary.Right(), 1)) return Fact{Shape::RotlOne, root, {}};
        if (op == "and" && IsConstant(binary.Right(), 1))
            if (const Fact* rotated = facts.Find(left, Shape::RotlOne)) return Fact{Shape::SignBit, rotated->A, {}};
        return std::nullopt;
    }
    if (!left || !right || op != "add") return std::nullopt;
    for (const auto& [first, second] : {std::pair(left, right), std::pair(right, left)}) {
        const Fact* bit = facts.Find(first, Shape::SignBit);
        const Fact* mask = facts.Find(second, Shape::SignMask);
        if (bit && mask) return Fact{Shape::SignSum, bit->A, mask->A};
    }
    return std::nullopt;
}

// When the binary adds the sign sum of a and b to the carry of b - a, the index of the
// carry update that computed that carry: the binary's result is `a <= b`, signed.
std::optional<size_t> FoldedCompare(const IrBinary& binary, const BlockFacts& facts) {
    if (binary.Op() != "add") return std::nullopt;
    const std::optional<std::string> left = NameOf(binary.Left());
    const std::optional<std::string> right = NameOf(binary.Right());
    for (const auto& [first, second] : {std::pair(left, right), std::pair(right, left)}) {
        const Fact* sum = facts.Find(first, Shape::SignSum);
        const Fact* carry = facts.Find(second, Shape::Carry);
        if (sum && carry && Same(carry->A, sum->B) && Same(carry->B, sum->A)) return carry->Producer;
    }
    return std::nullopt;
}

// Calls of guest code and the ends of blocks: past them, nothing known holds.
bool MayChangeUnnamedState(const IrInstruction& instruction) {
    switch (instruction.KindId()) {
        case IrKind::IndirectCall:
        case IrKind::Branch:
        case IrKind::Jump:
        case IrKind::IndirectJump:
        case IrKind::JumpTable:
        case IrKind::Return:
        case IrKind::Undefined: return true;
        default: return false;
    }
}

bool IsSubtractCarryUpdate(const IrInstructionPtr& instruction) {
    const auto* call = instruction->As<IrCall>();
    return call != nullptr && GeneratorTables::InlineHelperSwitchKey(call->Target()) == "PPC_UPDATECARRYSUB";
}

}  // namespace

IrFunction SignedCompareIdioms::FoldSignedCompares(const IrFunction& function,
                                                   RepresentationEnvironment& representations) {
    int32_t counter = 0;
    return BlockEdits::ApplyToBlocks(function, [&](const IrBasicBlock& block) {
        const auto& instructions = *block.Instructions();
        BlockEdits edits;
        // Every idiom adds the carry of a subfc in the same block: a block without one has
        // nothing to fold, and most blocks have none.
        if (std::none_of(instructions.begin(), instructions.end(), IsSubtractCarryUpdate)) return edits;
        BlockFacts facts;
        // The comparison each folded carry update's operands give, by the update's index.
        std::map<size_t, std::string> compares;
        for (size_t i = 0; i < instructions.size(); ++i) {
            const IrInstruction& instruction = *instructions[i];
            std::optional<Fact> fact;
            std::optional<std::string> copied;
            std::optional<SubtractCarry> carry;
            if (const auto* binary = instruction.As<IrBinary>()) {
                if (const std::optional<size_t> producer = FoldedCompare(*binary, facts)) {
                    // The compare is made where the subfc reads its operands: the names the
                    // idiom started from may hold other values by the adde (the emitted C++
                    // keeps one variable a guest register).
                    auto [entry, added] = compares.try_emplace(*producer, fmt::format("signed_le_{}", counter));
                    if (added) {
                        ++counter;
                        const IrCall& update = *instructions[*producer]->As<IrCall>();
                        edits.Insertions[*producer + 1].push_back(std::make_shared<IrBinary>(
                            entry->second, (*update.Arguments())[1], (*update.Arguments())[0], "le_s"));
                        representations.Unify(entry->second, ValueRepresentation::UInt32);
                    }
                    edits.Replacements[i] = std::make_shared<IrAssign>(binary->Destination(), IrValue::Register(entry->second));
                } else {
                    fact = BinaryFact(*binary, facts);
                }
            } else if (const auto* assign = instruction.As<IrAssign>()) {
                if (const std::optional<std::string> source = NameOf(assign->Value())) copied = facts.Root(*source);
            } else if (const auto* call = instruction.As<IrCall>()) {
                const std::optional<std::string_view> key = GeneratorTables::InlineHelperSwitchKey(call->Target());
                // A call of guest code may change any register.
                if (!key) {
                    facts.Clear();
                    continue;
                }
                if (*key == "PPC_GETCARRY" && facts.CurrentCarry())
                    fact = Fact{Shape::Carry, facts.CurrentCarry()->Minuend, facts.CurrentCarry()->Subtrahend,
                                facts.CurrentCarry()->Producer};
                const IrValueList& arguments = call->Arguments();
                if (*key == "PPC_UPDATECARRYSUB" && arguments && arguments->size() == 2) {
                    const std::optional<std::string> minuend = NameOf((*arguments)[0]);
                    const std::optional<std::string> subtrahend = NameOf((*arguments)[1]);
                    if (minuend && subtrahend) carry = SubtractCarry{facts.Root(*minuend), facts.Root(*subtrahend), i};
                }
            } else if (MayChangeUnnamedState(instruction)) {
                facts.Clear();
                continue;
            }
            IrRegisterDataFlow::ForEachDefinition(instruction, [&facts](std::string_view name) {
                facts.Redefine(std::string(name));
            });
            // A fact in terms of the destination's old value (x = x >> 31) holds for no name.
            const std::string_view destination = IrRegisterDataFlow::FirstNamedDefinition(instruction);
            if (fact && !destination.empty() && !Same(fact->A, destination) && !Same(fact->B, destination))
                facts.Set(std::string(destination), std::move(*fact));
            if (copied && !destination.empty() && !Same(*copied, destination)) facts.SetCopy(std::string(destination), *copied);
            if (carry) facts.SetCarry(std::move(*carry));
        }
        return edits;
    });
}

}  // namespace recomp
