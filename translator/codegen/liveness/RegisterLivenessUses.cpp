#include "codegen/liveness/RegisterLivenessUses.h"

#include "analysis/GuestHelperEffectCatalog.h"
#include "codegen/expr/CxxIdentifiers.h"
#include "codegen/registers/RegisterNames.h"
#include "codegen/thunks/InlineGuestThunks.h"
#include "core/Text.h"
#include "ir/GuestTargetParser.h"
#include "ir/IrResolvedInstructions.h"

namespace recomp {

namespace {

void AddBase(std::vector<std::string>& names, const std::string& name) {
    names.emplace_back(RegisterNames::RegisterBaseSpan(name));
}

void AddValues(std::vector<std::string>& names, std::initializer_list<const IrValue*> values) {
    RegisterLivenessUses::RegisterUsesFromValues(std::vector<const IrValue*>(values), names);
}

void AddValueList(std::vector<std::string>& names, const IrValueList& values) {
    if (values == nullptr) return;
    for (const IrValue& value : *values) AddValues(names, {&value});
}

void AddMask(std::vector<std::string>& names, uint32_t mask, bool fpr) {
    for (int32_t n = 0; n < 32; ++n)
        if ((mask >> n) & 1u) names.push_back(fpr ? RegisterNames::FprRegisterName(n) : RegisterNames::GprRegisterName(n));
}

bool TryThunk(const IrCall& call, InlineGuestThunkSpec& spec) { return InlineGuestThunks::TryGetCallThunkSpec(call, spec); }

std::vector<std::string> ThunkRun(const IrCall& call, InlineGuestThunkKind gprKind, InlineGuestThunkKind fprKind) {
    std::vector<std::string> names;
    InlineGuestThunkSpec spec;
    if (!TryThunk(call, spec) || (spec.Kind != gprKind && spec.Kind != fprKind)) return names;
    for (int32_t n = spec.FirstRegister; n < 32; ++n)
        names.push_back(spec.Kind == gprKind ? RegisterNames::GprRegisterName(n) : RegisterNames::FprRegisterName(n));
    return names;
}

const GuestAbiContract* KnownContract(const IrCall& call, const GuestAbiContractMap* contracts) {
    uint32_t address = 0;
    if (contracts == nullptr || !GuestTargetParser::TryParseAddress(call.Target(), address)) return nullptr;
    auto found = contracts->find(address);
    if (found == contracts->end() || found->second.HasFullSynchronizationFence()) return nullptr;
    return &found->second;
}

GuestCallRegisterEffects CallEffects(const IrCall& call, const GuestAbiContractMap* contracts, bool fpr) {
    InlineGuestThunkSpec spec;
    if (TryThunk(call, spec)) return {};
    if (const GuestAbiContract* contract = KnownContract(call, contracts))
        return fpr ? GuestCallRegisterEffects{contract->FprReadBeforeWriteMask, contract->FprPossibleWriteMask}
                   : GuestCallRegisterEffects{contract->GprReadBeforeWriteMask, contract->GprPossibleWriteMask};
    return {0xFFFFFFFFu, 0xFFFFFFFFu};
}

void Append(std::vector<std::string>& names, std::vector<std::string> more) {
    for (std::string& name : more) names.push_back(std::move(name));
}

}  // namespace

void RegisterLivenessUses::RegisterUsesFromValues(const std::vector<const IrValue*>& values,
                                                  std::vector<std::string>& names) {
    for (const IrValue* value : values)
        if (value->Kind() == IrValue::kRegisterKind && value->RegisterName() && !IsBlank(*value->RegisterName()))
            AddBase(names, *value->RegisterName());
}

std::vector<std::string> RegisterLivenessUses::InlineGuestThunkRegisterUses(const IrCall& call) {
    return ThunkRun(call, InlineGuestThunkKind::SaveGpr, InlineGuestThunkKind::SaveFpr);
}

std::vector<std::string> RegisterLivenessUses::InlineGuestThunkRegisterDefs(const IrCall& call) {
    return ThunkRun(call, InlineGuestThunkKind::RestoreGpr, InlineGuestThunkKind::RestoreFpr);
}

std::vector<std::string> RegisterLivenessUses::ReturnFlushUses(const ReturnFlushRegisters& cache) {
    std::vector<std::string> names;
    for (int32_t n : cache.Gprs) names.push_back(RegisterNames::GprRegisterName(n));
    for (int32_t n : cache.Fprs) names.push_back(RegisterNames::FprRegisterName(n));
    return names;
}

GuestCallRegisterEffects RegisterLivenessUses::GuestCallGprEffects(const IrCall& call,
                                                                   const GuestAbiContractMap* contracts) {
    return CallEffects(call, contracts, false);
}

GuestCallRegisterEffects RegisterLivenessUses::GuestCallFprEffects(const IrCall& call,
                                                                   const GuestAbiContractMap* contracts) {
    return CallEffects(call, contracts, true);
}

std::vector<std::string> RegisterLivenessUses::InstructionRegisterUsesForLiveness(
    const IrInstruction& instruction, const ReturnFlushRegisters& cache, const GuestAbiContractMap* contracts) {
    std::vector<std::string> names;
    switch (instruction.KindId()) {
        case IrKind::Assign: AddValues(names, {&instruction.As<IrAssign>()->Value()}); break;
        case IrKind::Binary: {
            const auto* binary = instruction.As<IrBinary>();
            AddValues(names, {&binary->Left(), &binary->Right()});
            break;
        }
        case IrKind::SetCrField: {
            const auto* set = instruction.As<IrSetCrField>();
            AddValues(names, {&set->Left(), &set->Right()});
            break;
        }
        case IrKind::Load: AddBase(names, instruction.As<IrLoad>()->Address().Base()); break;
        case IrKind::Store: {
            const auto* store = instruction.As<IrStore>();
            AddBase(names, store->Address().Base());
            AddValues(names, {&store->Source()});
            break;
        }
        case IrKind::ResolveGuestMemoryRange:
            AddValues(names, {&instruction.As<IrResolveGuestMemoryRange>()->Base()});
            break;
        case IrKind::ResolvedLoad: AddBase(names, instruction.As<IrResolvedLoad>()->OriginalAddress().Base()); break;
        case IrKind::ResolvedStore: {
            const auto* store = instruction.As<IrResolvedStore>();
            AddBase(names, store->OriginalAddress().Base());
            AddValues(names, {&store->Source()});
            break;
        }
        case IrKind::ResolvedPsqLoad:
            AddValues(names, {&instruction.As<IrResolvedPsqLoad>()->OriginalAddress()});
            break;
        case IrKind::ResolvedPsqStore: {
            const auto* store = instruction.As<IrResolvedPsqStore>();
            AddValues(names, {&store->OriginalAddress(), &store->Source()});
            break;
        }
        case IrKind::ResolvedLoadPair: {
            const auto* pair = instruction.As<IrResolvedLoadPair>();
            AddBase(names, pair->FirstOriginalAddress().Base());
            AddBase(names, pair->SecondOriginalAddress().Base());
            break;
        }
        case IrKind::ResolvedStorePair: {
            const auto* pair = instruction.As<IrResolvedStorePair>();
            AddBase(names, pair->FirstOriginalAddress().Base());
            AddBase(names, pair->SecondOriginalAddress().Base());
            AddValues(names, {&pair->FirstSource(), &pair->SecondSource()});
            break;
        }
        case IrKind::Call: {
            const auto* call = instruction.As<IrCall>();
            Append(names, InlineGuestThunkRegisterUses(*call));
            AddValueList(names, call->Arguments());
            if (CxxIdentifiers::IsGuestCallTarget(call->Target())) {
                AddMask(names, GuestCallGprEffects(*call, contracts).Reads, false);
                AddMask(names, GuestCallFprEffects(*call, contracts).Reads, true);
            } else {
                AddMask(names, GuestHelperEffectCatalog::Analyze(*call).GprReadMask, false);
            }
            break;
        }
        case IrKind::IndirectCall: {
            const auto* call = instruction.As<IrIndirectCall>();
            AddValues(names, {&call->Target()});
            AddValueList(names, call->Arguments());
            break;
        }
        case IrKind::IndirectJump: AddValues(names, {&instruction.As<IrIndirectJump>()->Target()}); break;
        case IrKind::Phi: {
            const auto& sources = instruction.As<IrPhi>()->Sources();
            if (sources != nullptr)
                for (const auto& [predecessor, incoming] : *sources) AddBase(names, incoming);
            break;
        }
        case IrKind::Return: {
            const auto& value = instruction.As<IrReturn>()->Value();
            if (value) AddValues(names, {&*value});
            Append(names, ReturnFlushUses(cache));
            break;
        }
        case IrKind::Branch: {
            const std::string& condition = instruction.As<IrBranch>()->ConditionRegister();
            if (RegisterNames::IsGuestRegister(condition)) AddBase(names, condition);
            break;
        }
        case IrKind::JumpTable: {
            const std::string& selector = instruction.As<IrJumpTable>()->Selector();
            if (!IsBlank(selector)) AddBase(names, selector);
            break;
        }
        default: break;
    }
    return names;
}

std::vector<std::string> RegisterLivenessUses::InstructionRegisterDefsForLiveness(
    const IrInstruction& instruction, const GuestAbiContractMap* contracts) {
    std::vector<std::string> names;
    switch (instruction.KindId()) {
        case IrKind::Assign: AddBase(names, instruction.As<IrAssign>()->Destination()); break;
        case IrKind::Binary: AddBase(names, instruction.As<IrBinary>()->Destination()); break;
        case IrKind::Load: AddBase(names, instruction.As<IrLoad>()->Destination()); break;
        case IrKind::ResolveGuestMemoryRange:
            AddBase(names, instruction.As<IrResolveGuestMemoryRange>()->Destination());
            break;
        case IrKind::ResolvedLoad: AddBase(names, instruction.As<IrResolvedLoad>()->Destination()); break;
        case IrKind::Phi: AddBase(names, instruction.As<IrPhi>()->Destination()); break;
        case IrKind::ResolvedPsqLoad: AddBase(names, instruction.As<IrResolvedPsqLoad>()->Destination()); break;
        case IrKind::ResolvedLoadPair: {
            const auto* pair = instruction.As<IrResolvedLoadPair>();
            AddBase(names, pair->FirstDestination());
            AddBase(names, pair->SecondDestination());
            break;
        }
        case IrKind::Call: {
            const auto* call = instruction.As<IrCall>();
            if (!IsBlank(call->Destination())) AddBase(names, call->Destination());
            Append(names, InlineGuestThunkRegisterDefs(*call));
            if (CxxIdentifiers::IsGuestCallTarget(call->Target())) {
                AddMask(names, GuestCallGprEffects(*call, contracts).Writes, false);
                AddMask(names, GuestCallFprEffects(*call, contracts).Writes, true);
            } else {
                AddMask(names, GuestHelperEffectCatalog::Analyze(*call).GprWriteMask, false);
            }
            break;
        }
        case IrKind::IndirectCall: {
            const std::string& destination = instruction.As<IrIndirectCall>()->Destination();
            if (!IsBlank(destination)) AddBase(names, destination);
            break;
        }
        default: break;
    }
    return names;
}

}  // namespace recomp
