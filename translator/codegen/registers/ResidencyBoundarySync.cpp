/*
 * Works out which registers a call boundary has to store before the call and read back after it,
 * from a helper's effect masks or a callee's contract, and passes the result to the installed
 * RegisterResidency. Call emitters obtain a sync, may add an FPR or drop the destination's reload,
 * then emit the flush, the call and the reload in that order. Where nothing is known about a
 * callee, the sync covers all registers.
 */
#include "codegen/registers/ResidencyBoundarySync.h"

#include "codegen/context/EmissionContext.h"
#include "codegen/registers/RegisterNames.h"
#include "codegen/registers/RegisterResidency.h"
#include "core/Text.h"

namespace recomp {

namespace {

// The register number of a destination base "r"/"f" + 0..31, letters in either case.
int32_t NumberAfterLetter(std::string_view base, char letter) {
    // The subtraction gives the upper-case letter. "r31" yields 31, while "r32" and "cr" yield -1,
    // which lets the caller try the next kind of register.
    if (base.size() < 2 || (base[0] != letter && base[0] != letter - ('a' - 'A'))) return -1;
    std::optional<int32_t> value = ParseDecimalInt32(base.substr(1));
    return value && *value >= 0 && *value < 32 ? *value : -1;
}

}  // namespace

// Registers the helper may write are flushed as well as reloaded. If the helper leaves such a
// register alone, the reload reads the context, and without the flush it would replace the local
// with an older value.
ResidencyBoundarySync ResidencyBoundarySync::FromHelperEffect(const GuestHelperEffect& effect) noexcept {
    ResidencyBoundarySync sync;
    sync.FlushGprMask = effect.GprReadMask | effect.GprWriteMask;
    sync.FlushFprMask = effect.FprReadMask | effect.FprWriteMask;
    // CR lives in one local, so a single bit in either mask flushes all of it.
    sync.FlushesCr = effect.CrReadMask != 0 || effect.CrWriteMask != 0;
    sync.FlushesCtr = effect.ReadsCtr || effect.WritesCtr;
    sync.FlushesXer = effect.ReadsXer || effect.WritesXer;
    sync.ReloadGprMask = effect.GprWriteMask;
    sync.ReloadFprMask = effect.FprWriteMask;
    sync.ReloadsCr = effect.CrWriteMask != 0;
    sync.ReloadsCtr = effect.WritesCtr;
    sync.ReloadsXer = effect.WritesXer;
    return sync;
}

ResidencyBoundarySync ResidencyBoundarySync::FromCalleeContract(const GuestAbiContract& contract) noexcept {
    if (contract.HasFullSynchronizationFence()) return Full;
    ResidencyBoundarySync sync;
    // 0x2 is bit 1, the mask bit of r1.
    sync.FlushGprMask = contract.GprReadBeforeWriteMask | contract.GprPossibleWriteMask | 0x2u;
    sync.FlushFprMask = contract.FprReadBeforeWriteMask | contract.FprPossibleWriteMask;
    sync.FlushesCr = contract.CrReadBeforeWriteMask != 0 || contract.CrPossibleWriteMask != 0;
    sync.FlushesCtr = contract.ReadsCtrBeforeWrite || contract.MayWriteCtr;
    sync.FlushesXer = true;
    sync.ReloadGprMask = contract.GprPossibleWriteMask;
    sync.ReloadFprMask = contract.FprPossibleWriteMask;
    sync.ReloadsCr = contract.CrPossibleWriteMask != 0;
    sync.ReloadsCtr = contract.MayWriteCtr;
    sync.ReloadsXer = contract.MayWriteXer;
    return sync;
}

ResidencyBoundarySync ResidencyBoundarySync::WithFpr(int32_t index) const noexcept {
    ResidencyBoundarySync copy = *this;
    if (index < 0 || index >= 32) return copy;
    copy.FlushFprMask |= 1u << index;
    copy.ReloadFprMask |= 1u << index;
    return copy;
}

// Only the reload changes; the flush still covers the destination. For "r3" a full reload mask
// becomes 0xFFFFFFF7, and RegisterResidency::AppendReload then counts r3 as dirty, so the call's
// result reaches the context at a later flush. A destination that names no resident register
// leaves the sync as it is.
ResidencyBoundarySync ResidencyBoundarySync::ExcludeDestinationFromReload(const ResidencyBoundarySync& sync,
                                                                          std::string_view destination) {
    if (IsBlank(destination)) return sync;
    std::string_view base = RegisterNames::RegisterBaseSpan(destination);
    ResidencyBoundarySync copy = sync;
    if (int32_t n = NumberAfterLetter(base, 'r'); n >= 0)
        copy.ReloadGprMask &= ~(1u << n);
    else if (int32_t f = NumberAfterLetter(base, 'f'); f >= 0)
        copy.ReloadFprMask &= ~(1u << f);
    else if (EqualsIgnoreCase(base, "cr"))
        copy.ReloadsCr = false;
    else if (EqualsIgnoreCase(base, "ctr"))
        copy.ReloadsCtr = false;
    else if (EqualsIgnoreCase(base, "xer"))
        copy.ReloadsXer = false;
    return copy;
}

ResidencyBoundarySync ResidencyBoundarySync::ResolveDirectCallBoundarySync(uint32_t target,
                                                                           const GuestAbiContractMap* contracts) {
    if (EmissionContext::Residency() == nullptr || contracts == nullptr) return Full;
    auto found = contracts->find(target);
    return found == contracts->end() ? Full : FromCalleeContract(found->second);
}

void CurrentResidency::AppendFlush(std::string& out, std::string_view pad) {
    AppendFlush(out, pad, ResidencyBoundarySync::Full);
}

void CurrentResidency::AppendFlush(std::string& out, std::string_view pad, const ResidencyBoundarySync& sync) {
    if (RegisterResidency* residency = EmissionContext::Residency()) residency->AppendFlush(out, pad, sync, false);
}

// Passes exit as true, so the stores are emitted without marking the registers clean for code that
// follows in the same block.
void CurrentResidency::AppendExitFlush(std::string& out, std::string_view pad) {
    if (RegisterResidency* residency = EmissionContext::Residency())
        residency->AppendFlush(out, pad, ResidencyBoundarySync::Full, true);
}

void CurrentResidency::AppendReload(std::string& out, std::string_view pad) {
    AppendReload(out, pad, ResidencyBoundarySync::Full);
}

void CurrentResidency::AppendReload(std::string& out, std::string_view pad, const ResidencyBoundarySync& sync) {
    if (RegisterResidency* residency = EmissionContext::Residency()) residency->AppendReload(out, pad, sync);
}

}  // namespace recomp
