#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/GuestAbiContract.h"
#include "ir/IrInstructions.h"

namespace recomp {

// What a runtime helper does to the guest context beyond its explicit arguments and
// destination. FPSCR, GQR and HID effects of helpers are not described.
struct GuestHelperEffect {
    uint32_t GprReadMask = 0;
    uint32_t GprWriteMask = 0;
    uint32_t FprReadMask = 0;
    uint32_t FprWriteMask = 0;
    uint8_t CrReadMask = 0;
    uint8_t CrWriteMask = 0;
    bool ReadsXer = false;
    bool WritesXer = false;
    bool ReadsCtr = false;
    bool WritesCtr = false;
    bool ReadsLr = false;
    bool WritesLr = false;
    GuestCallBoundaryFlags BoundaryFlags = kNoBoundaryFlags;

    bool operator==(const GuestHelperEffect&) const = default;

    // Reads and may write everything; carries `flags` plus RequiresCompleteContext.
    static GuestHelperEffect CompleteContext(GuestCallBoundaryFlags flags = kNoBoundaryFlags) noexcept;
};

std::string ToString(const GuestHelperEffect& effect);

// The hidden effects of runtime helper calls, by helper name (ignoring case). A helper the
// catalogue does not know is assumed to need the complete context, and so is guest address
// text: callers handle guest calls before asking.
class GuestHelperEffectCatalog {
public:
    static GuestHelperEffect Analyze(const IrCall& call);
    static GuestHelperEffect Analyze(std::string_view target, const std::vector<IrValue>& arguments);
};

}  // namespace recomp
