/*
 * Works out which guest registers a function touches and which of them need their entry value. A
 * Collector walks the instructions and turns operand names, effect masks and thunk register ranges
 * into register numbers in one LeafRegisterCache. The initializer step takes that finished cache,
 * runs the liveness analysis with the written registers counted as read by the returns, and keeps
 * the cached registers that are live into the entry block. Both steps need the same function and
 * contracts, or the two results would not fit together.
 */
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
#include "ir/IrRegisterDataFlow.h"

namespace recomp {

namespace {

// Accumulates over the whole walk and does not remove anything. The sets absorb repeated
// registers, so a call may report one through its operands and again through its masks.
class Collector {
public:
    // Blank names and names that are neither a GPR nor an FPR are ignored. A written register also
    // enters the plain set, which keeps the written sets subsets of Gprs and Fprs.
    void Add(std::string_view name, bool write) {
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
    void Operands(const IrInstruction& instruction) {
        IrRegisterDataFlow::ForEachDefinitionOperand(instruction, [this](IrOperand operand) { Add(operand.Name, true); });
        IrRegisterDataFlow::ForEachUseOperand(instruction, [this](IrOperand operand) {
            // A condition operand counts only when its name is itself a guest register.
            if (operand.Form != IrOperandForm::Condition || RegisterNames::IsGuestRegister(operand.Name))
                Add(operand.Name, false);
        });
    }
    // Bit n stands for register n: a GPR read mask of 0x18 has bits 3 and 4 set and adds registers
    // 3 and 4 as read.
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
        // The thunk test comes before the guest call test, so a thunk is counted by the exact
        // registers it moves and not through a contract.
        if (GuestTargetParser::TryParseAddress(call.Target(), address) &&
            InlineGuestThunks::TryGetInlineGuestThunkSpec(address, spec)) {
            const bool fpr = spec.Kind == InlineGuestThunkKind::SaveFpr || spec.Kind == InlineGuestThunkKind::RestoreFpr;
            // A restore thunk loads the registers and so writes them, while a save thunk merely
            // reads them.
            const bool write = spec.Kind == InlineGuestThunkKind::RestoreGpr || spec.Kind == InlineGuestThunkKind::RestoreFpr;
            // The run goes up to register 31: a first register of 29 adds 29, 30 and 31.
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
        // A helper's operands do not show all it touches, so the masks from the catalog are added
        // to them.
        Operands(call);
        const GuestHelperEffect effect = GuestHelperEffectCatalog::Analyze(call);
        Masks(effect.GprReadMask, effect.GprWriteMask, effect.FprReadMask, effect.FprWriteMask);
    }

    // A call's registers depend on its callee; every other instruction's are its operands.
    void Instruction(const IrInstruction& instruction, const GuestAbiContractMap* contracts) {
        if (const auto* call = instruction.As<IrCall>()) return Call(*call, contracts);
        Operands(instruction);
    }

    LeafRegisterCache cache;
};

}  // namespace

// Eligibility is not tested here: a call to a guest function is collected like other instructions,
// not refused.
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
    // With no cached register there is nothing to load, and the liveness analysis is skipped.
    if (cache.IsEmpty()) return {};
    const ReturnFlushRegisters flushed{cache.WrittenGprs, cache.WrittenFprs};
    const RegisterLiveness liveness = RegisterLivenessAnalysis::ComputeRegisterLiveness(function, cfg, flushed, contracts);
    const auto entry = liveness.In.find(function.EntryLabel());
    if (entry == liveness.In.end()) return {};
    LeafRegisterCacheInitializers initializers;
    // A register written before it is read on all paths is not live here, so it is left out and
    // its local starts at zero.
    for (int32_t n : cache.Gprs)
        if (entry->second.contains(RegisterNames::GprRegisterName(n))) initializers.Gprs.insert(n);
    for (int32_t n : cache.Fprs)
        if (entry->second.contains(RegisterNames::FprRegisterName(n))) initializers.Fprs.insert(n);
    return initializers;
}

}  // namespace recomp
