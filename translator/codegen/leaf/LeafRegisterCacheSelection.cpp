#include "codegen/leaf/LeafRegisterCacheSelection.h"

#include <string>

#include "analysis/GuestHelperEffectCatalog.h"
#include "codegen/expr/CxxIdentifiers.h"
#include "codegen/liveness/RegisterLivenessAnalysis.h"
#include "codegen/liveness/RegisterLivenessUses.h"
#include "codegen/registers/RegisterNames.h"
#include "codegen/thunks/InlineGuestThunks.h"
#include "core/Text.h"
#include "ir/GuestTargetParser.h"
#include "ir/IrInstructions.h"
#include "ir/IrResolvedInstructions.h"

namespace recomp {

namespace {

class Collector {
public:
    void Add(const std::string& name, bool write) {
        if (IsBlank(name)) return;
        const std::string_view base = RegisterNames::RegisterBaseSpan(name);
        int32_t n = -1;
        if (RegisterNames::TryParseGprRegisterIndex(base, n)) {
            cache.Gprs.insert(n);
            if (write) cache.WrittenGprs.insert(n);
        } else if (RegisterNames::TryParseFloatRegisterIndex(base, n)) {
            cache.Fprs.insert(n);
            if (write) cache.WrittenFprs.insert(n);
        }
    }
    void Read(const IrValue& value) {
        if (value.Kind() == IrValue::kRegisterKind && value.RegisterName()) Add(*value.RegisterName(), false);
    }
    void Read(const IrAddress& address) { Add(address.Base(), false); }
    void Masks(uint32_t gprReads, uint32_t gprWrites, uint32_t fprReads, uint32_t fprWrites) {
        for (int32_t n = 0; n < 32; ++n) {
            if ((gprReads >> n) & 1u) Add(RegisterNames::GprRegisterName(n), false);
            if ((gprWrites >> n) & 1u) Add(RegisterNames::GprRegisterName(n), true);
        }
        for (int32_t n = 0; n < 32; ++n) {
            if ((fprReads >> n) & 1u) Add(RegisterNames::FprRegisterName(n), false);
            if ((fprWrites >> n) & 1u) Add(RegisterNames::FprRegisterName(n), true);
        }
    }

    void Call(const IrCall& call, const GuestAbiContractMap* contracts) {
        Add(call.Destination(), true);
        uint32_t address = 0;
        InlineGuestThunkSpec spec;
        if (GuestTargetParser::TryParseAddress(call.Target(), address) &&
            InlineGuestThunks::TryGetInlineGuestThunkSpec(address, spec)) {
            const bool fpr = spec.Kind == InlineGuestThunkKind::SaveFpr || spec.Kind == InlineGuestThunkKind::RestoreFpr;
            const bool write = spec.Kind == InlineGuestThunkKind::RestoreGpr || spec.Kind == InlineGuestThunkKind::RestoreFpr;
            for (int32_t n = spec.FirstRegister; n < 32; ++n)
                Add(fpr ? RegisterNames::FprRegisterName(n) : RegisterNames::GprRegisterName(n), write);
            return;
        }
        if (CxxIdentifiers::IsGuestCallTarget(call.Target())) {
            const GuestCallRegisterEffects gpr = RegisterLivenessUses::GuestCallGprEffects(call, contracts);
            const GuestCallRegisterEffects fpr = RegisterLivenessUses::GuestCallFprEffects(call, contracts);
            Masks(gpr.Reads, gpr.Writes, fpr.Reads, fpr.Writes);
            return;
        }
        if (call.Arguments() != nullptr)
            for (const IrValue& argument : *call.Arguments()) Read(argument);
        const GuestHelperEffect effect = GuestHelperEffectCatalog::Analyze(call);
        Masks(effect.GprReadMask, effect.GprWriteMask, effect.FprReadMask, effect.FprWriteMask);
    }

    void Instruction(const IrInstruction& instruction, const GuestAbiContractMap* contracts) {
        switch (instruction.KindId()) {
            case IrKind::Assign: {
                const auto* assign = instruction.As<IrAssign>();
                Add(assign->Destination(), true);
                Read(assign->Value());
                break;
            }
            case IrKind::Binary: {
                const auto* binary = instruction.As<IrBinary>();
                Add(binary->Destination(), true);
                Read(binary->Left());
                Read(binary->Right());
                break;
            }
            case IrKind::Load: {
                const auto* load = instruction.As<IrLoad>();
                Add(load->Destination(), true);
                Read(load->Address());
                break;
            }
            case IrKind::Store: {
                const auto* store = instruction.As<IrStore>();
                Read(store->Address());
                Read(store->Source());
                break;
            }
            case IrKind::ResolveGuestMemoryRange: Read(instruction.As<IrResolveGuestMemoryRange>()->Base()); break;
            case IrKind::ResolvedLoad: {
                const auto* load = instruction.As<IrResolvedLoad>();
                Add(load->Destination(), true);
                Read(load->OriginalAddress());
                break;
            }
            case IrKind::ResolvedStore: {
                const auto* store = instruction.As<IrResolvedStore>();
                Read(store->OriginalAddress());
                Read(store->Source());
                break;
            }
            case IrKind::ResolvedPsqLoad: {
                const auto* load = instruction.As<IrResolvedPsqLoad>();
                Add(load->Destination(), true);
                Read(load->OriginalAddress());
                break;
            }
            case IrKind::ResolvedPsqStore: {
                const auto* store = instruction.As<IrResolvedPsqStore>();
                Read(store->OriginalAddress());
                Read(store->Source());
                break;
            }
            case IrKind::ResolvedLoadPair: {
                const auto* pair = instruction.As<IrResolvedLoadPair>();
                Add(pair->FirstDestination(), true);
                Add(pair->SecondDestination(), true);
                Read(pair->FirstOriginalAddress());
                Read(pair->SecondOriginalAddress());
                break;
            }
            case IrKind::ResolvedStorePair: {
                const auto* pair = instruction.As<IrResolvedStorePair>();
                Read(pair->FirstOriginalAddress());
                Read(pair->SecondOriginalAddress());
                Read(pair->FirstSource());
                Read(pair->SecondSource());
                break;
            }
            case IrKind::Call: Call(*instruction.As<IrCall>(), contracts); break;
            case IrKind::IndirectCall: {
                const auto* call = instruction.As<IrIndirectCall>();
                Add(call->Destination(), true);
                Read(call->Target());
                if (call->Arguments() != nullptr)
                    for (const IrValue& argument : *call->Arguments()) Read(argument);
                break;
            }
            case IrKind::IndirectJump: Read(instruction.As<IrIndirectJump>()->Target()); break;
            case IrKind::Phi: {
                const auto* phi = instruction.As<IrPhi>();
                Add(phi->Destination(), true);
                if (phi->Sources() != nullptr)
                    for (const auto& [predecessor, incoming] : *phi->Sources()) Add(incoming, false);
                break;
            }
            case IrKind::Return:
                if (const auto& value = instruction.As<IrReturn>()->Value()) Read(*value);
                break;
            case IrKind::Branch: {
                const std::string& condition = instruction.As<IrBranch>()->ConditionRegister();
                if (RegisterNames::IsGuestRegister(condition)) Add(condition, false);
                break;
            }
            case IrKind::JumpTable: Add(instruction.As<IrJumpTable>()->Selector(), false); break;
            case IrKind::SetCrField: {
                const auto* set = instruction.As<IrSetCrField>();
                Read(set->Left());
                Read(set->Right());
                break;
            }
            default: break;
        }
    }

    LeafRegisterCache cache;
};

}  // namespace

LeafRegisterCache LeafRegisterCacheSelection::CollectLeafRegisterCacheRegisters(const IrFunction& function,
                                                                                const GuestAbiContractMap* contracts) {
    Collector collector;
    for (const IrBasicBlock& block : *function.Blocks())
        for (const IrInstructionPtr& instruction : *block.Instructions()) collector.Instruction(*instruction, contracts);
    collector.cache.CacheSpecialRegisters = true;
    return collector.cache;
}

LeafRegisterCacheInitializers LeafRegisterCacheSelection::BuildLeafRegisterCacheInitializers(
    const IrFunction& function, const IrCfg& cfg, const LeafRegisterCache& cache, const GuestAbiContractMap* contracts) {
    if (cache.IsEmpty()) return {};
    const ReturnFlushRegisters flushed{cache.WrittenGprs, cache.WrittenFprs};
    const RegisterLiveness liveness = RegisterLivenessAnalysis::ComputeRegisterLiveness(function, cfg, flushed, contracts);
    const auto entry = liveness.In.find(function.EntryLabel());
    if (entry == liveness.In.end()) return {};
    LeafRegisterCacheInitializers initializers;
    for (int32_t n : cache.Gprs)
        if (entry->second.contains(RegisterNames::GprRegisterName(n))) initializers.Gprs.insert(n);
    for (int32_t n : cache.Fprs)
        if (entry->second.contains(RegisterNames::FprRegisterName(n))) initializers.Fprs.insert(n);
    return initializers;
}

}  // namespace recomp
