#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/GuestStateMask.h"

namespace recomp {

// Flags of a call boundary; 0 is "none".
enum class GuestCallBoundaryFlags : uint32_t {
    RequiresCompleteContext = 1,
    CanSuspend = 2,
    CanSwitchThreads = 4,
    InvokesGuestCode = 8,
};

constexpr GuestCallBoundaryFlags operator|(GuestCallBoundaryFlags a, GuestCallBoundaryFlags b) noexcept {
    return static_cast<GuestCallBoundaryFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr GuestCallBoundaryFlags operator&(GuestCallBoundaryFlags a, GuestCallBoundaryFlags b) noexcept {
    return static_cast<GuestCallBoundaryFlags>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}
constexpr bool HasFlag(GuestCallBoundaryFlags set, GuestCallBoundaryFlags flag) noexcept {
    return (static_cast<uint32_t>(set) & static_cast<uint32_t>(flag)) != 0;
}
constexpr GuestCallBoundaryFlags kNoBoundaryFlags = static_cast<GuestCallBoundaryFlags>(0);

using GuestCallTargets = std::shared_ptr<const std::vector<uint32_t>>;

// What a guest function reads before writing, may write and surely writes, per register
// class, with its boundary flags and direct callees. Immutable once built and shared across
// threads. DirectCallTargets compares by identity: every contract without targets carries
// the one shared empty list, so such contracts compare by their other fields alone.
struct GuestAbiContract {
    uint32_t GprReadBeforeWriteMask = 0;
    uint32_t GprPossibleWriteMask = 0;
    uint32_t GprReturnMask = 0;
    uint32_t FprReadBeforeWriteMask = 0;
    uint32_t FprPossibleWriteMask = 0;
    uint32_t FprReturnMask = 0;
    uint8_t CrReadBeforeWriteMask = 0;
    uint8_t CrPossibleWriteMask = 0;
    bool ReadsXerBeforeWrite = false;
    bool MayWriteXer = false;
    bool ReadsCtrBeforeWrite = false;
    bool MayWriteCtr = false;
    bool ReadsLrBeforeWrite = false;
    bool MayWriteLr = false;
    GuestCallBoundaryFlags BoundaryFlags = kNoBoundaryFlags;
    GuestCallTargets DirectCallTargets = EmptyTargets();
    bool ReadsFpscrBeforeWrite = false;
    bool MayWriteFpscr = false;
    uint8_t GqrReadBeforeWriteMask = 0;
    uint8_t GqrPossibleWriteMask = 0;
    uint8_t HidReadBeforeWriteMask = 0;
    uint8_t HidPossibleWriteMask = 0;
    uint32_t GprDefiniteWriteMask = 0;
    uint32_t FprDefiniteWriteMask = 0;
    uint8_t CrDefiniteWriteMask = 0;
    bool DefinitelyWritesXer = false;
    bool DefinitelyWritesCtr = false;
    bool DefinitelyWritesLr = false;
    bool DefinitelyWritesFpscr = false;
    uint8_t GqrDefiniteWriteMask = 0;
    uint8_t HidDefiniteWriteMask = 0;

    bool HasFullSynchronizationFence() const noexcept {
        return HasFlag(BoundaryFlags, GuestCallBoundaryFlags::RequiresCompleteContext);
    }
    bool operator==(const GuestAbiContract&) const = default;

    // The process-wide empty target list.
    static const GuestCallTargets& EmptyTargets();
};

using SharedGuestAbiContract = std::shared_ptr<const GuestAbiContract>;

// Guest address -> contract of the function there: the callee contracts the analyses read.
using GuestAbiContractMap = std::unordered_map<uint32_t, GuestAbiContract>;

GuestStateMask FromContractReads(const GuestAbiContract& contract) noexcept;
GuestStateMask FromContractWrites(const GuestAbiContract& contract) noexcept;
GuestStateMask FromContractDefiniteWrites(const GuestAbiContract& contract) noexcept;

std::string ToString(GuestCallBoundaryFlags flags);
std::string ToString(const GuestAbiContract& contract);
size_t HashOf(const GuestAbiContract& contract) noexcept;

}  // namespace recomp

template <>
struct std::hash<recomp::GuestAbiContract> {
    size_t operator()(const recomp::GuestAbiContract& contract) const noexcept { return recomp::HashOf(contract); }
};
