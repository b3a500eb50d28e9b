#include "codegen/passes/DeadPureLocalTemps.h"

#include <memory>
#include <vector>

#include "analysis/BackwardBitSetFlow.h"
#include "analysis/IrCfg.h"
#include "analysis/NameTable.h"
#include "codegen/registers/RegisterNames.h"
#include "ir/IrInstructions.h"

namespace recomp {

namespace {

void AddName(const std::string& name, IgnoreCaseSet& live) {
    if (!name.empty() && DeadPureLocalTemps::IsPureLocal(name)) live.insert(name);
}
void RemoveName(const std::string& name, IgnoreCaseSet& live) {
    if (!name.empty() && DeadPureLocalTemps::IsPureLocal(name)) live.erase(name);
}

}  // namespace

bool DeadPureLocalTemps::IsPureLocal(std::string_view name) noexcept {
    return RegisterNames::Classify(name).Class == RegisterClass::None;
}

void DeadPureLocalTemps::AddIfPureLocal(const IrValue& value, IgnoreCaseSet& live) {
    if (value.Kind() != IrValue::kRegisterKind || !value.RegisterName()) return;
    AddName(*value.RegisterName(), live);
}

namespace {

// Calls def(name) for the instruction's definition and read(name) for each name it reads,
// in the order the backward transfer applies them: the definition first.
template <typename Def, typename Read>
void VisitTransfer(const IrInstruction& instruction, Def&& def, Read&& read) {
    auto value = [&](const IrValue& v) {
        if (v.Kind() == IrValue::kRegisterKind && v.RegisterName()) read(*v.RegisterName());
    };
    auto values = [&](const IrValueList& list) {
        if (list != nullptr)
            for (const IrValue& v : *list) value(v);
    };
    switch (instruction.KindId()) {
        case IrKind::Assign: {
            const auto& a = *instruction.As<IrAssign>();
            def(a.Destination());
            value(a.Value());
            break;
        }
        case IrKind::Binary: {
            const auto& b = *instruction.As<IrBinary>();
            def(b.Destination());
            value(b.Left());
            value(b.Right());
            break;
        }
        case IrKind::Load: {
            const auto& l = *instruction.As<IrLoad>();
            def(l.Destination());
            read(l.Address().Base());
            break;
        }
        case IrKind::Store: {
            const auto& s = *instruction.As<IrStore>();
            read(s.Address().Base());
            value(s.Source());
            break;
        }
        case IrKind::Call: {
            const auto& c = *instruction.As<IrCall>();
            def(c.Destination());
            values(c.Arguments());
            break;
        }
        case IrKind::IndirectCall: {
            const auto& c = *instruction.As<IrIndirectCall>();
            def(c.Destination());
            value(c.Target());
            values(c.Arguments());
            break;
        }
        case IrKind::SetCrField: {
            const auto& s = *instruction.As<IrSetCrField>();
            value(s.Left());
            value(s.Right());
            break;
        }
        case IrKind::Phi: {
            const auto& p = *instruction.As<IrPhi>();
            def(p.Destination());
            if (p.Sources() != nullptr)
                for (const auto& source : *p.Sources()) read(source.second);
            break;
        }
        case IrKind::Branch: read(instruction.As<IrBranch>()->ConditionRegister()); break;
        case IrKind::IndirectJump: value(instruction.As<IrIndirectJump>()->Target()); break;
        case IrKind::JumpTable: read(instruction.As<IrJumpTable>()->Selector()); break;
        case IrKind::Return: {
            const auto& returned = instruction.As<IrReturn>()->Value();
            if (returned) value(*returned);
            break;
        }
        default: break;
    }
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
    uint32_t Id(const std::string& name) {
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
        instruction, [&](const std::string& name) { RemoveName(name, live); },
        [&](const std::string& name) { AddName(name, live); });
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
                *instruction, [&](const std::string& name) { effect.Def = ids.Id(name); },
                [&](const std::string& name) {
                    if (uint32_t id = ids.Id(name); id != PureLocalIds::kNone) reads.push_back(id);
                });
            effect.ReadCount = static_cast<uint32_t>(reads.size()) - effect.FirstRead;
            effects.push_back(effect);
        }
    }
    firstEffect[blocks.size()] = effects.size();

    auto transfer = [&](const InstructionEffect& effect, DenseBitSet& live) {
        if (effect.Def != PureLocalIds::kNone) live.Clear(effect.Def);
        for (uint32_t k = 0; k < effect.ReadCount; ++k) live.Set(reads[effect.FirstRead + k]);
    };

    std::vector<DenseBitSet> liveOut;
    SolveBackwardBitSetFlow(
        *cfg, ids.Count(),
        [&](IrCfg::BlockIndex block, DenseBitSet& live) {
            for (size_t i = firstEffect[block + 1]; i-- > firstEffect[block];) transfer(effects[i], live);
        },
        &liveOut);

    std::vector<IrBasicBlock> rewritten;
    bool anyDropped = false;
    for (size_t b = 0; b < blocks.size(); ++b) {
        DenseBitSet live = liveOut[b];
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
                                                    : effect.Def != PureLocalIds::kNone && !live.Test(effect.Def));
            if (dead) {
                keep[i] = false;
                dropped = true;
                continue;
            }
            transfer(effect, live);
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
