#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/GuestAbiContract.h"
#include "analysis/GuestHelperEffectCatalog.h"

namespace recomp {

// What one call boundary needs of the resident register locals: the registers written to
// the context before the call, because the callee may read or change them, and those read
// back after it, because the callee may have changed them.
struct ResidencyBoundarySync {
    uint32_t FlushGprMask = 0;
    uint32_t FlushFprMask = 0;
    bool FlushesCr = false;
    bool FlushesCtr = false;
    uint32_t ReloadGprMask = 0;
    uint32_t ReloadFprMask = 0;
    bool ReloadsCr = false;
    bool ReloadsCtr = false;
    bool FlushesXer = false;
    bool ReloadsXer = false;

    bool operator==(const ResidencyBoundarySync&) const = default;

    static const ResidencyBoundarySync Full;

    bool IsFull() const noexcept { return *this == Full; }
    bool IsEmpty() const noexcept { return *this == ResidencyBoundarySync{}; }

    static ResidencyBoundarySync FromHelperEffect(const GuestHelperEffect& effect) noexcept;
    // A callee that needs the complete context gets everything. Otherwise r1 is always
    // flushed (the callee's frame hangs off it) and XER is always flushed, since contracts
    // do not follow the summary-overflow bit that compares copy from it.
    static ResidencyBoundarySync FromCalleeContract(const GuestAbiContract& contract) noexcept;
    ResidencyBoundarySync WithFpr(int32_t index) const noexcept;

    // The sync less the reload of the call's own destination register, which the call
    // statement assigns itself: a reload after it would overwrite the result with the
    // stale context value.
    static ResidencyBoundarySync ExcludeDestinationFromReload(const ResidencyBoundarySync& sync,
                                                              std::string_view destination);
    // Full without an installed residency or without a contract for the target.
    static ResidencyBoundarySync ResolveDirectCallBoundarySync(uint32_t target, const GuestAbiContractMap* contracts);
};

inline constexpr ResidencyBoundarySync ResidencyBoundarySync::Full{0xFFFFFFFFu, 0xFFFFFFFFu, true, true,
                                                                  0xFFFFFFFFu, 0xFFFFFFFFu, true, true,
                                                                  true,        true};

// The flushes and reloads of the thread's current residency; each writes nothing while no
// residency is installed, so call emitters use them unconditionally.
class CurrentResidency {
public:
    static void AppendFlush(std::string& out, std::string_view pad);
    static void AppendFlush(std::string& out, std::string_view pad, const ResidencyBoundarySync& sync);
    static void AppendExitFlush(std::string& out, std::string_view pad);
    static void AppendReload(std::string& out, std::string_view pad);
    static void AppendReload(std::string& out, std::string_view pad, const ResidencyBoundarySync& sync);
};

}  // namespace recomp
