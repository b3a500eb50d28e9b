#include "codegen/passes/DeadPureLocalTemps.h"

#include <memory>
#include <vector>

#include "analysis/IrCfg.h"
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
void AddValues(const IrValueList& values, IgnoreCaseSet& live) {
    if (values == nullptr) return;
    for (const IrValue& value : *values) DeadPureLocalTemps::AddIfPureLocal(value, live);
}
// The name an instruction's transfer removes from the live set, when it has one.
const std::string* DefinedName(const IrInstruction& instruction) {
    switch (instruction.KindId()) {
        case IrKind::Assign: return &instruction.As<IrAssign>()->Destination();
        case IrKind::Binary: return &instruction.As<IrBinary>()->Destination();
        case IrKind::Load: return &instruction.As<IrLoad>()->Destination();
        case IrKind::Call: return &instruction.As<IrCall>()->Destination();
        case IrKind::IndirectCall: return &instruction.As<IrIndirectCall>()->Destination();
        case IrKind::Phi: return &instruction.As<IrPhi>()->Destination();
        default: return nullptr;
    }
}
bool SameSet(const IgnoreCaseSet& a, const IgnoreCaseSet& b) {
    if (a.size() != b.size()) return false;
    for (const std::string& name : a)
        if (!b.contains(name)) return false;
    return true;
}

}  // namespace

bool DeadPureLocalTemps::IsPureLocal(std::string_view name) noexcept {
    return RegisterNames::Classify(name).Class == RegisterClass::None;
}

void DeadPureLocalTemps::AddIfPureLocal(const IrValue& value, IgnoreCaseSet& live) {
    if (value.Kind() != IrValue::kRegisterKind || !value.RegisterName()) return;
    AddName(*value.RegisterName(), live);
}

void DeadPureLocalTemps::UpdateLivePureLocalTemps(const IrInstruction& instruction, IgnoreCaseSet& live) {
    switch (instruction.KindId()) {
        case IrKind::Assign: {
            const auto& a = *instruction.As<IrAssign>();
            RemoveName(a.Destination(), live);
            AddIfPureLocal(a.Value(), live);
            break;
        }
        case IrKind::Binary: {
            const auto& b = *instruction.As<IrBinary>();
            RemoveName(b.Destination(), live);
            AddIfPureLocal(b.Left(), live);
            AddIfPureLocal(b.Right(), live);
            break;
        }
        case IrKind::Load: {
            const auto& l = *instruction.As<IrLoad>();
            RemoveName(l.Destination(), live);
            AddName(l.Address().Base(), live);
            break;
        }
        case IrKind::Store: {
            const auto& s = *instruction.As<IrStore>();
            AddName(s.Address().Base(), live);
            AddIfPureLocal(s.Source(), live);
            break;
        }
        case IrKind::Call: {
            const auto& c = *instruction.As<IrCall>();
            RemoveName(c.Destination(), live);
            AddValues(c.Arguments(), live);
            break;
        }
        case IrKind::IndirectCall: {
            const auto& c = *instruction.As<IrIndirectCall>();
            RemoveName(c.Destination(), live);
            AddIfPureLocal(c.Target(), live);
            AddValues(c.Arguments(), live);
            break;
        }
        case IrKind::SetCrField: {
            const auto& s = *instruction.As<IrSetCrField>();
            AddIfPureLocal(s.Left(), live);
            AddIfPureLocal(s.Right(), live);
            break;
        }
        case IrKind::Phi: {
            const auto& p = *instruction.As<IrPhi>();
            RemoveName(p.Destination(), live);
            if (p.Sources() != nullptr)
                for (const auto& source : *p.Sources()) AddName(source.second, live);
            break;
        }
        case IrKind::Branch: AddName(instruction.As<IrBranch>()->ConditionRegister(), live); break;
        case IrKind::IndirectJump: AddIfPureLocal(instruction.As<IrIndirectJump>()->Target(), live); break;
        case IrKind::JumpTable: AddName(instruction.As<IrJumpTable>()->Selector(), live); break;
        case IrKind::Return: {
            const auto& value = instruction.As<IrReturn>()->Value();
            if (value) AddIfPureLocal(*value, live);
            break;
        }
        default: break;
    }
}

IrFunction DeadPureLocalTemps::ElideDeadPureLocalTemps(const IrFunction& function) {
    const auto& blocks = *function.Blocks();
    const std::shared_ptr<const IrCfg> cfg = IrCfg::Build(function);
    // Each block's transfer reduced once to the pure locals it reads before defining them
    // and those it defines: the fixed point then touches only names that cross blocks,
    // not every temporary of every block on every pass.
    std::vector<IgnoreCaseSet> uses(blocks.size()), defs(blocks.size());
    for (size_t b = 0; b < blocks.size(); ++b) {
        const auto& instructions = *blocks[b].Instructions();
        for (size_t i = instructions.size(); i-- > 0;) {
            UpdateLivePureLocalTemps(*instructions[i], uses[b]);
            if (const std::string* destination = DefinedName(*instructions[i]))
                if (!destination->empty() && IsPureLocal(*destination)) defs[b].insert(*destination);
        }
    }
    std::vector<IgnoreCaseSet> liveIn(blocks.size());
    std::vector<IgnoreCaseSet> liveOut(blocks.size());
    // The graph numbers blocks in the function's order, so successor indices index the maps.
    for (bool changed = !blocks.empty(); changed;) {
        changed = false;
        for (size_t b = blocks.size(); b-- > 0;) {
            IgnoreCaseSet out;
            for (IrCfg::BlockIndex s : cfg->SuccessorIndices(static_cast<IrCfg::BlockIndex>(b)))
                out.insert(liveIn[s].begin(), liveIn[s].end());
            IgnoreCaseSet in = uses[b];
            for (const std::string& name : out)
                if (!defs[b].contains(name)) in.insert(name);
            if (!SameSet(out, liveOut[b])) {
                liveOut[b] = std::move(out);
                changed = true;
            }
            if (!SameSet(in, liveIn[b])) {
                liveIn[b] = std::move(in);
                changed = true;
            }
        }
    }

    std::vector<IrBasicBlock> rewritten;
    bool anyDropped = false;
    for (size_t b = 0; b < blocks.size(); ++b) {
        IgnoreCaseSet live = liveOut[b];
        const auto& instructions = *blocks[b].Instructions();
        std::vector<bool> keep(instructions.size(), true);
        bool dropped = false;
        for (size_t i = instructions.size(); i-- > 0;) {
            const IrInstruction& instruction = *instructions[i];
            const std::string* destination = nullptr;
            if (const auto* a = instruction.As<IrAssign>()) destination = &a->Destination();
            if (const auto* bin = instruction.As<IrBinary>()) destination = &bin->Destination();
            if (destination != nullptr && IsPureLocal(*destination) && !live.contains(*destination)) {
                keep[i] = false;
                dropped = true;
                continue;
            }
            UpdateLivePureLocalTemps(instruction, live);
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
