/*
 * Lists the registers an instruction reads and writes, as version-free base names, for the
 * backward pass in RegisterLivenessAnalysis. The lists are joined from the operands, from the runs
 * moved by inline save and restore thunks, and from a call's wider effects: contract masks for a
 * guest target, the helper catalog otherwise. A return also reads the registers it flushes. A name
 * may occur twice in a list, which changes nothing for a consumer that erases or inserts by name.
 */
#include "codegen/liveness/RegisterLivenessUses.h"

#include "analysis/GuestHelperEffectCatalog.h"
#include "codegen/expr/CxxIdentifiers.h"
#include "codegen/registers/RegisterNames.h"
#include "codegen/thunks/InlineGuestThunks.h"
#include "core/Text.h"
#include "ir/GuestTargetParser.h"
#include "ir/IrInstructions.h"
#include "ir/IrRegisterDataFlow.h"

namespace recomp {

namespace {

// Bit n stands for register n, so a mask of 0x18 adds registers 3 and 4, in rising order.
void AddMask(std::vector<std::string>& names, uint32_t mask, bool fpr) {
    for (int32_t n = 0; n < 32; ++n)
        if ((mask >> n) & 1u) names.push_back(fpr ? RegisterNames::FprRegisterName(n) : RegisterNames::GprRegisterName(n));
}

bool TryThunk(const IrCall& call, InlineGuestThunkSpec& spec) { return InlineGuestThunks::TryGetCallThunkSpec(call, spec); }

// Names the registers from the thunk's entry register up to 31, or none when the call is not a
// thunk of the two kinds asked for. An FPR-save thunk entered at 29 yields f29, f30 and f31.
std::vector<std::string> ThunkRun(const IrCall& call, InlineGuestThunkKind gprKind, InlineGuestThunkKind fprKind) {
    std::vector<std::string> names;
    InlineGuestThunkSpec spec;
    if (!TryThunk(call, spec) || (spec.Kind != gprKind && spec.Kind != fprKind)) return names;
    for (int32_t n = spec.FirstRegister; n < 32; ++n)
        names.push_back(spec.Kind == gprKind ? RegisterNames::GprRegisterName(n) : RegisterNames::FprRegisterName(n));
    return names;
}

// Null covers a missing map, a target that is no address, an address without a contract and a
// contract with a full synchronization fence. CallEffects then assumes that all registers are
// touched.
const GuestAbiContract* KnownContract(const IrCall& call, const GuestAbiContractMap* contracts) {
    uint32_t address = 0;
    if (contracts == nullptr || !GuestTargetParser::TryParseAddress(call.Target(), address)) return nullptr;
    auto found = contracts->find(address);
    if (found == contracts->end() || found->second.HasFullSynchronizationFence()) return nullptr;
    return &found->second;
}

GuestCallRegisterEffects CallEffects(const IrCall& call, const GuestAbiContractMap* contracts, bool fpr) {
    InlineGuestThunkSpec spec;
    // A thunk gets empty masks because its registers are reported by InlineGuestThunkRegisterUses
    // and InlineGuestThunkRegisterDefs. Falling through to the all-register case would hide that
    // narrow run.
    if (TryThunk(call, spec)) return {};
    if (const GuestAbiContract* contract = KnownContract(call, contracts))
        return fpr ? GuestCallRegisterEffects{contract->FprReadBeforeWriteMask, contract->FprPossibleWriteMask}
                   : GuestCallRegisterEffects{contract->GprReadBeforeWriteMask, contract->GprPossibleWriteMask};
    // Without a usable contract the reads matter most: uses are added after definitions are
    // removed, so all 32 registers end up live before the call.
    return {0xFFFFFFFFu, 0xFFFFFFFFu};
}

void Append(std::vector<std::string>& names, std::vector<std::string> more) {
    for (std::string& name : more) names.push_back(std::move(name));
}

}  // namespace

// Appends to `names` without clearing it. The pointers are dereferenced unchecked, so none may be
// null.
void RegisterLivenessUses::RegisterUsesFromValues(const std::vector<const IrValue*>& values,
                                                  std::vector<std::string>& names) {
    for (const IrValue* value : values)
        if (value->IsRegisterKind() && !IsBlank(value->Name()))
            names.emplace_back(RegisterNames::RegisterBaseSpan(value->Name()));
}

// Saving a register reads it, so the save kinds give uses; restoring writes it, so the restore
// kinds give definitions in the method below.
std::vector<std::string> RegisterLivenessUses::InlineGuestThunkRegisterUses(const IrCall& call) {
    return ThunkRun(call, InlineGuestThunkKind::SaveGpr, InlineGuestThunkKind::SaveFpr);
}

std::vector<std::string> RegisterLivenessUses::InlineGuestThunkRegisterDefs(const IrCall& call) {
    return ThunkRun(call, InlineGuestThunkKind::RestoreGpr, InlineGuestThunkKind::RestoreFpr);
}

// The sets iterate in ascending order, so the list is stable: GPRs rising, then FPRs rising.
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

namespace {

// The base names of the registers an instruction names as operands, in its own order. The
// registers its kind implies (a compare's XER and field, a quantized access's GQR) are read
// and written through the context, not as locals of the emitted code; a blank register
// value or selector names nothing, and only a branch condition that classifies as a
// register is one.
void AddOperands(std::vector<std::string>& names, const IrInstruction& instruction, bool uses) {
    auto add = [&](IrOperand operand) {
        switch (operand.Form) {
            case IrOperandForm::Implied: return;
            case IrOperandForm::Value:
                if (IsBlank(operand.Name)) return;
                break;
            case IrOperandForm::Condition:
                if (!RegisterNames::IsGuestRegister(operand.Name)) return;
                break;
            case IrOperandForm::Name:
                if (instruction.Is<IrJumpTable>() && IsBlank(operand.Name)) return;
                break;
        }
        names.emplace_back(RegisterNames::RegisterBaseSpan(operand.Name));
    };
    if (uses) IrRegisterDataFlow::ForEachUseOperand(instruction, add);
    else IrRegisterDataFlow::ForEachDefinitionOperand(instruction, add);
}

}  // namespace

std::vector<std::string> RegisterLivenessUses::InstructionRegisterUsesForLiveness(
    const IrInstruction& instruction, const ReturnFlushRegisters& cache, const GuestAbiContractMap* contracts) {
    std::vector<std::string> names;
    const auto* call = instruction.As<IrCall>();
    if (call != nullptr) Append(names, InlineGuestThunkRegisterUses(*call));
    AddOperands(names, instruction, true);
    if (call != nullptr) {
        if (CxxIdentifiers::IsGuestCallTarget(call->Target())) {
            AddMask(names, GuestCallGprEffects(*call, contracts).Reads, false);
            AddMask(names, GuestCallFprEffects(*call, contracts).Reads, true);
        } else {
            // The catalog contributes a GPR mask alone, so a helper's FPR reads appear here as far
            // as the call names them in operands.
            AddMask(names, GuestHelperEffectCatalog::Analyze(*call).GprReadMask, false);
        }
    }
    // Counting the flushed registers as read at the return keeps an earlier write to one of them
    // from looking dead.
    if (instruction.Is<IrReturn>()) Append(names, ReturnFlushUses(cache));
    return names;
}

std::vector<std::string> RegisterLivenessUses::InstructionRegisterDefsForLiveness(
    const IrInstruction& instruction, const GuestAbiContractMap* contracts) {
    std::vector<std::string> names;
    AddOperands(names, instruction, false);
    if (const auto* call = instruction.As<IrCall>()) {
        // The restore run is added whatever kind of target this is. For a thunk the guest-call
        // masks are empty, so they add nothing to the run.
        Append(names, InlineGuestThunkRegisterDefs(*call));
        if (CxxIdentifiers::IsGuestCallTarget(call->Target())) {
            AddMask(names, GuestCallGprEffects(*call, contracts).Writes, false);
            AddMask(names, GuestCallFprEffects(*call, contracts).Writes, true);
        } else {
            AddMask(names, GuestHelperEffectCatalog::Analyze(*call).GprWriteMask, false);
        }
    }
    return names;
}

}  // namespace recomp
