#include "codegen/emit/GeneratedMarkers.h"

#include <fmt/format.h>

namespace recomp {

std::string GeneratedMarkers::GuestAbi(const GuestAbiContract& c) {
    return fmt::format(
        "RECOMP_GUEST_ABI gpr_read=0x{:08X} gpr_write=0x{:08X} gpr_return=0x{:08X} fpr_read=0x{:08X} "
        "fpr_write=0x{:08X} fpr_return=0x{:08X} cr_read=0x{:02X} cr_write=0x{:02X} xer_read={:d} xer_write={:d} "
        "fence={:d}",
        c.GprReadBeforeWriteMask, c.GprPossibleWriteMask, c.GprReturnMask, c.FprReadBeforeWriteMask,
        c.FprPossibleWriteMask, c.FprReturnMask, c.CrReadBeforeWriteMask, c.CrPossibleWriteMask,
        c.ReadsXerBeforeWrite ? 1 : 0, c.MayWriteXer ? 1 : 0, c.HasFullSynchronizationFence() ? 1 : 0);
}

std::string GeneratedMarkers::BaseRegistration(uint32_t address, std::string_view symbol, bool preserves,
                                               uint32_t fprMask) {
    return fmt::format("// RECOMP_REGISTRATION base 0x{:08X} {} preserves={} fpr_mask=0x{:08X}", address, symbol,
                       preserves ? "true" : "false", fprMask);
}

}  // namespace recomp
