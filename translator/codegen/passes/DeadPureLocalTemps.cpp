#include "codegen/passes/DeadPureLocalTemps.h"

#include <memory>
#include <vector>

#include "analysis/BackwardBitSetFlow.h"
#include "analysis/IrCfg.h"
#include "analysis/NameTable.h"
#include "codegen/registers/RegisterNames.h"
#include "ir/IrInstructions.h"
#include "ir/IrRegisterDataFlow.h"

namespace recomp {

namespace {

void AddName(std::string_view name, IgnoreCaseSet& live) {
    if (!name.empty() && DeadPureLocalTemps::IsPureLocal(name)) live.emplace(name);
}
void RemoveName(std::string_view name, IgnoreCaseSet& live) {
    if (!name.empty() && DeadPureLocalTemps::IsPureLocal(name)) live.erase(std::string(name));
}

}  // namespace

bool DeadPureLocalTemps::IsPureLocal(std::string_view name) noexcept {
    return RegisterNames::Classify(name).Class == RegisterClass::None;
}

void DeadPureLocalTemps::AddIfPureLocal(const IrValue& value, IgnoreCaseSet& live) {
    if (value.IsRegisterKind()) AddName(value.Name(), live);
}

namespace {

// Calls def(name) for the instruction's definition and read(name) for each name it reads,
// in the order the backward transfer applies them: the definition first. The names its kind
// implies are guest registers, never pure locals; a branch condition is passed as written,
// so a temporary that stands as the condition stays live.
template <typename Def, typename Read>
void VisitTransfer(const IrInstruction& instruction, Def&& def, Read&& read) {
    IrRegisterDataFlow::ForEachDefinitionOperand(instruction, [&](IrOperand operand) {
        if (operand.Form != IrOperandForm::Implied) def(operand.Name);
    });
    IrRegisterDataFlow::ForEachUseOperand(instruction, [&](IrOperand operand) {
        if (operand.Form != IrOperandForm::Implied) read(operand.Name);
    });
}

// The pure-local names of one function as dense ids (letter case ignored), and each
// instruction's definition and reads in those ids, so the fixed point runs on bit sets
// instead of copying sets of strings on every round.
class PureLocalIds {
public:
    static constexpr uint32_t kNone = NameTable<true>::kNone;

    explicit PureLocalIds(size_t expected) : names_(expected) {}

    // kNone for an empty name or a guest register. Whether a name is a register depends on
    // its spelling ("r3" is, "R3" is not), so a spelling other than the first is judged anew.
    uint32_t Id(std::string_view name) {
        if (name.empty()) return kNone;
        uint32_t id = names_.Find(name);
        if (id == kNone) {
            id = names_.Intern(name);
            pure_.push_back(DeadPureLocalTemps::IsPureLocal(name));
            return pure_[id] ? id : kNone;
        }
        const bool pure = names_.Name(id) == name ? pure_[id] : DeadPureLocalTemps::IsPureLocal(name);
        return pure ? id : kNone;
    }
    size_t Count() const noexcept { return pure_.size(); }

private:
    NameTable<true> names_;
    std::vector<bool> pure_;
};

struct InstructionEffect {
    uint32_t Def = PureLocalIds::kNone;
    uint32_t FirstRead = 0;  // into the function's read list
    uint32_t ReadCount = 0;
};

}  // namespace

void DeadPureLocalTemps::UpdateLivePureLocalTemps(const IrInstruction& instruction, IgnoreCaseSet& live) {
    VisitTransfer(
        instruction, [&](std::string_view name) { RemoveName(name, live); },
        [&](std::string_view name) { AddName(name, live); });
}

IrFunction DeadPureLocalTemps::ElideDeadPureLocalTemps(const IrFunction& function) {
    const auto& blocks = *function.Blocks();
    const std::shared_ptr<const IrCfg> cfg = IrCfg::Build(function);

    size_t instructionCount = 0;
    for (const IrBasicBlock& block : blocks) instructionCount += block.Instructions()->size();
    PureLocalIds ids(instructionCount);
    std::vector<InstructionEffect> effects;
    effects.reserve(instructionCount);
    std::vector<uint32_t> reads;
    std::vector<size_t> firstEffect(blocks.size() + 1, 0);
    for (size_t b = 0; b < blocks.size(); ++b) {
        firstEffect[b] = effects.size();
        for (const IrInstructionPtr& instruction : *blocks[b].Instructions()) {
            InstructionEffect effect;
            effect.FirstRead = static_cast<uint32_t>(reads.size());
            VisitTransfer(
                *instruction, [&](std::string_view name) { effect.Def = ids.Id(name); },
                [&](std::string_view name) {
                    if (uint32_t id = ids.Id(name); id != PureLocalIds::kNone) reads.push_back(id);
                });
            effect.ReadCount = static_cast<uint32_t>(reads.size()) - effect.FirstRead;
            effects.push_back(effect);
        }
    }
    firstEffect[blocks.size()] = effects.size();

    // Only a name that some block reads before defining it can be live where a block ends;
    // every other one dies in the block that defines it. The fixed point over the graph
    // therefore runs on those names alone, so that a large function's many block-local
    // temporaries do not widen every block's set.
    constexpr uint32_t kNone = PureLocalIds::kNone;
    std::vector<uint32_t> crossing(ids.Count(), kNone);  // name id -> index among the crossing names
    std::vector<uint32_t> crossingNames;                 // and back
    {
        std::vector<uint32_t> definedIn(ids.Count(), kNone);
        for (size_t b = 0; b < blocks.size(); ++b)
            for (size_t i = firstEffect[b]; i < firstEffect[b + 1]; ++i) {
                const InstructionEffect& effect = effects[i];
                for (uint32_t k = 0; k < effect.ReadCount; ++k) {
                    const uint32_t id = reads[effect.FirstRead + k];
                    if (definedIn[id] != b && crossing[id] == kNone) {
                        crossing[id] = static_cast<uint32_t>(crossingNames.size());
                        crossingNames.push_back(id);
                    }
                }
                if (effect.Def != kNone) definedIn[effect.Def] = static_cast<uint32_t>(b);
            }
    }

    std::vector<DenseBitSet> liveOut;
    SolveBackwardBitSetFlow(
        *cfg, crossingNames.size(),
        [&](IrCfg::BlockIndex block, DenseBitSet& live) {
            for (size_t i = firstEffect[block + 1]; i-- > firstEffect[block];) {
                const InstructionEffect& effect = effects[i];
                if (effect.Def != kNone && crossing[effect.Def] != kNone) live.Clear(crossing[effect.Def]);
                for (uint32_t k = 0; k < effect.ReadCount; ++k)
                    if (const uint32_t c = crossing[reads[effect.FirstRead + k]]; c != kNone) live.Set(c);
            }
        },
        &liveOut);

    // Within a block a name is live while it carries the block's index: no set to clear
    // between blocks.
    std::vector<uint32_t> liveAt(ids.Count(), kNone);
    std::vector<IrBasicBlock> rewritten;
    bool anyDropped = false;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const uint32_t here = static_cast<uint32_t>(b);
        liveOut[b].ForEach([&](uint32_t c) { liveAt[crossingNames[c]] = here; });
        const auto& instructions = *blocks[b].Instructions();
        std::vector<bool> keep(instructions.size(), true);
        bool dropped = false;
        for (size_t i = instructions.size(); i-- > 0;) {
            const IrInstruction& instruction = *instructions[i];
            const InstructionEffect& effect = effects[firstEffect[b] + i];
            const std::string* destination = nullptr;
            if (const auto* a = instruction.As<IrAssign>()) destination = &a->Destination();
            if (const auto* bin = instruction.As<IrBinary>()) destination = &bin->Destination();
            // An empty destination has no id; the name test alone decides it.
            const bool dead = destination != nullptr &&
                              (destination->empty() ? IsPureLocal(*destination)
                                                    : effect.Def != kNone && liveAt[effect.Def] != here);
            if (dead) {
                keep[i] = false;
                dropped = true;
                continue;
            }
            if (effect.Def != kNone) liveAt[effect.Def] = kNone;
            for (uint32_t k = 0; k < effect.ReadCount; ++k) liveAt[reads[effect.FirstRead + k]] = here;
        }
        if (!dropped) {
            rewritten.push_back(blocks[b]);
            continue;
        }
        anyDropped = true;
        std::vector<IrInstructionPtr> kept;
        kept.reserve(instructions.size());
        for (size_t i = 0; i < instructions.size(); ++i)
            if (keep[i]) kept.push_back(instructions[i]);
        rewritten.emplace_back(blocks[b].Label(), std::make_shared<const std::vector<IrInstructionPtr>>(std::move(kept)));
    }
    if (!anyDropped) return function;
    return IrFunction(function.Name(), function.EntryLabel(),
                      std::make_shared<const std::vector<IrBasicBlock>>(std::move(rewritten)));
}

}  // namespace recomp
