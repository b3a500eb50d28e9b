/*
 * Follows constants that reach the quantization registers of a function and rewrites quantized
 * accesses whose register value is known. Run iterates Transfer over the graph's blocks until the
 * states settle or the pass limit empties the in-states. Analyze publishes those in-states by
 * block label, while Specialize walks each block again from its in-state and replaces instructions
 * on the way. One state map holds both register keys and other value names, so a constant can pass
 * through assignments, binaries and phis before it lands in a register. A name missing from the
 * map means nothing is known about it.
 */
#include "analysis/GqrConstantPropagation.h"

#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "analysis/GqrBlockFlow.h"
#include "analysis/GqrRules.h"
#include "analysis/IrCfg.h"
#include "core/RecordText.h"
#include "core/Text.h"
#include "ir/IrInstructions.h"
#include "ir/IrResolvedInstructions.h"

namespace recomp {

namespace {

using States = std::vector<GqrState>;

// Constants are cut to their low 32 bits, so -1 becomes 0xFFFFFFFF. A named register yields its
// tracked value, and everything else is unknown.
std::optional<uint32_t> TryValue(const IrValue& value, const GqrState& state) {
    if (value.Kind() == IrValue::kConstKind && value.Constant())
        return static_cast<uint32_t>(static_cast<uint64_t>(*value.Constant()));
    if (value.IsRegisterKind() && value.HasName()) {
        auto found = state.find(value.Name());
        if (found != state.end()) return found->second;
    }
    return std::nullopt;
}

// An unknown result has to erase the name, or the constant of an earlier write would outlive it.
void SetOrKill(GqrState& state, const std::string& name, std::optional<uint32_t> value) {
    if (value)
        state.insert_or_assign(name, *value);
    else
        state.erase(name);
}

// Keeps only what both states hold with the same value: {a: 1, b: 2} met with {a: 1, b: 3} leaves
// a alone. The iterator steps forward by itself only when an entry stays, because erase already
// returns the next one.
void Intersect(GqrState& into, const GqrState& with) {
    for (auto it = into.begin(); it != into.end();) {
        auto other = with.find(it->first);
        if (other == with.end() || other->second != it->second)
            it = into.erase(it);
        else
            ++it;
    }
}

// After a direct guest call only the registers the callee cannot write keep their values.
// Only the register keys themselves carry over: an SSA name of a quantization register
// holds the value of one version, which need not be the register's current value.
void PreserveUnmodifiedGqrsAcrossCall(std::string_view target, GqrState& state, const GqrWriteMasks* masks) {
    // All eight registers are assumed written unless the target's address can be read and has a
    // mask. A mask of 0x05 then drops registers 0 and 2 and keeps whatever is known of the other
    // six.
    uint32_t mask = 0xFF;
    if (std::optional<uint32_t> address = TryReadGqrCallTarget(target); address && masks != nullptr) {
        auto found = masks->find(*address);
        if (found != masks->end()) mask = found->second;
    }
    GqrState kept;
    for (uint32_t index = 0; index < 8; ++index) {
        if ((mask >> index) & 1u) continue;
        auto found = state.find(GqrRegisterKey(index));
        if (found != state.end()) kept.emplace(std::string(GqrRegisterKey(index)), found->second);
    }
    state = std::move(kept);
}

// A phi is known only when each source label resolves to a block and each source name holds the
// same value in that block's out-state: 7 and 7 give 7, 7 and 9 give none. A block not yet visited
// has an empty out-state, so a phi fed by it stays unknown in that pass and is worked out again in
// the next.
std::optional<uint32_t> PhiValue(const IrPhi& phi, const IrCfg& cfg, const States& outStates) {
    if (!phi.Sources() || phi.Sources()->empty()) return std::nullopt;
    std::optional<uint32_t> agreed;
    for (const auto& [label, name] : *phi.Sources()) {
        std::optional<IrCfg::BlockIndex> predecessor = cfg.IndexOf(label);
        if (!predecessor) return std::nullopt;
        const GqrState& out = outStates[*predecessor];
        auto found = out.find(name);
        if (found == out.end() || (agreed && *agreed != found->second)) return std::nullopt;
        agreed = found->second;
    }
    return agreed;
}

// Applies the effect of one instruction to the state in place. Kinds without a case leave the
// state as it is, so an instruction that can write a tracked name needs a case here.
void Transfer(const IrInstruction& instruction, GqrState& state, const IrCfg& cfg, const States* outStates,
              const GqrWriteMasks* masks) {
    switch (instruction.KindId()) {
    case IrKind::Assign: {
        const auto& assign = *instruction.As<IrAssign>();
        std::optional<uint32_t> value = TryValue(assign.Value(), state);
        // A quantization register is stored under the key for its index, the same key the call
        // handling looks up; other destinations keep their own name.
        if (std::optional<uint32_t> index = GqrRegisterOf(assign.Destination()))
            SetOrKill(state, std::string(GqrRegisterKey(*index)), value);
        else
            SetOrKill(state, assign.Destination(), value);
        break;
    }
    case IrKind::Binary: {
        const auto& binary = *instruction.As<IrBinary>();
        std::optional<uint32_t> result;
        std::optional<uint32_t> left = TryValue(binary.Left(), state);
        std::optional<uint32_t> right = TryValue(binary.Right(), state);
        // With either operand unknown the result stays empty, and the destination is then erased
        // rather than left with its old value.
        if (left && right) result = EvaluateGqrBinary(ParseGqrBinaryOperation(binary.Op()), *left, *right);
        SetOrKill(state, binary.Destination(), result);
        break;
    }
    case IrKind::Phi: {
        const auto& phi = *instruction.As<IrPhi>();
        std::optional<uint32_t> value;
        if (outStates != nullptr) value = PhiValue(phi, cfg, *outStates);
        SetOrKill(state, phi.Destination(), value);
        break;
    }
    // Memory contents are not followed, so whatever was known under the destination's name has to
    // go.
    case IrKind::Load: state.erase(instruction.As<IrLoad>()->Destination()); break;
    case IrKind::Call: {
        const auto& call = *instruction.As<IrCall>();
        // A guest call may write quantization registers, so the state is cut down by the callee's
        // mask. Other calls are taken to change only their destination.
        if (IsGqrGuestCall(call.Target()))
            PreserveUnmodifiedGqrsAcrossCall(call.Target(), state, masks);
        else if (!IsBlank(call.Destination()))
            state.erase(call.Destination());
        break;
    }
    // The callee is not known here, so there is no mask to look up and nothing can be kept.
    case IrKind::IndirectCall: state.clear(); break;
    default: break;
    }
}

// The graph together with the state at the start of each block: in[b] belongs to cfg->Block(b), so
// the two must stay paired.
struct FlowRun {
    IrCfgPtr cfg;
    States in;
};

FlowRun Run(const IrFunction& function, const GqrEntryConstants* entryConstants, const GqrWriteMasks* masks) {
    FlowRun run{IrCfg::Build(function), {}};
    const IrCfg& cfg = *run.cfg;
    std::optional<size_t> entry;
    // If no block carries the entry label, no block ever gets a starting state, none is visited
    // and every in-state stays empty.
    if (std::optional<IrCfg::BlockIndex> index = cfg.IndexOf(function.EntryLabel())) entry = *index;
    GqrState entryState = entryConstants != nullptr ? *entryConstants : GqrState{};
    States out;
    // The returned flag can be dropped: past the pass limit the in-states are empty, so callers
    // simply know fewer constants.
    RunGqrBlockPasses<GqrState>(
        cfg.BlockCount(), entry, entryState,
        [&](size_t block) -> IrCfg::IndexList { return cfg.PredecessorIndices(static_cast<IrCfg::BlockIndex>(block)); },
        Intersect,
        [&](size_t block, GqrState& state, const States& outStates) {
            for (const IrInstructionPtr& instruction : *cfg.Block(static_cast<IrCfg::BlockIndex>(block)).Instructions())
                Transfer(*instruction, state, cfg, &outStates, masks);
        },
        run.in, out);
    return run;
}

// The helper call of a quantized access whose register index it takes last, if it is one.
std::optional<size_t> PsqHelperIndexArgument(const IrCall& call) {
    if (EqualsIgnoreCase(call.Target(), "PPC_PsqL")) return 2;
    if (EqualsIgnoreCase(call.Target(), "PPC_PsqSt")) return 3;
    return std::nullopt;
}

// Whether some instruction is one TrySpecializePsq may replace, for some state.
bool HasSpecializableAccess(const IrFunction& function, bool keepHelperCalls) {
    if (!function.Blocks()) return true;  // a function without a block list takes the walk's own path
    for (const IrBasicBlock& block : *function.Blocks())
        for (const IrInstructionPtr& instruction : *block.Instructions()) {
            if (const auto* load = instruction->As<IrResolvedPsqLoad>()) {
                // An access that already carries a value is left alone by TrySpecializePsq, so it
                // is no reason to run the analysis.
                if (!load->KnownGqr()) return true;
            } else if (const auto* store = instruction->As<IrResolvedPsqStore>()) {
                if (!store->KnownGqr()) return true;
            } else if (const auto* call = instruction->As<IrCall>(); call != nullptr && !keepHelperCalls) {
                if (PsqHelperIndexArgument(*call)) return true;
            }
        }
    return false;
}

// Expects the state as it stands before the instruction. When nothing can be replaced it returns
// the same pointer, so the old and new functions share that instruction; otherwise it builds a new
// one and leaves the original untouched.
IrInstructionPtr TrySpecializePsq(const IrInstructionPtr& instruction, const GqrState& state, bool guarded,
                                  bool keepHelperCalls) {
    auto known = [&](uint32_t index) -> std::optional<uint32_t> {
        // The key must be spelled just as GqrRegisterKey spells it, or values stored by Transfer
        // would not be found.
        auto found = state.find(fmt::format("gqr{}", index));
        if (found == state.end()) return std::nullopt;
        return found->second;
    };
    if (const auto* load = instruction->As<IrResolvedPsqLoad>()) {
        if (load->KnownGqr()) return instruction;
        std::optional<uint32_t> value = known(load->I());
        if (!value) return instruction;
        return std::make_shared<IrResolvedPsqLoad>(load->Destination(), load->Range(), load->OriginalAddress(),
                                                   load->RangeOffset(), load->W(), load->I(), value, guarded);
    }
    if (const auto* store = instruction->As<IrResolvedPsqStore>()) {
        if (store->KnownGqr()) return instruction;
        std::optional<uint32_t> value = known(store->I());
        if (!value) return instruction;
        return std::make_shared<IrResolvedPsqStore>(store->Range(), store->OriginalAddress(), store->RangeOffset(),
                                                    store->Source(), store->W(), store->I(), value, guarded);
    }
    const auto* call = instruction->As<IrCall>();
    if (keepHelperCalls || call == nullptr) return instruction;
    // The register index is the helper's last operand: after address and W for a load,
    // after address, source and W for a store.
    const std::optional<size_t> argument = PsqHelperIndexArgument(*call);
    if (!argument) return instruction;
    if (!call->Arguments() || call->Arguments()->size() <= *argument) return instruction;
    // Two lookups are needed: the operand must first resolve to a constant index, and only then
    // can that register's value be read. An index of 8 or more names no tracked register and
    // leaves the call unchanged.
    std::optional<uint32_t> index = TryValue((*call->Arguments())[*argument], state);
    if (!index || *index >= 8) return instruction;
    std::optional<uint32_t> value = known(*index);
    if (!value) return instruction;
    // The value goes into the helper's name: PPC_PsqL becomes PPC_PsqLKnown_ or, when guarded,
    // PPC_PsqLKnownGuarded_, followed by the value as Hex8 writes it. The arguments stay the same,
    // register index included.
    return std::make_shared<IrCall>(
        call->Destination(), fmt::format("{}{}_{}", call->Target(), guarded ? "KnownGuarded" : "Known", Hex8(*value)),
        call->Arguments());
}

}  // namespace

std::string ToString(const GqrConstantFlow& flow) {
    return RecordText("GqrConstantFlow")
        .Field("In", flow.In ? fmt::format("Map (Count = {})", flow.In->size()) : std::string())
        .Done();
}

GqrConstantFlow GqrConstantPropagation::Analyze(const IrFunction& function, const GqrEntryConstants* entryConstants,
                                                const GqrWriteMasks* calleeWriteMasks) {
    FlowRun run = Run(function, entryConstants, calleeWriteMasks);
    auto in = std::make_shared<IgnoreCaseMap<GqrStatePtr>>();
    in->reserve(run.in.size());
    // A block the passes never reached is entered too, with an empty state, so readers cannot tell
    // it from a block where nothing is known.
    for (size_t block = 0; block < run.in.size(); ++block)
        in->emplace(run.cfg->Label(static_cast<IrCfg::BlockIndex>(block)),
                    std::make_shared<const GqrState>(std::move(run.in[block])));
    return GqrConstantFlow{std::move(in)};
}

IrFunction GqrConstantPropagation::Specialize(const IrFunction& function, const GqrEntryConstants* entryConstants,
                                              const GqrWriteMasks* calleeWriteMasks, bool guarded,
                                              bool keepHelperCalls) {
    // Most functions hold no quantized access: they have nothing a known register changes,
    // and their registers need not be followed through the graph.
    if (!HasSpecializableAccess(function, keepHelperCalls)) return function;
    FlowRun run = Run(function, entryConstants, calleeWriteMasks);
    const IrCfg& cfg = *run.cfg;
    std::vector<IrBasicBlock> blocks;
    blocks.reserve(cfg.BlockCount());
    for (IrCfg::BlockIndex block = 0; block < cfg.BlockCount(); ++block) {
        const IrBasicBlock& source = cfg.Block(block);
        // Each block is walked once, so its in-state can be moved out and used as the working
        // state.
        GqrState state = std::move(run.in[block]);
        auto instructions = std::make_shared<std::vector<IrInstructionPtr>>();
        instructions->reserve(source.Instructions()->size());
        for (const IrInstructionPtr& instruction : *source.Instructions()) {
            // The replacement is chosen before Transfer because the access uses the register
            // values in force before its own effect. Transfer then gets the original instruction,
            // so a renamed helper target cannot change how the call is treated. A constant from a
            // phi is lost for the rest of the phi's own block, yet later blocks may still have it
            // through their in-states.
            instructions->push_back(TrySpecializePsq(instruction, state, guarded, keepHelperCalls));
            // Without out-states a phi's destination is unknown in this walk.
            Transfer(*instruction, state, cfg, nullptr, calleeWriteMasks);
        }
        blocks.emplace_back(source.Label(), std::move(instructions));
    }
    // Block labels and the entry label carry over unchanged, so branches and phi sources that name
    // a block still match.
    return IrFunction(function.Name(), function.EntryLabel(),
                      std::make_shared<const std::vector<IrBasicBlock>>(std::move(blocks)));
}

}  // namespace recomp
